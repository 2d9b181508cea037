// SPDX-License-Identifier: MIT
// The check window of the build the including target links (the check window
// target's generated check_window.h), as a protocol::Window.
#pragma once

#include "keldra_protocol.hpp"

#include "check_window.h"

namespace keldra::protocol {

inline constexpr Window BUILD_WINDOW{KELDRA_CHECK_COMPARATOR, KELDRA_CHECK_WINDOW_WIDTH};

} // namespace keldra::protocol
