// SPDX-License-Identifier: MIT
// SHA-256, for naming the image a saved state belongs to and checking the
// state's own bytes.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace keldra::emulator {

using Sha256 = std::array<uint8_t, 32>;
Sha256 sha256(std::string_view bytes);
std::string hex(const Sha256& digest); // 64 lower-case hex digits

} // namespace keldra::emulator
