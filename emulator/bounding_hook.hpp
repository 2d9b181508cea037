// SPDX-License-Identifier: MIT
// The temporary code hook that bounds a translated block at the boundary
// where a board event or the time limit falls due: one at a time, gone once
// it fires.
#pragma once

#include "engine.hpp"

#include <cstdint>

namespace keldra::emulator {

class BoundingHook {
  public:
    // `on_code` and `hook_user` make the hook.
    BoundingHook(Engine& engine, void* on_code, void* hook_user)
        : engine_(engine), on_code_(on_code), hook_user_(hook_user) {}

    bool active() const { return active_; }
    uint32_t addr() const { return addr_; }
    // Hooks the instruction at `at` instead of any before, and drops the
    // translations that lack the hook.
    void add(uint32_t at);
    // At a code hook: true when it was this one, which is then gone.
    bool fired(uint32_t at) {
        if (!active_ || at != addr_) return false;
        drop();
        return true;
    }
    void drop_if_any() {
        if (active_) drop();
    }

  private:
    void drop();

    Engine& engine_;
    void* const on_code_;
    void* const hook_user_;
    uc_hook hook_ = 0;
    bool active_ = false;
    uint32_t addr_ = 0;
};

} // namespace keldra::emulator
