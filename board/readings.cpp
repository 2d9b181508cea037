// SPDX-License-Identifier: MIT
// The readings' names, as keldra-sim's --reading and the tests spell them.
#include "readings.hpp"

#include <array>
#include <stdexcept>

namespace keldra::board {

namespace {

[[noreturn]] void bad(const std::string& why) { throw std::invalid_argument("bad reading " + why); }

template <typename T, size_t N>
T pick(std::string_view key, std::string_view value,
       const std::array<std::pair<std::string_view, T>, N>& choices) {
    std::string names;
    for (const auto& [name, v] : choices) {
        if (name == value) return v;
        names += (names.empty() ? "" : "|") + std::string(name);
    }
    bad("'" + std::string(key) + "=" + std::string(value) + "': expected " + std::string(key) +
        "=" + names);
}

// An interrupt index: a whole number the IIDX register can hold, 1 to 255.
uint32_t index_value(std::string_view key, std::string_view value) {
    uint32_t n = 0;
    bool ok = !value.empty() && value.size() <= 3;
    for (const char c : value) {
        ok = ok && c >= '0' && c <= '9';
        n = n * 10 + uint32_t(c - '0');
    }
    if (!ok || n == 0 || n > 255)
        bad("'" + std::string(key) + "=" + std::string(value) +
            "': expected a number from 1 to 255");
    return n;
}

} // namespace

void Readings::set(std::string_view key_value) {
    const size_t eq = key_value.find('=');
    if (eq == std::string_view::npos) bad("'" + std::string(key_value) + "': expected KEY=VALUE");
    const std::string_view key = key_value.substr(0, eq), value = key_value.substr(eq + 1);
    using namespace std::string_view_literals;
    if (key == "rx-early-level") {
        rx_early_level = pick<unsigned, 3>(key, value, {{{"off"sv, 0}, {"1"sv, 1}, {"2"sv, 2}}});
    } else if (key == "rx-timeout-from") {
        rx_timeout_from = pick<TimeoutFrom, 2>(
            key, value,
            {{{"stop-bit"sv, TimeoutFrom::StopBit}, {"start-bit"sv, TimeoutFrom::StartBit}}});
    } else if (key == "overrun-loses") {
        overrun_loses = pick<OverrunLoses, 2>(
            key, value,
            {{{"oldest"sv, OverrunLoses::Oldest}, {"incoming"sv, OverrunLoses::Incoming}}});
    } else if (key == "uart-rx-iidx") {
        uart_rx_iidx = index_value(key, value);
    } else if (key == "timer-zero-iidx") {
        timer_zero_iidx = index_value(key, value);
    } else if (key == "uart-iset-linc0") {
        uart_iset_linc0 = pick<bool, 2>(key, value, {{{"on"sv, true}, {"off"sv, false}}});
    } else if (key == "iclr-keeps-present") {
        iclr_keeps_present = pick<bool, 2>(key, value, {{{"on"sv, true}, {"off"sv, false}}});
    } else {
        bad("key '" + std::string(key) +
            "': expected rx-early-level, rx-timeout-from, overrun-loses, uart-rx-iidx, "
            "timer-zero-iidx, uart-iset-linc0 or iclr-keeps-present");
    }
}

std::string Readings::describe() {
    return "rx-early-level=off|1|2 (default off)\n"
           "rx-timeout-from=stop-bit|start-bit (default stop-bit)\n"
           "overrun-loses=oldest|incoming (default oldest)\n"
           "uart-rx-iidx=N (1-255, default 11)\n"
           "timer-zero-iidx=N (1-255, default 1)\n"
           "uart-iset-linc0=on|off (default on)\n"
           "iclr-keeps-present=on|off (default on)\n";
}

} // namespace keldra::board
