// SPDX-License-Identifier: MIT
// The debugger's requests that do not run the core, one group per packet
// family: registers (g G p P), memory (m M X), points (Z z) and queries
// (q..., vCont?, H), each with the reply's payload; running the core
// and stop replies are the session's (server.cpp).
#pragma once

#include "debug.hpp"
#include "gdb/packet.hpp"

#include <optional>
#include <string>

namespace keldra::emulator::gdb {

// Each answers the requests of its family and gives nothing for any other.
std::optional<std::string> registers(const Request& r, DebugTarget& target);
std::optional<std::string> memory(const Request& r, DebugTarget& target);
std::optional<std::string> points(const Request& r, DebugTarget& target);
// `features`: what qSupported announces beyond the basics.
std::optional<std::string> queries(const Request& r, const std::string& features);

} // namespace keldra::emulator::gdb
