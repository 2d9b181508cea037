// SPDX-License-Identifier: MIT
// Watchpoints are a memory hook on SRAM that exists only while a watchpoint
// does.
#include "sram_watchpoints.hpp"

#include "debug.hpp"
#include "engine.hpp"

#include <algorithm>

namespace keldra::emulator {
namespace {

void on_sram_hook(uc_engine*, uc_mem_type type, uint64_t addr, int size, int64_t, void* target) {
    static_cast<DebugTarget*>(target)->sram_access(
        type == UC_MEM_WRITE, static_cast<uint32_t>(addr), static_cast<unsigned>(size));
}

} // namespace

SramWatchpoints::~SramWatchpoints() {
    watches_.clear();
    apply_hook();
}

bool SramWatchpoints::insert(uint32_t addr, uint32_t len, unsigned type) {
    using namespace mspm0;
    if (len == 0 || addr - SRAM_BASE >= SRAM_SIZE || len > SRAM_BASE + SRAM_SIZE - addr ||
        type < 2 || type > 4)
        return false;
    const Watch w{addr, len, type};
    if (std::find(watches_.begin(), watches_.end(), w) == watches_.end()) watches_.push_back(w);
    apply_hook();
    return true;
}

void SramWatchpoints::remove(uint32_t addr, uint32_t len, unsigned type) {
    const Watch w{addr, len, type};
    watches_.erase(std::remove(watches_.begin(), watches_.end(), w), watches_.end());
    apply_hook();
}

void SramWatchpoints::apply_hook() {
    if (watches_.empty() == !has_hook_) return;
    if (has_hook_) {
        engine_.remove_hook(hook_);
        has_hook_ = false;
        return;
    }
    uc_hook h = 0;
    if (uc_hook_add(engine_, &h, UC_HOOK_MEM_READ | UC_HOOK_MEM_WRITE,
                    reinterpret_cast<void*>(on_sram_hook), &target_, mspm0::SRAM_BASE,
                    mspm0::SRAM_BASE + mspm0::SRAM_SIZE - 1) == UC_ERR_OK) {
        hook_ = h;
        has_hook_ = true;
    }
}

std::optional<SramWatchpoints::Hit> SramWatchpoints::hit(bool write, uint32_t addr,
                                                         unsigned size) const {
    for (const Watch& w : watches_) {
        const bool wanted = w.type == 4 || (w.type == 2) == write;
        if (!wanted || addr >= w.addr + w.len || addr + size <= w.addr) continue;
        return Hit{std::max(addr, w.addr), w.type};
    }
    return std::nullopt;
}

} // namespace keldra::emulator
