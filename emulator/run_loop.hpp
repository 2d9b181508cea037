// SPDX-License-Identifier: MIT
// The run loop: Unicorn runs between stops (WFI, sleep, faults, a debugger's
// stop, the time limit), and each stop is told from the others.
#pragma once

#include "attention.hpp"
#include "block_charging.hpp"
#include "clock.hpp"
#include "engine.hpp"
#include "engine_events.hpp"
#include "exception_engine.hpp"
#include "sleep.hpp"

namespace keldra::emulator {

class RunLoop {
  public:
    RunLoop(Clock& clock, Attention& attention, Engine& engine, EngineEvents& events,
            BlockCharging& blocks, ExceptionEngine& exceptions, Sleep& sleep)
        : clock_(clock), attention_(attention), engine_(engine), events_(events), blocks_(blocks),
          exceptions_(exceptions), sleep_(sleep) {}

    // Until cycle `t`, a fault, or a debugger's halt.
    void run_until(Cycle t);

  private:
    void after_emu_start(uc_err err);

    Clock& clock_;
    Attention& attention_;
    Engine& engine_;
    EngineEvents& events_;
    BlockCharging& blocks_;
    ExceptionEngine& exceptions_;
    Sleep& sleep_;
};

} // namespace keldra::emulator
