// SPDX-License-Identifier: MIT
// The whole machine as one value: snapshots, restoring, the byte form of a
// state file; and the observer of blocks and bus reads.
#include "core.hpp"
#include "debug.hpp"
#include "state_io.hpp"

#include <array>
#include <memory>
#include <stdexcept>
#include <string>

namespace keldra::emulator {

namespace {

// The CPU registers a state file holds: with SRAM and the run state, all the
// core keeps between two instructions.
constexpr int CPU_REGISTERS[] = {
    UC_ARM_REG_R0,  UC_ARM_REG_R1,   UC_ARM_REG_R2,   UC_ARM_REG_R3,      UC_ARM_REG_R4,
    UC_ARM_REG_R5,  UC_ARM_REG_R6,   UC_ARM_REG_R7,   UC_ARM_REG_R8,      UC_ARM_REG_R9,
    UC_ARM_REG_R10, UC_ARM_REG_R11,  UC_ARM_REG_R12,  UC_ARM_REG_SP,      UC_ARM_REG_LR,
    UC_ARM_REG_PC,  UC_ARM_REG_XPSR, UC_ARM_REG_IPSR, UC_ARM_REG_PRIMASK, UC_ARM_REG_CONTROL,
};
constexpr size_t CPU_REGISTER_COUNT = std::size(CPU_REGISTERS);
constexpr char MAGIC[8] = {'k', 'e', 'l', 'd', 'r', 'a', 'S', 'T'};

struct ContextDeleter {
    void operator()(uc_context* c) const { uc_context_free(c); }
};

} // namespace

class MachineState {
  public:
    Sha256 image{};
    // The CPU: a context saved by the engine, or (from a file) its registers.
    std::unique_ptr<uc_context, ContextDeleter> cpu;
    std::array<uint32_t, CPU_REGISTER_COUNT> registers{};
    std::array<uint8_t, mspm0::SRAM_SIZE> sram{};
    RunState run;
    std::shared_ptr<const board::BoardState> board;
};

std::shared_ptr<const MachineState> Emulator::snapshot() const {
    const Core& c = *core_;
    auto s = std::make_shared<MachineState>();
    s->image = c.image_;
    uc_context* ctx = nullptr;
    check(uc_context_alloc(c.engine_, &ctx), "allocating a CPU context");
    s->cpu.reset(ctx);
    check(uc_context_save(c.engine_, ctx), "saving the CPU context");
    c.engine_.read_sram(mspm0::SRAM_BASE, s->sram.data(), s->sram.size());
    s->run = c.state_;
    s->board = c.board_.save();
    return s;
}

void Emulator::restore(const MachineState& s) {
    Core& c = *core_;
    if (s.image != c.image_)
        throw std::invalid_argument("the state belongs to another image (SHA-256 " + hex(s.image) +
                                    ")");
    c.blocks_.drop_temp_hook_if_any();
    c.blocks_.stop_running();
    if (s.cpu) {
        check(uc_context_restore(c.engine_, s.cpu.get()), "restoring the CPU context");
    } else {
        // Through the engine's own context, so that what the registers do not
        // cover is the engine's reset state.
        for (size_t i = 0; i < CPU_REGISTER_COUNT; ++i)
            c.engine_.set_reg(CPU_REGISTERS[i], s.registers[i]);
    }
    // Through the engine: it invalidates translations if code ever ran from SRAM.
    c.engine_.write_sram(mspm0::SRAM_BASE, s.sram.data(), s.sram.size());
    if (c.coverage_) c.coverage_->clock_jumps();
    c.board_.restore(*s.board);
    const uint32_t length = c.clock_.cycle_length();
    c.state_ = s.run;
    c.clock_.set_cycle_length(length);
    c.blocks_.set_cycle_length(s.run.clock.cycle_length()); // rescales the blocks seen since
    c.clock_.look_now();
    c.state_.attention.stop_requested = false;
    c.events_.wfe = false;
}

namespace {

void put(board::StateWriter& w, const std::optional<Fault>& f) {
    w.flag(f.has_value());
    if (!f) return;
    w.u8(uint8_t(f->kind));
    w.u32(f->pc);
    w.bytes(f->message);
    w.u8(uint8_t(f->trap));
}
void get(board::StateReader& r, std::optional<Fault>& f) {
    if (!r.flag()) return;
    Fault x;
    x.kind = FaultKind(r.u8());
    if (x.kind > FaultKind::Emulator) throw board::StateError("an unknown fault");
    x.pc = r.u32();
    x.message = r.bytes();
    x.trap = Trap(r.u8());
    if (x.trap > Trap::CpuException) throw board::StateError("an unknown trap");
    f = std::move(x);
}
void put(board::StateWriter& w, const TrapCause& t) {
    w.u8(uint8_t(t.trap));
    w.bytes(t.text);
}
TrapCause get_trap(board::StateReader& r) {
    TrapCause t;
    t.trap = Trap(r.u8());
    if (t.trap > Trap::CpuException) throw board::StateError("an unknown trap");
    t.text = r.bytes();
    return t;
}

void put(board::StateWriter& w, const RunState& s) {
    s.clock.put(w);
    const AttentionState& a = s.attention;
    w.flag(a.interrupts);
    w.flag(a.stack_pointer);
    w.flag(a.sleep_on_exit);
    put(w, a.fault);
    w.flag(a.trap.has_value());
    if (a.trap) put(w, *a.trap);
    w.u32(a.lowest_sp);
    w.flag(s.sleep.asleep);
    w.flag(s.sleep.event);
    w.flag(s.sleep.on_wfe);
    w.u64(s.exceptions.entered.size());
    for (const Cycle e : s.exceptions.entered)
        w.u64(e);
    put(w, s.exceptions.hard_fault_reason);
    const RunStats& st = s.stats;
    for (const uint64_t v :
         {st.cycles, st.asleep_cycles, st.instructions, uint64_t{st.stack_high_water},
          uint64_t{st.max_nesting}, st.unclaimed_accesses, st.skipped_passes})
        w.u64(v);
    w.u64(st.unmodelled.size());
    for (const UnmodelledStat& u : st.unmodelled) {
        w.u32(u.pc);
        w.raw(&u.access.access, sizeof u.access.access);
        w.bytes(u.access.reg);
        w.bytes(u.access.why);
        w.u64(u.count);
    }
    w.u64(st.handlers.size());
    for (const HandlerStats& h : st.handlers) {
        w.u32(h.exception);
        w.bytes(h.name);
        w.u64(h.entries);
        w.u64(h.max_cycles);
    }
    w.u32(s.initial_sp);
}

RunState get_run(board::StateReader& r) {
    RunState s;
    s.clock = Clock::get(r);
    AttentionState& a = s.attention;
    a.interrupts = r.flag();
    a.stack_pointer = r.flag();
    a.sleep_on_exit = r.flag();
    get(r, a.fault);
    if (r.flag()) a.trap = get_trap(r);
    a.lowest_sp = r.u32();
    s.sleep.asleep = r.flag();
    s.sleep.event = r.flag();
    s.sleep.on_wfe = r.flag();
    s.exceptions.entered.resize(r.count(8));
    for (Cycle& e : s.exceptions.entered)
        e = r.u64();
    s.exceptions.hard_fault_reason = get_trap(r);
    RunStats& st = s.stats;
    st.cycles = r.u64();
    st.asleep_cycles = r.u64();
    st.instructions = r.u64();
    st.stack_high_water = uint32_t(r.at_most(UINT32_MAX));
    st.max_nesting = unsigned(r.at_most(UINT32_MAX));
    st.unclaimed_accesses = r.u64();
    st.skipped_passes = r.u64();
    st.unmodelled.resize(r.count(4 + sizeof(board::BusAccess)));
    for (UnmodelledStat& u : st.unmodelled) {
        u.pc = r.u32();
        r.raw(&u.access.access, sizeof u.access.access);
        u.access.reg = r.bytes();
        u.access.why = r.bytes();
        u.count = r.u64();
    }
    st.handlers.resize(r.count(28));
    for (HandlerStats& h : st.handlers) {
        h.exception = r.u32();
        h.name = r.bytes();
        h.entries = r.u64();
        h.max_cycles = r.u64();
    }
    s.initial_sp = r.u32();
    return s;
}

} // namespace

std::string Emulator::encode(const MachineState& s) const {
    board::StateWriter w;
    w.raw(MAGIC, sizeof MAGIC);
    w.u32(STATE_FORMAT);
    w.raw(s.image.data(), s.image.size());
    std::array<uint32_t, CPU_REGISTER_COUNT> regs = s.registers;
    if (s.cpu)
        for (size_t i = 0; i < CPU_REGISTER_COUNT; ++i)
            check(uc_context_reg_read(s.cpu.get(), CPU_REGISTERS[i], &regs[i]),
                  "reading a saved register");
    for (const uint32_t v : regs)
        w.u32(v);
    w.raw(s.sram.data(), s.sram.size());
    put(w, s.run);
    board::Board::encode(*s.board, w);
    // The digest of everything before it: a file changed anywhere is refused.
    const Sha256 check = sha256(w.str());
    w.raw(check.data(), check.size());
    return w.take();
}

std::shared_ptr<const MachineState> Emulator::decode(std::string_view bytes) const {
    if (bytes.size() < sizeof MAGIC + 4 ||
        bytes.substr(0, sizeof MAGIC) != std::string_view(MAGIC, sizeof MAGIC))
        throw board::StateError("not a keldra-sim state file");
    board::StateReader head(bytes.substr(sizeof MAGIC));
    if (const uint32_t format = head.u32(); format != STATE_FORMAT)
        throw board::StateError("state format " + std::to_string(format) + ", not " +
                                std::to_string(STATE_FORMAT));
    Sha256 check{};
    if (bytes.size() < sizeof MAGIC + 4 + check.size() * 2)
        throw board::StateError("it ends early");
    const std::string_view body = bytes.substr(0, bytes.size() - check.size());
    std::copy(bytes.end() - std::ptrdiff_t(check.size()), bytes.end(), check.begin());
    if (sha256(body) != check) throw board::StateError("it is truncated or corrupt");
    board::StateReader r(body.substr(sizeof MAGIC + 4));
    auto s = std::make_shared<MachineState>();
    r.raw(s->image.data(), s->image.size());
    if (s->image != core_->image_)
        throw std::invalid_argument("the state belongs to another image (SHA-256 " + hex(s->image) +
                                    ")");
    for (uint32_t& v : s->registers)
        v = r.u32();
    r.raw(s->sram.data(), s->sram.size());
    s->run = get_run(r);
    s->board = board::Board::decode(r);
    if (r.left() != 0) throw board::StateError("it has bytes past its end");
    return s;
}

namespace {
void on_observed_block(uc_engine*, uint64_t addr, uint32_t, void* observer) {
    static_cast<Observer*>(observer)->block(static_cast<uint32_t>(addr));
}
} // namespace

void Emulator::observe(Observer* observer) {
    Core& c = *core_;
    if (c.observer_hook_) {
        c.engine_.remove_hook(c.observer_hook_);
        c.observer_hook_ = 0;
    }
    c.events_.observer = observer;
    if (observer)
        c.observer_hook_ =
            c.engine_.add_block_hook(reinterpret_cast<void*>(on_observed_block), observer,
                                     mspm0::FLASH_BASE, mspm0::FLASH_BASE + mspm0::FLASH_SIZE - 1);
}

uint32_t Emulator::core_register(unsigned n) const {
    if (n > 13) throw std::out_of_range("core register R" + std::to_string(n) + " asked for");
    return core_->engine_.reg(n == 13 ? UC_ARM_REG_SP : UC_ARM_REG_R0 + static_cast<int>(n));
}

// The clock's fields in a fixed order (check_at is not state: a restore looks
// at once).
void Clock::put(board::StateWriter& w) const {
    for (const uint64_t v :
         {cycles_, insn_start_, until_, instructions_, skipped_passes_, asleep_cycles_})
        w.u64(v);
    for (const uint32_t v : {cycle_length_, expect_next_, insn_pc_, previous_pc_})
        w.u32(v);
    w.u8(taken_extra_);
}

Clock Clock::get(board::StateReader& r) {
    Clock c;
    for (uint64_t* v : {&c.cycles_, &c.insn_start_, &c.until_, &c.instructions_, &c.skipped_passes_,
                        &c.asleep_cycles_})
        *v = r.u64();
    for (uint32_t* v : {&c.cycle_length_, &c.expect_next_, &c.insn_pc_, &c.previous_pc_})
        *v = r.u32();
    if (c.cycle_length_ == 0) throw board::StateError("a clock of no cycles");
    c.taken_extra_ = r.u8();
    return c;
}

} // namespace keldra::emulator
