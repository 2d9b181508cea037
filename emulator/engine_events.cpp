// SPDX-License-Identifier: MIT
// The engine's bus, CPU-exception and invalid-access callbacks.
#include "engine_events.hpp"

#include <algorithm>

namespace keldra::emulator {
namespace {

// The numbers Unicorn 2.0.1's interrupt hook reports: its Arm translator's
// CPU exception numbers.
namespace unicorn_intno {
constexpr uint32_t SVC = 2;            // SVC instruction
constexpr uint32_t DATA_ABORT = 4;     // unaligned access
constexpr uint32_t BKPT = 7;           // BKPT instruction
constexpr uint32_t EXCEPTION_EXIT = 8; // exception return seen by the translator
} // namespace unicorn_intno

} // namespace

EngineEvents::EngineEvents(board::Board& board, Clock& clock, Attention& attention,
                           ExceptionEngine& exceptions, BlockCharging& blocks, RunStats& stats,
                           bool allow_unmodelled)
    : board_(board), clock_(clock), attention_(attention), exceptions_(exceptions), blocks_(blocks),
      stats_(stats), allow_unmodelled_(allow_unmodelled), bus_{BusRegion{this, mspm0::PERIPH_BASE},
                                                               BusRegion{this, mspm0::SCS_BASE}} {
    board_.bus().on_unmodelled = [this](const board::Unmodelled& u) { unmodelled_access(u); };
}

void EngineEvents::add_hooks(Engine& engine) {
    engine.add_hook(UC_HOOK_INTR, reinterpret_cast<void*>(on_interrupt), this,
                    "adding the interrupt hook");
    engine.add_hook(UC_HOOK_INSN_INVALID, reinterpret_cast<void*>(on_invalid_insn), this,
                    "adding the invalid-instruction hook");
    engine.add_hook(UC_HOOK_MEM_INVALID, reinterpret_cast<void*>(on_invalid_mem), this,
                    "adding the invalid-memory hook");
}

void EngineEvents::sync_board() {
    if (board_.now() < clock_.insn_start()) board_.advance_to(clock_.insn_start());
}

uint64_t EngineEvents::on_bus_read(uc_engine*, uint64_t off, unsigned size, void* region) {
    auto& r = *static_cast<BusRegion*>(region);
    EngineEvents& e = *r.events;
    uint32_t v = 0;
    e.attention_.guarded([&] {
        e.sync_board();
        v = e.board_.bus().read(r.base + static_cast<uint32_t>(off), size);
    });
    if (e.observer) e.observer->bus_read(r.base + static_cast<uint32_t>(off), size, v);
    e.attention_.board_touched();
    return v;
}

void EngineEvents::on_bus_write(uc_engine*, uint64_t off, unsigned size, uint64_t value,
                                void* region) {
    auto& r = *static_cast<BusRegion*>(region);
    EngineEvents& e = *r.events;
    e.attention_.guarded([&] {
        e.sync_board();
        e.board_.bus().write(r.base + static_cast<uint32_t>(off), static_cast<uint32_t>(value),
                             size);
    });
    e.attention_.board_touched();
}

void EngineEvents::unmodelled_access(const board::Unmodelled& u) {
    const uint32_t pc = clock_.insn_pc();
    auto& list = stats_.unmodelled;
    auto same = [&](const UnmodelledStat& s) {
        return s.pc == pc && s.access.access.addr == u.access.addr &&
               s.access.access.write == u.access.write && s.access.why == u.why;
    };
    if (auto it = std::find_if(list.begin(), list.end(), same); it != list.end())
        ++it->count;
    else
        list.push_back({pc, u, 1});
    if (!allow_unmodelled_)
        attention_.stop_with_fault(FaultKind::UnmodelledAccess, pc,
                                   "unmodelled access at pc " + hex(pc) + ": " + u.describe());
}

void EngineEvents::on_interrupt(uc_engine*, uint32_t intno, void* self) {
    EngineEvents& e = *static_cast<EngineEvents*>(self);
    switch (intno) {
    case unicorn_intno::EXCEPTION_EXIT:
        // Exception exit recognised by the translator itself (after a CPS or
        // MSR rebuilt its mode flags). The fetch at 0xFFFFFFFx follows and the
        // code hook performs the return.
        return;
    case unicorn_intno::SVC:
        e.attention_.guarded([&] { e.exceptions_.take_svc(); });
        return;
    case unicorn_intno::DATA_ABORT:
        e.attention_.raise(Trap::UnalignedAccess, "unaligned access");
        break;
    case unicorn_intno::BKPT:
        e.attention_.raise(Trap::Breakpoint, "breakpoint (BKPT)");
        break;
    default:
        e.attention_.raise(Trap::CpuException, "CPU exception " + std::to_string(intno));
        break;
    }
    e.attention_.request_stop();
}

bool EngineEvents::on_invalid_insn(uc_engine* uc, void* self) {
    EngineEvents& e = *static_cast<EngineEvents*>(self);
    uint16_t hw = 0;
    uc_mem_read(uc, e.clock_.insn_pc(), &hw, 2);
    if (hw == 0xBF20u) { // WFE: Unicorn 2.0.1 rejects it; the run loop carries it out
        e.wfe = true;
        return true;
    }
    e.attention_.raise(Trap::UndefinedInstruction, "undefined instruction " + hex(hw, 4));
    return false;
}

bool EngineEvents::on_invalid_mem(uc_engine*, uc_mem_type type, uint64_t addr64, int size, int64_t,
                                  void* self) {
    EngineEvents& e = *static_cast<EngineEvents*>(self);
    const auto addr = static_cast<uint32_t>(addr64);
    const uint32_t pc = e.clock_.insn_pc();
    switch (type) {
    case UC_MEM_WRITE_PROT:
        if (addr >= EXC_RETURN_PAGE) break; // the emulator's page, which the chip does not have
        e.attention_.raise(Trap::FlashWrite, "write to read-only flash at " + hex(addr));
        return false;
    case UC_MEM_FETCH_UNMAPPED:
    case UC_MEM_FETCH_PROT:
        e.attention_.stop_with_fault(FaultKind::UnmappedAccess, pc,
                                     "instruction fetch from unmapped address " + hex(addr) +
                                         " (branch at pc " + hex(pc) + ")");
        return false;
    default:
        break;
    }
    const bool write = type == UC_MEM_WRITE_UNMAPPED || type == UC_MEM_WRITE_PROT;
    e.attention_.stop_with_fault(FaultKind::UnmappedAccess, pc,
                                 std::string(write ? "write to" : "read of") +
                                     " unmapped address " + hex(addr) + " (" +
                                     std::to_string(size) + " bytes) at pc " + hex(pc));
    return false;
}

} // namespace keldra::emulator
