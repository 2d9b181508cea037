#include "json_summary.hpp"

#include <cstdio>
#include <ostream>
#include <string>

namespace keldra::emulator {
namespace {

std::string quoted(const std::string& s) {
    std::string out = "\"";
    for (const char ch : s) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += ch;
        } else if (c < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out += ch;
        }
    }
    return out + "\"";
}

std::string seconds(Cycle c) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.9f", static_cast<double>(c) / board::CYCLES_PER_SECOND);
    return buf;
}

} // namespace

void write_json(std::ostream& out, const Summary& s) {
    const RunStats& st = s.stats;
    const double awake =
        st.cycles ? static_cast<double>(st.cycles - st.asleep_cycles) / st.cycles : 0.0;
    char fraction[32];
    std::snprintf(fraction, sizeof fraction, "%.6f", awake);
    out << "{\n"
        << "  \"cycles\": " << st.cycles << ",\n"
        << "  \"time_s\": " << seconds(st.cycles) << ",\n"
        << "  \"cycles_asleep\": " << st.asleep_cycles << ",\n"
        << "  \"awake_fraction\": " << fraction << ",\n"
        << "  \"instructions\": " << st.instructions << ",\n"
        << "  \"initial_sp\": " << s.initial_sp << ",\n"
        << "  \"stack_high_water_bytes\": " << st.stack_high_water << ",\n"
        << "  \"max_nesting\": " << st.max_nesting << ",\n"
        << "  \"unclaimed_accesses\": " << st.unclaimed_accesses << ",\n"
        << "  \"handlers\": [";
    for (size_t i = 0; i < st.handlers.size(); ++i) {
        const HandlerStats& h = st.handlers[i];
        out << (i ? ",\n" : "\n") << "    {\"exception\": " << h.exception
            << ", \"name\": " << quoted(h.name) << ", \"entries\": " << h.entries
            << ", \"max_cycles\": " << h.max_cycles << "}";
    }
    out << (st.handlers.empty() ? "],\n" : "\n  ],\n");
    out << "  \"fault\": ";
    if (s.fault)
        out << "{\"cause\": " << quoted(s.fault->cause) << ", \"pc\": " << s.fault->pc
            << ", \"message\": " << quoted(s.fault->message) << "},\n";
    else
        out << "null,\n";
    out << "  \"invariant_violation\": ";
    if (s.violation)
        out << "{\"cycle\": " << s.violation->cycle
            << ", \"time_s\": " << seconds(s.violation->cycle)
            << ", \"what\": " << quoted(s.violation->what) << "}\n";
    else
        out << "null\n";
    out << "}\n";
}

} // namespace keldra::emulator
