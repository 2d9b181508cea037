// Debugger control of the core. Breakpoints are Unicorn exits (the engine
// stops before translating the instruction, so no hook sees it and nothing
// is charged); a step is a run of one instruction; watchpoints are a memory
// hook on SRAM that exists only while a watchpoint does. Emulated time moves
// only inside resume() and step().
#include "debug.hpp"

#include "core.hpp"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>

namespace keldra::emulator {
namespace {

constexpr int REGISTER_IDS[DebugTarget::REGISTER_COUNT] = {
    UC_ARM_REG_R0,  UC_ARM_REG_R1,   UC_ARM_REG_R2,  UC_ARM_REG_R3,      UC_ARM_REG_R4,
    UC_ARM_REG_R5,  UC_ARM_REG_R6,   UC_ARM_REG_R7,  UC_ARM_REG_R8,      UC_ARM_REG_R9,
    UC_ARM_REG_R10, UC_ARM_REG_R11,  UC_ARM_REG_R12, UC_ARM_REG_SP,      UC_ARM_REG_LR,
    UC_ARM_REG_PC,  UC_ARM_REG_XPSR, UC_ARM_REG_SP,  UC_ARM_REG_PRIMASK,
};
constexpr unsigned PC = 15, PRIMASK = 18;

// Memory that Unicorn holds: flash, SRAM and the EXC_RETURN page. Returns the
// end of the region holding `addr`, or 0.
uint64_t plain_memory_end(uint32_t addr) {
    using namespace mspm0;
    if (addr - FLASH_BASE < FLASH_SIZE) return uint64_t{FLASH_BASE} + FLASH_SIZE;
    if (addr - SRAM_BASE < SRAM_SIZE) return uint64_t{SRAM_BASE} + SRAM_SIZE;
    if (addr >= 0xFFFFFC00u) return uint64_t{1} << 32;
    return 0;
}

bool on_board_bus(uint32_t addr) {
    using namespace mspm0;
    return addr - PERIPH_BASE < PERIPH_SIZE || addr - SCS_BASE < SCS_SIZE;
}

unsigned bus_size(uint32_t addr, uint32_t left) {
    if (addr % 4 == 0 && left >= 4) return 4;
    if (addr % 2 == 0 && left >= 2) return 2;
    return 1;
}

void on_sram_hook(uc_engine*, uc_mem_type type, uint64_t addr, int size, int64_t, void* self) {
    static_cast<DebugTarget*>(self)->sram_access(type == UC_MEM_WRITE, static_cast<uint32_t>(addr),
                                                 static_cast<unsigned>(size));
}

} // namespace

const char* const DebugTarget::REGISTER_NAMES[REGISTER_COUNT] = {
    "r0",  "r1",  "r2",  "r3", "r4", "r5", "r6",   "r7",  "r8",      "r9",
    "r10", "r11", "r12", "sp", "lr", "pc", "xpsr", "msp", "primask",
};

DebugTarget::DebugTarget(Emulator& emu, board::Board& board) : core_(*emu.core_), board_(board) {
    core_.attention_.debugger = this;
    core_.charge_per_instruction(); // exact stops; it stays so once the debugger goes
}

DebugTarget::~DebugTarget() {
    breakpoints_.clear();
    watches_.clear();
    skip_.reset();
    apply_exits();
    apply_watch_hook();
    core_.attention_.debugger = nullptr;
    core_.attention_.interrupts = true;
}

uint32_t DebugTarget::read_register(unsigned n) const {
    if (n >= REGISTER_COUNT) return 0;
    const uint32_t v = core_.engine_.reg(REGISTER_IDS[n]);
    return n == PRIMASK ? (v & 1u) : v;
}

void DebugTarget::write_register(unsigned n, uint32_t value) {
    if (n >= REGISTER_COUNT) return;
    if (n == PC) {
        value &= ~1u;
        core_.engine_.set_reg(UC_ARM_REG_PC, value | 1u);
        core_.clock_.expect_next = value;
        core_.clock_.taken_extra = 0;
        pc_written_ = PcWrite{value, core_.clock_.insn_pc};
        return;
    }
    core_.engine_.set_reg(REGISTER_IDS[n], n == PRIMASK ? (value & 1u) : value);
    core_.attention_.interrupts = true;
}

std::string DebugTarget::read_memory(uint32_t addr, uint32_t len) {
    const board::Board::DebugAccess debugger(board_); // refusals end the transfer, not the run
    std::string out;
    while (out.size() < len) {
        const uint32_t a = addr + static_cast<uint32_t>(out.size());
        const uint32_t left = len - static_cast<uint32_t>(out.size());
        if (a < addr) break; // wrapped past the top of the address space
        if (const uint64_t end = plain_memory_end(a)) {
            const auto n = static_cast<uint32_t>(std::min<uint64_t>(left, end - a));
            std::string chunk(n, '\0');
            if (uc_mem_read(core_.engine_, a, chunk.data(), n) != UC_ERR_OK) break;
            out += chunk;
            continue;
        }
        if (!on_board_bus(a) || !board_.claims(a)) break;
        const unsigned size = bus_size(a, left);
        uint32_t v = 0;
        try {
            v = board_.read(a, size);
        } catch (const std::exception&) {
            break;
        }
        for (unsigned i = 0; i < size; ++i)
            out.push_back(static_cast<char>(v >> (8 * i)));
    }
    return out;
}

bool DebugTarget::write_memory(uint32_t addr, std::string_view bytes) {
    const board::Board::DebugAccess debugger(board_); // refusals end the transfer, not the run
    // First that every byte has a home, then the writes.
    for (uint64_t a = addr; a < uint64_t{addr} + bytes.size();) {
        if (a > UINT32_MAX) return false;
        const auto a32 = static_cast<uint32_t>(a);
        if (const uint64_t end = plain_memory_end(a32)) {
            if (a32 >= 0xFFFFFC00u) return false; // the EXC_RETURN page is the emulator's
            a = end;
        } else if (on_board_bus(a32) && board_.claims(a32)) {
            ++a;
        } else {
            return false;
        }
    }
    size_t i = 0;
    while (i < bytes.size()) {
        const uint32_t a = addr + static_cast<uint32_t>(i);
        const auto left = static_cast<uint32_t>(bytes.size() - i);
        if (const uint64_t end = plain_memory_end(a)) {
            const auto n = static_cast<uint32_t>(std::min<uint64_t>(left, end - a));
            if (uc_mem_write(core_.engine_, a, bytes.data() + i, n) != UC_ERR_OK) return false;
            reprogrammed(a, n);
            i += n;
            continue;
        }
        const unsigned size = bus_size(a, left);
        uint32_t v = 0;
        for (unsigned k = 0; k < size; ++k)
            v |= uint32_t{static_cast<uint8_t>(bytes[i + k])} << (8 * k);
        try {
            board_.write(a, v, size);
        } catch (const std::exception&) {
            return false;
        }
        core_.blocks_.set_cycle_length(board_.cpu_cycle_length());
        i += size;
    }
    core_.attention_.interrupts = true;
    return true;
}

// Code may have changed: what the core decoded from flash and what Unicorn
// translated from it.
void DebugTarget::reprogrammed(uint32_t addr, uint32_t len) {
    core_.engine_.forget_translations(addr & ~1u, uint64_t{addr} + len + 2);
    core_.code_.redecode(core_.engine_, addr, len);
    if (addr < VectorTable::BYTES) core_.vectors_.reload(core_.engine_);
}

// Given to Unicorn only when the core next runs: a debugger that inserts
// thousands of breakpoints in a row pays for the set once, not once each.
void DebugTarget::insert_breakpoint(uint32_t addr) { breakpoints_.insert(addr & ~1u); }

void DebugTarget::remove_breakpoint(uint32_t addr) { breakpoints_.erase(addr & ~1u); }

// Unicorn checks exits when it translates, so every address whose exit
// changes loses its translation.
void DebugTarget::apply_exits() {
    std::vector<uint64_t> exits;
    for (const uint32_t a : breakpoints_)
        if (a != skip_) exits.push_back(a);
    if (exits == exits_) return;
    std::vector<uint64_t> changed;
    std::set_symmetric_difference(exits.begin(), exits.end(), exits_.begin(), exits_.end(),
                                  std::back_inserter(changed));
    if (exits.empty()) {
        uc_ctl_exits_disable(core_.engine_);
    } else {
        uc_ctl_exits_enable(core_.engine_);
        uc_ctl_set_exits(core_.engine_, exits.data(), exits.size());
    }
    for (const uint64_t a : changed)
        uc_ctl_remove_cache(core_.engine_, a, a + 2);
    exits_ = std::move(exits);
}

bool DebugTarget::insert_watchpoint(uint32_t addr, uint32_t len, unsigned type) {
    using namespace mspm0;
    if (len == 0 || addr - SRAM_BASE >= SRAM_SIZE || len > SRAM_BASE + SRAM_SIZE - addr ||
        type < 2 || type > 4)
        return false;
    const Watch w{addr, len, type};
    if (std::find(watches_.begin(), watches_.end(), w) == watches_.end()) watches_.push_back(w);
    apply_watch_hook();
    return true;
}

void DebugTarget::remove_watchpoint(uint32_t addr, uint32_t len, unsigned type) {
    const Watch w{addr, len, type};
    watches_.erase(std::remove(watches_.begin(), watches_.end(), w), watches_.end());
    apply_watch_hook();
}

void DebugTarget::apply_watch_hook() {
    if (watches_.empty() == !has_watch_hook_) return;
    if (has_watch_hook_) {
        uc_hook_del(core_.engine_, watch_hook_);
        has_watch_hook_ = false;
        return;
    }
    uc_hook h = 0;
    if (uc_hook_add(core_.engine_, &h, UC_HOOK_MEM_READ | UC_HOOK_MEM_WRITE,
                    reinterpret_cast<void*>(on_sram_hook), this, mspm0::SRAM_BASE,
                    mspm0::SRAM_BASE + mspm0::SRAM_SIZE - 1) == UC_ERR_OK) {
        watch_hook_ = h;
        has_watch_hook_ = true;
    }
}

void DebugTarget::sram_access(bool write, uint32_t addr, unsigned size) {
    if (stop_) return;
    for (const Watch& w : watches_) {
        const bool wanted = w.type == 4 || (w.type == 2) == write;
        if (!wanted || addr >= w.addr + w.len || addr + size <= w.addr) continue;
        stop_ = DebugStop{DebugStop::Watchpoint, std::max(addr, w.addr), w.type};
        halted_ = true;
        // The access completes; the stop falls before the next instruction.
        core_.attention_.request_stop();
        return;
    }
}

void DebugTarget::after_emu_start() {
    claimed_ = false;
    if (stop_ || core_.attention_.fault || core_.attention_.hard_fault_cause) return;
    const uint32_t pc = core_.engine_.reg(UC_ARM_REG_PC);
    if (stepping_) {
        claimed_ = true;
        // An exception return is one step: carry on through the EXC_RETURN fetch.
        if (pc < EXC_RETURN_FETCH) halted_ = true;
        return;
    }
    if (!core_.attention_.stop_requested && breakpoints_.count(pc)) {
        claimed_ = halted_ = true;
        stop_ = DebugStop{DebugStop::Breakpoint};
    }
}

DebugStop DebugTarget::run_slice(Cycle until, Cycle end) {
    apply_exits();
    stop_.reset();
    halted_ = false;
    core_.attention_.interrupts = true; // the board may have moved on at the last stop
    core_.run_until(std::min(until, end));
    halted_ = true;
    const std::optional<PcWrite> written = pc_written_;
    pc_written_.reset();
    if (core_.attention_.fault) {
        // No instruction ran since the debugger set the pc: the fetch is its
        // doing, not a branch of the firmware's.
        Fault& f = *core_.attention_.fault;
        if (written && core_.clock_.insn_pc == written->insn_pc && f.cause == "unmapped-access" &&
            f.message.rfind("instruction fetch", 0) == 0) {
            char buf[96];
            (void)std::snprintf(
                buf, sizeof buf, // sized for the longest address
                "instruction fetch from unmapped address 0x%08x (pc set by the debugger)",
                written->pc);
            f.message = buf;
            f.pc = written->pc;
        }
        return {DebugStop::Fault};
    }
    if (stop_) return *stop_;
    if (core_.clock_.cycles >= until) return {DebugStop::Finished};
    return {DebugStop::Interrupt}; // the slice ended
}

DebugStop DebugTarget::step(Cycle until) {
    if (core_.attention_.fault) return {DebugStop::Fault};
    skip_ = core_.engine_.reg(UC_ARM_REG_PC);
    stepping_ = true;
    DebugStop s = run_slice(until, until);
    stepping_ = false;
    skip_.reset();
    if (s.kind == DebugStop::Interrupt) s.kind = DebugStop::Step;
    return s;
}

std::optional<DebugStop> DebugTarget::resume(Cycle until, Cycle slice) {
    if (core_.attention_.fault) return DebugStop{DebugStop::Fault};
    if (breakpoints_.count(core_.engine_.reg(UC_ARM_REG_PC))) {
        // Off the breakpoint first, or it would stop at once.
        const DebugStop s = step(until);
        if (s.kind != DebugStop::Step) return s;
    }
    const DebugStop s = run_slice(until, core_.clock_.cycles + slice);
    if (s.kind == DebugStop::Interrupt) return std::nullopt;
    return s;
}

void DebugTarget::reset() {
    board::ExceptionState& exceptions = core_.exceptions_.state();
    while (exceptions.handler_mode())
        exceptions.leave();
    core_.exceptions_.reset();
    core_.sleep_.asleep = core_.events_.wfe = false;
    core_.attention_.sleep_on_exit = core_.attention_.stop_requested = false;
    core_.attention_.hard_fault_cause.reset();
    core_.attention_.fault.reset();
    core_.clock_.taken_extra = 0;
    core_.reset();
    core_.attention_.interrupts = true;
}

Cycle DebugTarget::now() const { return core_.clock_.cycles; }

const std::optional<Fault>& DebugTarget::fault() const { return core_.attention_.fault; }

int DebugTarget::fault_signal() const {
    const bool undefined =
        core_.attention_.fault &&
        core_.attention_.fault->message.find("undefined instruction") != std::string::npos;
    return undefined ? SIGILL : SIGSEGV;
}

} // namespace keldra::emulator
