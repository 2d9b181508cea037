// SPDX-License-Identifier: MIT
// A debugger's SRAM watchpoints: the list, the memory hook that exists only
// while one does, and which access hits one. Not part of the library's
// interface.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace keldra::emulator {

class DebugTarget;
class Engine;

class SramWatchpoints {
  public:
    // The hook reports every SRAM access to `target` (DebugTarget::sram_access).
    SramWatchpoints(Engine& engine, DebugTarget& target) : engine_(engine), target_(target) {}
    ~SramWatchpoints(); // the hook removed
    SramWatchpoints(const SramWatchpoints&) = delete;
    SramWatchpoints& operator=(const SramWatchpoints&) = delete;

    // `type`: 2 write, 3 read, 4 access (the GDB point types). False for a
    // range not wholly in SRAM or another type.
    bool insert(uint32_t addr, uint32_t len, unsigned type);
    void remove(uint32_t addr, uint32_t len, unsigned type);

    struct Hit {
        uint32_t addr; // the first byte watched and accessed
        unsigned type;
    };
    // The first watchpoint the access hits.
    std::optional<Hit> hit(bool write, uint32_t addr, unsigned size) const;

  private:
    struct Watch {
        uint32_t addr, len;
        unsigned type;
        bool operator==(const Watch&) const = default;
    };
    void apply_hook();

    Engine& engine_;
    DebugTarget& target_;
    std::vector<Watch> watches_;
    size_t hook_ = 0;
    bool has_hook_ = false;
};

} // namespace keldra::emulator
