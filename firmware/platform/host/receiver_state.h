// SPDX-License-Identifier: MIT
// The receiver as the native build compiles it (receiver_state.cpp), with a
// look at what it holds for the native tests.
#pragma once

namespace keldra::host {

// How many bytes of an unfinished frame the receiver holds.
unsigned receiver_held_bytes();

} // namespace keldra::host
