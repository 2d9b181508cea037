// SPDX-License-Identifier: MIT
// Core operations of the native build, carried out by the attached core model.
#pragma once

#include "host_port.h"

extern "C" {

inline uint32_t __get_PRIMASK(void) { return keldra::host::core().get_primask(); }
inline void __set_PRIMASK(uint32_t value) { keldra::host::core().set_primask(value); }
inline void __disable_irq(void) { keldra::host::core().set_primask(1); }
inline void __WFI(void) { keldra::host::core().wait_for_interrupt(); }

} // extern "C"

namespace keldra::core {

inline void delay_cycles(uint32_t cycles) { keldra::host::core().delay_cycles(cycles); }
// The native build runs on the host's own stack: nothing to release.
inline void release_thread_stack() {}

} // namespace keldra::core
