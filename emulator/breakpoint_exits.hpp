// SPDX-License-Identifier: MIT
// A debugger's breakpoints as Unicorn exits: the set, the one being stepped
// off, and what was last given to the engine. Not part of the library's
// interface.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <utility>
#include <vector>

namespace keldra::emulator {

class Engine;

class BreakpointExits {
  public:
    explicit BreakpointExits(Engine& engine) : engine_(engine) {}
    ~BreakpointExits(); // every exit removed from the engine
    BreakpointExits(const BreakpointExits&) = delete;
    BreakpointExits& operator=(const BreakpointExits&) = delete;

    void insert(uint32_t addr);
    void remove(uint32_t addr);
    bool at(uint32_t pc) const { return breakpoints_.count(pc) != 0; }

    // The breakpoint at `pc` (if any) has no exit until stepped_off(). Every
    // one of `entries` but `pc` has one meanwhile: where the step can end
    // (debug_step.hpp).
    void step_off(uint32_t pc, std::vector<uint32_t> entries = {}) {
        skip_ = pc;
        entries_ = std::move(entries);
    }
    void stepped_off() {
        skip_.reset();
        entries_.clear();
    }

    // Gives the engine the exits as they now stand (with `breakpoints` false,
    // the step's entries only); only between its runs.
    void apply(bool breakpoints = true);

  private:
    Engine& engine_;
    std::set<uint32_t> breakpoints_;
    std::optional<uint32_t> skip_;  // the breakpoint being stepped off
    std::vector<uint32_t> entries_; // the handlers' entries while stepping
    std::vector<uint64_t> exits_;   // as last given to Unicorn
};

} // namespace keldra::emulator
