// SPDX-License-Identifier: MIT
// Breakpoints are Unicorn exits: the engine stops before translating the
// instruction, so no hook sees it and nothing is charged.
#include "breakpoint_exits.hpp"

#include "engine.hpp"

#include <algorithm>
#include <iterator>

namespace keldra::emulator {

BreakpointExits::~BreakpointExits() {
    breakpoints_.clear();
    skip_.reset();
    apply();
}

// Given to Unicorn only when the core next runs: a debugger that inserts
// thousands of breakpoints in a row pays for the set once, not once each.
void BreakpointExits::insert(uint32_t addr) { breakpoints_.insert(addr & ~1u); }

void BreakpointExits::remove(uint32_t addr) { breakpoints_.erase(addr & ~1u); }

// Unicorn checks exits when it translates, so every address whose exit
// changes loses its translation.
void BreakpointExits::apply(bool breakpoints) {
    std::set<uint32_t> all = breakpoints ? breakpoints_ : std::set<uint32_t>{};
    all.insert(entries_.begin(), entries_.end());
    std::vector<uint64_t> exits;
    for (const uint32_t a : all)
        if (a != skip_) exits.push_back(a);
    if (exits == exits_) return;
    std::vector<uint64_t> changed;
    std::set_symmetric_difference(exits.begin(), exits.end(), exits_.begin(), exits_.end(),
                                  std::back_inserter(changed));
    if (exits.empty()) {
        uc_ctl_exits_disable(engine_);
    } else {
        uc_ctl_exits_enable(engine_);
        uc_ctl_set_exits(engine_, exits.data(), exits.size());
    }
    for (const uint64_t a : changed)
        engine_.forget_translations(a, a + 2);
    exits_ = std::move(exits);
}

} // namespace keldra::emulator
