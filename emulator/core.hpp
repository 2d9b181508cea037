// Internals of the emulator: the Unicorn engine, its hooks, the exception
// model and the clock. Not part of the library's interface.
#pragma once

#include "cycle_model.hpp"
#include "emulator.hpp"
#include "exception_state.hpp"
#include "mspm0c110x_regs.h"

#include <unicorn/unicorn.h>

#include <array>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace keldra::emulator {

// First instruction fetch address that is an exception return (0xFFFFFFF0 up).
inline constexpr uint32_t EXC_RETURN_FETCH = 0xFFFFFFF0u;
inline constexpr uint32_t EXC_RETURN_HANDLER = 0xFFFFFFF1u;
inline constexpr uint32_t EXC_RETURN_THREAD_MSP = 0xFFFFFFF9u;

// "0x" and `digits` hex digits, for fault messages.
std::string hex(uint32_t value, int digits = 8);

// Owns the Unicorn engine: closed however the core's construction or life ends.
class EngineHandle {
  public:
    EngineHandle() = default;
    ~EngineHandle() { reset(nullptr); }
    EngineHandle(const EngineHandle&) = delete;
    EngineHandle& operator=(const EngineHandle&) = delete;
    void reset(uc_engine* engine) {
        if (engine_) uc_close(engine_);
        engine_ = engine;
    }
    operator uc_engine*() const { return engine_; }

  private:
    uc_engine* engine_ = nullptr;
};

class Core {
  public:
    Core(board::Board& board, const ElfImage& image, Options options);
    ~Core();

    Outcome run_until(Cycle t);

    board::Board& board_;
    RunStats stats_;
    std::optional<Fault> fault_;
    bool asleep_ = false;
    uint32_t initial_sp_ = 0;

    uint32_t reg(int id) const;
    void set_reg(int id, uint32_t value);
    static constexpr int MAX_REG_BATCH = 9;
    void read_regs(const int* ids, uint32_t* values, int count) const;
    void write_regs(const int* ids, const uint32_t* values, int count);
    // Register writes gathered for one batch.
    struct RegWrites {
        int ids[MAX_REG_BATCH] = {};
        uint32_t values[MAX_REG_BATCH] = {};
        int count = 0;
        void add(int id, uint32_t value) {
            ids[count] = id;
            values[count++] = value;
        }
    };
    void write_regs(const RegWrites& w) { write_regs(w.ids, w.values, w.count); }
    // SRAM from the host side: through its host memory while no code has run
    // from SRAM (nothing translated there to invalidate), else through Unicorn.
    bool read_sram(uint32_t addr, void* out, size_t bytes) const;
    void write_sram(uint32_t addr, const void* in, size_t bytes);
    uint32_t read_word(uint32_t addr) const;

  private:
    friend class DebugTarget;
    class DebugTarget* debug_ = nullptr; // while a debugger is attached (debug.hpp)

    // A translated block as the block hook sees it: its instructions, the
    // cycles before each, and which ones have a code hook of their own.
    struct BlockInsn {
        uint32_t addr;
        uint32_t before; // CPU cycles of the block's instructions before this one
        bool hooked;
        uint16_t run_end; // index of the next hooked instruction after this one, or n
    };
    struct BlockInfo {
        uint32_t start = 0, size = 0;
        bool any_unhooked = false;
        std::vector<BlockInsn> insns; // plus one past the end: addr = end, before = total
        // for a block with no hooked instruction at all, charged in one go
        // (by the block hook's fast path unless it is a delay loop)
        bool all_unhooked = false, fast = false;
        uint8_t last_taken_extra = 0;
        uint32_t n = 0, total = 0, last_before = 0, last_addr = 0, second_last_addr = 0, end = 0;
        Cycle total_scaled = 0, last_before_scaled = 0; // at the current cycle length
        // a delay loop: the counting register, its step, and whether it
        // loops while the count stays above the step (BHI) or is not it (BNE)
        int count_reg = -1;
        uint32_t count_step = 0;
        bool count_hi = false;
    };

    // setup (core.cpp)
    void open_engine();
    void map_memory();
    void add_hooks();
    void program(const ElfImage& image);
    void find_loops(const std::vector<uint8_t>& flash, size_t code_end);
    void charge_per_instruction();
    void reset();
    std::optional<std::string> vector_table_problem() const;

    // hooks (hooks.cpp)
    static void on_code(uc_engine*, uint64_t addr, uint32_t size, void* self);
    static void on_block(uc_engine*, uint64_t addr, uint32_t size, void* self);
    [[gnu::noinline]] void enter_block(uint32_t addr, uint32_t size);
    void step(uint32_t addr, const InsnTiming& t, unsigned k);
    void wait_in_hook(uint32_t next);
    bool hooked(uint32_t addr) const { return addr >= mspm0::FLASH_SIZE || !in_loop_[addr >> 1]; }
    BlockInfo* block_info(uint32_t addr, uint32_t size);
    void find_delay_loop(BlockInfo& b) const;
    Cycle skip_delay_passes(const BlockInfo& b, Cycle now);
    bool charge_whole(const BlockInfo& b, Cycle now);
    void set_cycle_length(uint32_t length);
    Cycle block_start(uint32_t addr) const;
    void restart_hooked_at(uint32_t addr, unsigned j);
    void drop_temp_hook();
    static void on_interrupt(uc_engine*, uint32_t intno, void* self);
    static bool on_invalid_insn(uc_engine*, void* self);
    static bool on_invalid_mem(uc_engine*, uc_mem_type type, uint64_t addr, int size, int64_t value,
                               void* self);
    static uint64_t on_mmio_read(uc_engine*, uint64_t off, unsigned size, void* base);
    static void on_mmio_write(uc_engine*, uint64_t off, unsigned size, uint64_t value, void* base);
    bool boundary(uint32_t addr, InsnTiming timing);
    // Runs board work from a Unicorn callback: an exception must not unwind
    // through Unicorn's C frames, so it ends the run as a fault instead.
    template <class F> void guarded(F&& work) noexcept {
        try {
            work();
        } catch (const std::exception& e) {
            stop_with_fault("board", insn_pc_, std::string("board model: ") + e.what());
        }
    }
    InsnTiming timing_outside_flash(uint32_t addr);
    void sync_board();
    void update_check_at();
    void request_stop();
    void sample_sp();

    // exception model (exceptions.cpp); the exception state itself is the
    // board's (board::ExceptionState), shared with the native runner
    board::ExceptionState& exceptions();
    const board::ExceptionState& exceptions() const;
    void sync_primask();
    bool take_pending_interrupt(uint32_t return_addr);
    void take_svc();
    void enter_exception(unsigned exception, uint32_t return_addr);
    void dispatch(unsigned exception, uint32_t return_addr, Cycle entered, RegWrites writes);
    void exception_return(uint32_t fetch_addr);
    // An exception return's frame as read from SRAM, and the registers it restores.
    struct Unstacking {
        uint32_t frame_addr = 0;
        uint32_t frame[8] = {};
        RegWrites regs; // r0-r3, r12, lr, xPSR, SP, PC
    };
    bool unstack(uint32_t exc_return, Unstacking& u);
    void restack(unsigned exception, Unstacking& u);
    void escalate(const std::string& cause, uint32_t pc);
    std::string describe(unsigned exception) const;
    void stop_with_fault(std::string cause, uint32_t pc, std::string message);
    void unmodelled_access(const board::Unmodelled& u); // the board's report of one
    HandlerStats& handler_stats(unsigned exception);

    // run loop (run.cpp)
    bool sleep_until_wake();
    void sleep_on_exit(Unstacking& u);
    void after_emu_start(uc_err err);

    struct MmioRegion {
        Core* core;
        uint32_t base;
    };

    Options options_;
    EngineHandle uc_;
    std::vector<uint8_t> sram_; // SRAM's host memory (uc_mem_map_ptr)
    bool code_in_sram_ = false; // an instruction was fetched from SRAM
    std::array<MmioRegion, 2> mmio_{};
    std::vector<InsnTiming> flash_timing_;

    // per-block charging: halfwords of flash inside a tight loop that runs
    // without a code hook, the blocks seen there, the one running now, and
    // the temporary code hook that bounds a block by a board event
    std::vector<bool> in_loop_;
    std::vector<std::pair<uint32_t, uint32_t>> loops_; // [start, end) addresses
    // per loop, from where a translated block can run into it: the block hook
    // is needed only for blocks that start there
    std::vector<uint32_t> loop_entries_;
    std::vector<BlockInfo*> block_at_; // per halfword of flash, the block starting there
    std::vector<std::unique_ptr<BlockInfo>> blocks_;
    const BlockInfo* blk_ = nullptr;
    uint32_t charged_end_ = 0;         // instructions of blk_ below this address are charged
    std::vector<uc_hook> clock_hooks_; // the code hooks and the block hook
    uc_hook temp_hook_ = 0;
    bool temp_active_ = false;
    uint32_t temp_addr_ = 0;
    std::array<uint32_t, mspm0::VECTOR_COUNT> vectors_{};
    std::optional<uint32_t> default_handler_;
    std::vector<std::string> handler_names_;

    // clock: cycles_ counts reference cycles (24 MHz) since reset
    Cycle cycles_ = 0;
    Cycle insn_start_ = 0;
    Cycle check_at_ = 0; // the hook's fast path runs while cycles_ < check_at_
    Cycle until_ = 0;
    uint32_t cycle_length_ = 1;
    uint32_t expect_next_ = 0;
    uint8_t taken_extra_ = 0;
    uint32_t insn_pc_ = 0; // the instruction at the current boundary
    uint32_t last_pc_ = 0; // the one before it

    // what the slow path has to look at
    bool irq_check_ = true;
    bool sp_check_ = false;
    bool sleep_on_exit_pending_ = false;
    std::optional<uint32_t> unstacked_pc_; // while asleep with a return's registers unwritten
    bool stop_requested_ = false;
    std::optional<std::string> hard_fault_cause_; // raised in a hook, vectored by the run loop
    std::string hard_fault_reason_;               // what the last HardFault was taken for
    bool wfe_ = false;

    std::vector<Cycle> entered_; // entry cycle of each active exception, innermost last
    uint32_t lowest_sp_ = 0;
};

} // namespace keldra::emulator
