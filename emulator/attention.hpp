// SPDX-License-Identifier: MIT
// What sends the hooks from their fast path to the slow one, and how a run
// stops: the checks due at the next boundary, the lowest SP seen, a stop the
// engine has not honoured yet, the trap to vector and the fault that ends the
// run, and whether a debugger is attached (the core then stops where it would
// sleep in a hook). The one writer of the run state's AttentionState.
#pragma once

#include "board.hpp"
#include "clock.hpp"
#include "emulator.hpp"
#include "engine.hpp"
#include "run_state.hpp"

#include <algorithm>
#include <exception>
#include <optional>
#include <string>
#include <utility>

namespace keldra::emulator {

class Attention {
  public:
    Attention(Engine& engine, Clock& clock, AttentionState& state, board::Board& board)
        : engine_(engine), clock_(clock), s_(state), board_(board) {}

    // Interrupts: something may have become deliverable (the NVIC's signal,
    // an entry or return, PRIMASK), or the last look found nothing.
    bool interrupts_due() const { return s_.interrupts; }
    void look_at_interrupts() { s_.interrupts = true; }
    void interrupts_seen() { s_.interrupts = false; }
    // The board changed what is pending: looked at from the next boundary on.
    void pending_changed() {
        s_.interrupts = true;
        clock_.look_now();
    }
    // A bus access may have moved the board's next event earlier.
    void board_touched() { clock_.look_at(std::min(clock_.check_at(), board_.next_event())); }

    // Stack pointer: an instruction may have lowered it.
    bool sp_due() const { return s_.stack_pointer; }
    void sp_may_drop() { s_.stack_pointer = true; }
    void sample_sp() {
        s_.stack_pointer = false;
        note_sp(engine_.reg(UC_ARM_REG_SP));
    }
    // A return's SP, written later: counted now if a sample was due.
    void sample_sp(uint32_t sp) {
        if (!s_.stack_pointer) return;
        s_.stack_pointer = false;
        note_sp(sp);
    }
    void note_sp(uint32_t sp) { s_.lowest_sp = std::min(s_.lowest_sp, sp); }
    uint32_t lowest_sp() const { return s_.lowest_sp; }

    // Sleep-on-exit: a return to Thread mode sleeps before its first instruction.
    void sleep_before_next() { s_.sleep_on_exit = true; }
    bool take_sleep_on_exit() { return std::exchange(s_.sleep_on_exit, false); }
    bool sleep_on_exit_due() const { return s_.sleep_on_exit; }

    void update_check_at() {
        if (s_.interrupts || s_.stack_pointer || s_.sleep_on_exit || s_.stop_requested ||
            s_.fault) {
            clock_.look_now();
            return;
        }
        clock_.look_at(std::min(board_.next_event(), clock_.until()));
    }
    bool stop_requested() const { return s_.stop_requested; }
    void request_stop() {
        s_.stop_requested = true;
        clock_.look_now();
        uc_emu_stop(engine_);
    }
    // Before the engine runs again: every earlier stop honoured.
    void engine_starts() { s_.stop_requested = false; }

    const std::optional<Fault>& fault() const { return s_.fault; }
    void stop_with_fault(FaultKind kind, uint32_t pc, std::string message, Trap trap = Trap::None) {
        if (!s_.fault) s_.fault = Fault{kind, pc, std::move(message), trap};
        request_stop();
    }
    // The debugger's correction of the fault's pc and message (a fetch it caused).
    void restate_fault(uint32_t pc, std::string message) {
        if (!s_.fault) return;
        s_.fault->pc = pc;
        s_.fault->message = std::move(message);
    }

    // A trap raised in a hook, vectored by the run loop.
    void raise(Trap trap, std::string text) { s_.trap = TrapCause{trap, std::move(text)}; }
    bool trap_raised() const { return s_.trap.has_value(); }
    std::optional<TrapCause> take_trap() { return std::exchange(s_.trap, std::nullopt); }

    // Runs board work from a Unicorn callback: an exception must not unwind
    // through Unicorn's C frames, so it ends the run as a fault instead.
    template <class F> void guarded(F&& work) noexcept {
        try {
            work();
        } catch (const std::exception& e) {
            stop_with_fault(FaultKind::Board, clock_.insn_pc(),
                            std::string("board model: ") + e.what());
        }
    }

    class DebugTarget* debugger() const {
        return debugger_;
    }
    void attach(class DebugTarget* debugger) { debugger_ = debugger; }

  private:
    Engine& engine_;
    Clock& clock_;
    AttentionState& s_;
    board::Board& board_;
    class DebugTarget* debugger_ = nullptr; // while one is attached (debug.hpp)
};

} // namespace keldra::emulator
