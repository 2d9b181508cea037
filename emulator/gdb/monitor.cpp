// Monitor commands: each answers with one line for the console.
#include "gdb/monitor.hpp"

#include <cstdio>
#include <stdexcept>

namespace keldra::emulator::gdb {
namespace {

constexpr const char* HELP =
    "monitor commands: reset [halt] (core reset; the core stays halted), time (emulated time "
    "and cycle), send HEX (bytes onto the receive line now), help\n";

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
    if (line == "help") return {HELP};
    return {"unknown monitor command '" + line + "'; " + HELP, true};
}

Monitor::Reply Monitor::reset() {
    target_.reset();
    if (target_.fault()) return {"core reset failed: " + target_.fault()->message + "\n", true};
    return {format("core reset: pc 0x%08x, sp 0x%08x\n", target_.read_register(15),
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
        return {format("sending %zu bytes from cycle %llu to cycle %llu\n", s.bytes,
                       static_cast<unsigned long long>(s.begin),
                       static_cast<unsigned long long>(s.end))};
    } catch (const std::invalid_argument& e) {
        return {std::string("send: ") + e.what() + "\n", true};
    }
}

} // namespace keldra::emulator::gdb
