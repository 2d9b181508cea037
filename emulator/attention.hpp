// What sends the hooks from their fast path to the slow one, and how a run
// stops: the checks due at the next boundary, the lowest SP seen, a stop the
// engine has not honoured yet, the fault that ends the run, and whether a
// debugger is attached (the core then stops where it would sleep in a hook).
#pragma once

#include "board.hpp"
#include "clock.hpp"
#include "emulator.hpp"
#include "engine.hpp"

#include <algorithm>
#include <exception>
#include <optional>
#include <string>

namespace keldra::emulator {

class Attention {
  public:
    Attention(Engine& engine, Clock& clock, board::Board& board)
        : engine_(engine), clock_(clock), board_(board) {}

    bool interrupts = true;      // something may have become deliverable
    bool stack_pointer = false;  // SP may have dropped: sample it
    bool sleep_on_exit = false;  // returned to Thread mode: sleep before its first instruction
    bool stop_requested = false; // a stop the engine has not honoured yet
    std::optional<Fault> fault;
    std::optional<std::string> hard_fault_cause; // raised in a hook, vectored by the run loop
    uint32_t lowest_sp = 0;
    class DebugTarget* debugger = nullptr; // while one is attached (debug.hpp)

    // Sets where the fast path ends: at once while anything above needs a
    // look, else at the next board event or the time limit.
    void update_check_at() {
        if (interrupts || stack_pointer || sleep_on_exit || stop_requested || fault) {
            clock_.check_at = 0;
            return;
        }
        clock_.check_at = std::min(board_.next_event(), clock_.until);
    }
    void request_stop() {
        stop_requested = true;
        clock_.check_at = 0;
        uc_emu_stop(engine_);
    }
    void stop_with_fault(std::string cause, uint32_t pc, std::string message) {
        if (!fault) fault = Fault{std::move(cause), pc, std::move(message)};
        request_stop();
    }
    // Runs board work from a Unicorn callback: an exception must not unwind
    // through Unicorn's C frames, so it ends the run as a fault instead.
    template <class F> void guarded(F&& work) noexcept {
        try {
            work();
        } catch (const std::exception& e) {
            stop_with_fault("board", clock_.insn_pc, std::string("board model: ") + e.what());
        }
    }
    void note_sp(uint32_t sp) { lowest_sp = std::min(lowest_sp, sp); }
    void sample_sp() {
        stack_pointer = false;
        note_sp(engine_.reg(UC_ARM_REG_SP));
    }

  private:
    Engine& engine_;
    Clock& clock_;
    board::Board& board_;
};

} // namespace keldra::emulator
