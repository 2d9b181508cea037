// SPDX-License-Identifier: MIT
#include "json_summary.hpp"

#include "core.hpp"

#include <nlohmann/json.hpp>

#include <ostream>

namespace keldra::emulator {
namespace {

using Json = nlohmann::ordered_json;

double seconds(Cycle c) { return static_cast<double>(c) / board::CYCLES_PER_SECOND; }

} // namespace

void write_json(std::ostream& out, const Summary& s) {
    const RunStats& st = s.stats;
    Json j;
    j["cycles"] = st.cycles;
    j["time_s"] = seconds(st.cycles);
    j["cycles_asleep"] = st.asleep_cycles;
    j["awake_fraction"] =
        st.cycles ? static_cast<double>(st.cycles - st.asleep_cycles) / st.cycles : 0.0;
    j["instructions"] = st.instructions;
    j["initial_sp"] = hex(s.initial_sp);
    j["stack_high_water_bytes"] = st.stack_high_water;
    j["max_nesting"] = st.max_nesting;
    j["unclaimed_accesses"] = st.unclaimed_accesses;
    Json unmodelled = Json::array();
    for (const UnmodelledStat& u : st.unmodelled)
        unmodelled.push_back(
            {{"pc", hex(u.pc)},
             {"address", hex(u.access.access.addr)},
             {"register", u.access.reg},
             {"access", u.access.access.write ? "write" : "read"},
             {"size", u.access.access.size},
             {"value", u.access.access.write ? Json(hex(u.access.access.value)) : Json(nullptr)},
             {"why", u.access.why},
             {"count", u.count},
             {"first_cycle", u.access.access.cycle}});
    j["unmodelled_accesses"] = unmodelled;
    j["check_comparator"] = s.check_comparator ? Json(hex(*s.check_comparator)) : Json(nullptr);
    if (!s.check_comparator && s.check_comparator_unknown)
        j["check_comparator_unknown"] = *s.check_comparator_unknown;
    Json handlers = Json::array();
    for (const HandlerStats& h : st.handlers)
        handlers.push_back({{"exception", h.exception},
                            {"name", h.name},
                            {"entries", h.entries},
                            {"max_cycles", h.max_cycles}});
    j["handlers"] = handlers;
    j["fault"] = s.fault ? Json{{"cause", s.fault->cause()},
                                {"pc", hex(s.fault->pc)},
                                {"message", s.fault->message}}
                         : Json(nullptr);
    j["invariant_violation"] = s.violation ? Json{{"cycle", s.violation->cycle},
                                                  {"time_s", seconds(s.violation->cycle)},
                                                  {"what", s.violation->what}}
                                           : Json(nullptr);
    j["interrupted"] = s.stop_signal.has_value();
    j["stop_signal"] = s.stop_signal ? Json(*s.stop_signal) : Json(nullptr);
    // Messages carry bytes of the image (symbol names): never refuse to write them.
    out << j.dump(2, ' ', false, Json::error_handler_t::replace) << '\n';
}

} // namespace keldra::emulator
