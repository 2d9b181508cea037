// SPDX-License-Identifier: MIT
// A command frame as the board receives it: [action][check, 24 bits, most
// significant byte first], and the words a user names its parts with.
#pragma once

#include "keldra_protocol.hpp"

#include <cstdint>
#include <string>

namespace keldra::send {

using protocol::CHECK_MAX;
using protocol::encode;
using protocol::Frame;

// "open", "close", "open-then-close" or a number 0-255 (decimal or 0x hex).
// Throws cmdline::BadValue.
uint8_t parse_action(const std::string& text);
// A 24-bit value in hex: "0x" and hex digits, or hex digits with a letter among
// them; digits alone only when one is significant ("7", "007"), since others
// read differently as decimal. Throws cmdline::BadValue.
uint32_t parse_check(const std::string& text);

// "02 A5 C3 01"
std::string hex_bytes(const uint8_t* bytes, size_t count);

} // namespace keldra::send
