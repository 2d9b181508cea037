// SPDX-License-Identifier: MIT
// The core's whole run state besides the CPU registers and SRAM: the clock,
// what the hooks are to look at, sleep, the exception bookkeeping and the
// run's statistics. Reset builds a fresh one; a snapshot copies it whole.
// Each part is written only by the part that owns it (attention.hpp,
// sleep.hpp, exception_engine.hpp, handler_timing.hpp).
#pragma once

#include "clock.hpp"
#include "emulator.hpp"

#include <cstdint>
#include <optional>
#include <vector>

namespace keldra::emulator {

// Attention's: what sends the hooks from their fast path to the slow one.
struct AttentionState {
    bool interrupts = true;      // something may have become deliverable
    bool stack_pointer = false;  // SP may have dropped: sample it
    bool sleep_on_exit = false;  // returned to Thread mode: sleep before its first instruction
    bool stop_requested = false; // a stop the engine has not honoured yet
    std::optional<Fault> fault;
    std::optional<TrapCause> trap; // raised in a hook, vectored by the run loop
    uint32_t lowest_sp = 0;
};

// Sleep's.
struct SleepState {
    bool asleep = false;
    std::optional<uint32_t> unstacked_pc; // while asleep with a return's registers unwritten
    bool event = false;                   // the event register (WFE, SEV, SEVONPEND)
    bool on_wfe = false;                  // asleep at a WFE: an event wakes it too
};

// The exception engine's.
struct ExceptionBook {
    std::vector<Cycle> entered;  // entry cycle of each active exception, innermost last
    TrapCause hard_fault_reason; // what the last HardFault was taken for
};

struct RunState {
    Clock clock;
    AttentionState attention;
    SleepState sleep;
    ExceptionBook exceptions;
    RunStats stats;
    uint32_t initial_sp = 0;
};

} // namespace keldra::emulator
