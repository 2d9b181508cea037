// SPDX-License-Identifier: MIT
// Monitor commands: each answers with one line for the console.
#include "gdb/monitor.hpp"

#include "cmdline/values.hpp"

#include <cstdio>
#include <stdexcept>

namespace keldra::emulator::gdb {
namespace {

constexpr const char* HELP =
    "monitor commands: reset [halt] (the chip's system reset; the core stays halted), time "
    "(emulated time "
    "and cycle), send HEX (bytes onto the receive line now), history [limit MIB] (the span "
    "one can go back to; its memory bound, 0 for none), goto TIME (the machine at that moment), "
    "help\n";

double seconds(Cycle c) { return static_cast<double>(c) / board::CYCLES_PER_SECOND; }

std::string format(const char* fmt, auto... args) {
    char buf[160];
    const int n = std::snprintf(buf, sizeof buf, fmt, args...);
    // Sized for the longest text: one that did not fit is a fault here, never
    // a cut-off reply.
    if (n < 0 || static_cast<size_t>(n) >= sizeof buf)
        throw std::logic_error("GDB server: a monitor reply longer than its buffer");
    return buf;
}

} // namespace

Monitor::Reply Monitor::run(const std::string& line) {
    // The core is halted whenever a monitor command runs: "reset halt", as a
    // probe's server spells it, is the same reset.
    if (line == "reset" || line == "reset halt") return reset();
    if (line == "time") return time();
    if (line == "send" || line.rfind("send ", 0) == 0)
        return send(line.size() > 5 ? line.substr(5) : "");
    if (line == "history" || line.rfind("history ", 0) == 0)
        return history(line.size() > 8 ? line.substr(8) : "");
    if (line == "goto" || line.rfind("goto ", 0) == 0)
        return go_to(line.size() > 5 ? line.substr(5) : "");
    if (line == "help") return {HELP};
    return {"unknown monitor command '" + line + "'; " + HELP, true};
}

Monitor::Reply Monitor::reset() {
    target_.reset();
    history_.fork();
    if (target_.fault()) return {"system reset failed: " + target_.fault()->message + "\n", true};
    return {format("system reset: pc 0x%08x, sp 0x%08x\n", target_.read_register(15),
                   target_.read_register(13))};
}

Monitor::Reply Monitor::time() const {
    const Cycle c = target_.now();
    return {format("time %.9f s, cycle %llu\n", static_cast<double>(c) / board::CYCLES_PER_SECOND,
                   static_cast<unsigned long long>(c))};
}

Monitor::Reply Monitor::send(const std::string& hex) {
    try {
        const LineInput::Sent s = input_.send_hex(target_.now(), hex);
        history_.fork(); // what follows now is another history
        return {format("sending %zu bytes from cycle %llu to cycle %llu\n", s.bytes,
                       static_cast<unsigned long long>(s.begin),
                       static_cast<unsigned long long>(s.end))};
    } catch (const std::invalid_argument& e) {
        return {std::string("send: ") + e.what() + "\n", true};
    }
}

Monitor::Reply Monitor::history(const std::string& args) {
    if (args.rfind("limit ", 0) == 0) {
        const std::string mib = args.substr(6);
        if (mib.empty() || mib.size() > 6 || mib.find_first_not_of("0123456789") != mib.npos)
            return {"history limit: expected a whole number of MiB up to 999999 (0: none)\n", true};
        history_.set_limit(std::stoul(mib) * 1024 * 1024);
    } else if (!args.empty()) {
        return {"history: expected nothing or 'limit MIB'\n", true};
    }
    const History::Span h = history_.span();
    return {format("history from %.6f s to %.6f s (cycles %llu to %llu): %zu checkpoints, "
                   "%.1f MiB of at most %.0f MiB\n",
                   seconds(h.begin), seconds(h.end), static_cast<unsigned long long>(h.begin),
                   static_cast<unsigned long long>(h.end), h.checkpoints,
                   static_cast<double>(h.bytes) / (1024 * 1024),
                   static_cast<double>(h.limit) / (1024 * 1024))};
}

Monitor::Reply Monitor::go_to(const std::string& time) {
    Cycle t = 0;
    try {
        t = cmdline::parse_time(time);
    } catch (const std::invalid_argument& e) {
        return {std::string("goto: ") + e.what() + "\n", true};
    }
    if (const auto why = history_.go_to(t)) return {"goto: " + *why + "\n", true};
    const Cycle c = target_.now();
    return {format("at %.9f s, cycle %llu\n", seconds(c), static_cast<unsigned long long>(c))};
}

} // namespace keldra::emulator::gdb
