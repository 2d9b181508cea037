// Engine set-up: CPU model, memory map, hooks, programming and reset.
#include "core.hpp"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace keldra::emulator {
namespace {

// The page that EXC_RETURN values are fetched from. Unicorn's translator
// treats `bx lr` with 0xFFFFFFF9 as an ordinary branch, so the page is mapped
// and filled with BKPT; the code hook performs the return before any of them
// executes.
constexpr uint32_t EXC_RETURN_PAGE = 0xFFFFFC00u;
constexpr uint32_t EXC_RETURN_PAGE_SIZE = 0x400u;
constexpr uint16_t BKPT = 0xBE00u;

void check(uc_err err, const char* what) {
    if (err != UC_ERR_OK) throw std::runtime_error(std::string(what) + ": " + uc_strerror(err));
}

bool in_flash(uint32_t addr) { return addr - mspm0::FLASH_BASE < mspm0::FLASH_SIZE; }

} // namespace

Core::Core(board::Board& board, const ElfImage& image, Options options)
    : board_(board), options_(options) {
    board_.on_unmodelled = [this](const board::Unmodelled& u) { unmodelled_access(u); };
    open_engine();
    map_memory();
    program(image);
    add_hooks();
    default_handler_ = image.symbol("Default_Handler");
    if (default_handler_) *default_handler_ &= ~1u;
    handler_names_.resize(mspm0::VECTOR_COUNT);
    for (unsigned e = 0; e < mspm0::VECTOR_COUNT; ++e) {
        const std::string fn = vectors_[e] ? image.function_at(vectors_[e]) : "";
        handler_names_[e] = fn.empty() ? exception_name(e) : fn;
    }
    reset();
}

Core::~Core() = default;

void Core::open_engine() {
    // The Cortex-M0 model must be chosen before anything else touches the
    // engine, and only works in plain Thumb mode: with UC_MODE_MCLASS Unicorn
    // 2.0.1 silently runs an ARMv8-M core that accepts Thumb-2.
    uc_engine* engine = nullptr;
    check(uc_open(UC_ARCH_ARM, UC_MODE_THUMB, &engine), "uc_open");
    uc_.reset(engine);
    check(uc_ctl_set_cpu_model(uc_, UC_CPU_ARM_CORTEX_M0), "selecting the Cortex-M0 model");
    int model = -1;
    check(uc_ctl_get_cpu_model(uc_, &model), "reading the CPU model");
    if (model != UC_CPU_ARM_CORTEX_M0)
        throw std::runtime_error("Unicorn did not select the Cortex-M0 model");
}

void Core::map_memory() {
    using namespace mspm0;
    check(uc_mem_map(uc_, FLASH_BASE, FLASH_SIZE, UC_PROT_READ | UC_PROT_EXEC), "mapping flash");
    sram_.assign(SRAM_SIZE, 0);
    check(uc_mem_map_ptr(uc_, SRAM_BASE, SRAM_SIZE, UC_PROT_ALL, sram_.data()), "mapping SRAM");
    // The peripheral region and the SCS both go to the one board model.
    mmio_ = {MmioRegion{this, PERIPH_BASE}, MmioRegion{this, SCS_BASE}};
    const std::array<uint32_t, std::tuple_size_v<decltype(mmio_)>> sizes{PERIPH_SIZE, SCS_SIZE};
    for (size_t i = 0; i < sizes.size(); ++i) {
        check(uc_mmio_map(uc_, mmio_[i].base, sizes[i], on_mmio_read, &mmio_[i], on_mmio_write,
                          &mmio_[i]),
              "mapping the board");
    }
    check(uc_mem_map(uc_, EXC_RETURN_PAGE, EXC_RETURN_PAGE_SIZE, UC_PROT_READ | UC_PROT_EXEC),
          "mapping the EXC_RETURN page");
    std::vector<uint16_t> fill(EXC_RETURN_PAGE_SIZE / 2, BKPT);
    check(uc_mem_write(uc_, EXC_RETURN_PAGE, fill.data(), EXC_RETURN_PAGE_SIZE),
          "filling the EXC_RETURN page");
}

void Core::add_hooks() {
    uc_hook h = 0;
    const auto code_hook = [&](uint64_t begin, uint64_t end) {
        check(
            uc_hook_add(uc_, &h, UC_HOOK_CODE, reinterpret_cast<void*>(on_code), this, begin, end),
            "adding the code hook");
        clock_hooks_.push_back(h);
    };
    if (options_.charging == Charging::PerInstruction || loops_.empty()) {
        code_hook(1, 0); // every instruction
    } else {
        // Every address but the loops; each range costs each hooked
        // instruction a check in Unicorn, hence few loops.
        uint64_t from = 0;
        for (const auto& [start, end] : loops_) {
            if (start > from) code_hook(from, start - 1);
            from = end;
        }
        code_hook(from, 0xFFFFFFFFu);
        for (size_t i = 0; i < loops_.size(); ++i) {
            check(uc_hook_add(uc_, &h, UC_HOOK_BLOCK, reinterpret_cast<void*>(on_block), this,
                              loop_entries_[i], loops_[i].second - 1),
                  "adding the block hook");
            clock_hooks_.push_back(h);
        }
    }
    check(uc_hook_add(uc_, &h, UC_HOOK_INTR, reinterpret_cast<void*>(on_interrupt), this, 1, 0),
          "adding the interrupt hook");
    check(uc_hook_add(uc_, &h, UC_HOOK_INSN_INVALID, reinterpret_cast<void*>(on_invalid_insn), this,
                      1, 0),
          "adding the invalid-instruction hook");
    check(uc_hook_add(uc_, &h, UC_HOOK_MEM_INVALID, reinterpret_cast<void*>(on_invalid_mem), this,
                      1, 0),
          "adding the invalid-memory hook");
}

// From now on a code hook on every instruction, as with Charging::PerInstruction:
// a debugger's steps and breakpoints then stop between instructions a block
// would have charged at once. Only between runs of the engine.
void Core::charge_per_instruction() {
    if (options_.charging == Charging::PerInstruction) return;
    options_.charging = Charging::PerInstruction;
    if (temp_active_) drop_temp_hook();
    for (const uc_hook h : clock_hooks_)
        uc_hook_del(uc_, h);
    clock_hooks_.clear();
    uc_hook h = 0;
    check(uc_hook_add(uc_, &h, UC_HOOK_CODE, reinterpret_cast<void*>(on_code), this, 1, 0),
          "adding the code hook");
    clock_hooks_.push_back(h);
    // Only translations that overlap a loop lack the hook (a whole flush costs
    // Unicorn 2.0.1 a reset of its code buffer).
    for (const auto& [start, end] : loops_)
        uc_ctl_remove_cache(uc_, start, end);
    in_loop_.clear();
    loops_.clear();
    loop_entries_.clear();
    blk_ = nullptr;
}

void Core::program(const ElfImage& image) {
    std::vector<uint8_t> flash(mspm0::FLASH_SIZE, 0xFF); // erased flash reads as ones
    size_t code_end = 0;
    for (const Segment& seg : image.segments()) {
        const uint64_t end = uint64_t{seg.load_addr} + seg.bytes.size();
        if (!in_flash(seg.load_addr) || end > mspm0::FLASH_BASE + mspm0::FLASH_SIZE) {
            throw ImageError(image.path() + ": segment at " + hex(seg.load_addr) + " (" +
                             std::to_string(seg.bytes.size()) + " bytes) is outside flash");
        }
        std::memcpy(&flash[seg.load_addr - mspm0::FLASH_BASE], seg.bytes.data(), seg.bytes.size());
        code_end = std::max<size_t>(code_end, end - mspm0::FLASH_BASE);
    }
    check(uc_mem_write(uc_, mspm0::FLASH_BASE, flash.data(), flash.size()), "programming flash");
    std::memcpy(vectors_.data(), flash.data(), sizeof vectors_);

    // Flash never changes while running, so every halfword is decoded once.
    flash_timing_.resize(flash.size() / 2);
    for (size_t i = 0; i < flash_timing_.size(); ++i) {
        const auto half = [&](size_t k) -> uint16_t {
            return k < flash_timing_.size() ? uint16_t(flash[2 * k] | flash[2 * k + 1] << 8) : 0;
        };
        flash_timing_[i] = decode_timing(half(i), half(i + 1));
    }
    if (options_.charging == Charging::PerBlock) find_loops(flash, code_end);
}

// Tight loops whose every instruction is bulk-chargeable (and is not right
// after one that is not): the block hook alone charges them. A loop is a
// backward B or B<cond> whose target lies in the same run of such halfwords.
void Core::find_loops(const std::vector<uint8_t>& flash, size_t code_end) {
    constexpr size_t MAX_LOOPS = 4;
    const size_t halves = code_end / 2;
    const auto half = [&](size_t k) -> uint16_t {
        return k < flash.size() / 2 ? uint16_t(flash[2 * k] | flash[2 * k + 1] << 8) : 0;
    };
    std::vector<bool> plain(halves);
    for (size_t i = 0; i < halves; ++i)
        plain[i] = bulk_chargeable(half(i), half(i + 1), static_cast<uint32_t>(2 * i));
    std::vector<bool> quiet = plain; // and its boundary needs no look either
    for (size_t i = 0; i < halves; ++i) {
        const size_t next = i + flash_timing_[i].size / 2;
        if (!plain[i] && next < halves) quiet[next] = false;
    }
    in_loop_.assign(flash_timing_.size(), false);
    for (size_t i = 0; i < halves && loops_.size() < MAX_LOOPS; ++i) {
        const auto addr = static_cast<uint32_t>(2 * i);
        const BranchTarget b = direct_branch(half(i), addr);
        if (!quiet[i] || !b.is_branch || b.target > addr || (b.target & 1u)) continue;
        bool all_quiet = true;
        for (size_t k = b.target / 2; k <= i && all_quiet; ++k)
            all_quiet = quiet[k] && !in_loop_[k];
        if (!all_quiet) continue;
        loops_.emplace_back(b.target, addr + 2);
        for (size_t k = b.target / 2; k <= i; ++k)
            in_loop_[k] = true;
    }
    std::sort(loops_.begin(), loops_.end());
    block_at_.assign(flash_timing_.size(), nullptr);
    // A translated block ends at a branch, so one that reaches a loop starts
    // after the last halfword before it that could be one: a branch, BX or
    // BLX, POP {..., pc}, or either half of a BL (its second half may read as
    // a B<cond>). Stopping later than need be only costs block hooks.
    loop_entries_.clear();
    for (const auto& loop : loops_) {
        uint32_t entry = loop.first;
        for (; entry >= 2; entry -= 2) {
            const uint32_t a = entry - 2;
            const uint16_t hw = half(a / 2);
            const bool bl = (hw & 0xF800u) == 0xF000u && (half(a / 2 + 1) & 0xD000u) == 0xD000u;
            if (bl || direct_branch(hw, a).is_branch || (hw & 0xFF00u) == 0x4700u ||
                (hw & 0xFF00u) == 0xBD00u)
                break;
        }
        loop_entries_.push_back(entry);
    }
}

std::optional<std::string> Core::vector_table_problem() const {
    const uint32_t sp = vectors_[0];
    if (sp <= mspm0::SRAM_BASE || sp > mspm0::SRAM_BASE + mspm0::SRAM_SIZE || (sp & 3u))
        return "initial stack pointer " + hex(sp) + " is not a word in SRAM";
    for (unsigned e = 1; e < vectors_.size(); ++e) {
        const uint32_t v = vectors_[e];
        if (v == 0 && e != 1) continue; // unused entry
        if (!(v & 1u) || !in_flash(v & ~1u))
            return "vector " + std::to_string(e) + " (" + exception_name(e) + ") = " + hex(v) +
                   " is not a Thumb address in flash";
    }
    return std::nullopt;
}

void Core::reset() {
    if (auto problem = vector_table_problem()) {
        fault_ = Fault{"invalid-vector-table", 0, "cannot start: " + *problem};
        return;
    }
    initial_sp_ = lowest_sp_ = vectors_[0];
    for (int r = UC_ARM_REG_R0; r <= UC_ARM_REG_R12; ++r)
        set_reg(r, 0);
    set_reg(UC_ARM_REG_PRIMASK, 0);
    set_reg(UC_ARM_REG_XPSR, 1u << 24); // Thumb state
    set_reg(UC_ARM_REG_SP, initial_sp_);
    set_reg(UC_ARM_REG_LR, 0xFFFFFFFFu);
    set_reg(UC_ARM_REG_PC, vectors_[1]);
    expect_next_ = vectors_[1] & ~1u;
    set_cycle_length(board_.cpu_cycle_length());
}

void Core::set_cycle_length(uint32_t length) {
    if (length == cycle_length_) return;
    cycle_length_ = length;
    for (const auto& b : blocks_) {
        b->total_scaled = Cycle{b->total} * length;
        b->last_before_scaled = Cycle{b->last_before} * length;
    }
}

uint32_t Core::reg(int id) const {
    uint32_t v = 0;
    uc_reg_read(uc_, id, &v);
    return v;
}

void Core::set_reg(int id, uint32_t value) { uc_reg_write(uc_, id, &value); }

// Batches of at most MAX_REG_BATCH registers (the larger an unstacking's nine).
void Core::read_regs(const int* ids, uint32_t* values, int count) const {
    void* ptrs[MAX_REG_BATCH];
    count = std::min(count, MAX_REG_BATCH);
    for (int i = 0; i < count; ++i)
        ptrs[i] = &values[i];
    uc_reg_read_batch(uc_, const_cast<int*>(ids), ptrs, count);
}

void Core::write_regs(const int* ids, const uint32_t* values, int count) {
    void* ptrs[MAX_REG_BATCH];
    count = std::min(count, MAX_REG_BATCH);
    for (int i = 0; i < count; ++i)
        ptrs[i] = const_cast<uint32_t*>(&values[i]);
    uc_reg_write_batch(uc_, const_cast<int*>(ids), ptrs, count);
}

bool Core::read_sram(uint32_t addr, void* out, size_t bytes) const {
    if (code_in_sram_) return uc_mem_read(uc_, addr, out, bytes) == UC_ERR_OK;
    std::memcpy(out, &sram_[addr - mspm0::SRAM_BASE], bytes);
    return true;
}

void Core::write_sram(uint32_t addr, const void* in, size_t bytes) {
    if (code_in_sram_)
        uc_mem_write(uc_, addr, in, bytes);
    else
        std::memcpy(&sram_[addr - mspm0::SRAM_BASE], in, bytes);
}

uint32_t Core::read_word(uint32_t addr) const {
    uint32_t v = 0;
    if (uc_mem_read(uc_, addr, &v, 4) != UC_ERR_OK)
        throw std::out_of_range("no memory at the address read");
    return v;
}

// ---- the public face ----------------------------------------------------------------

Emulator::Emulator(board::Board& board, const ElfImage& image, Options options)
    : core_(std::make_unique<Core>(board, image, options)) {}
Emulator::~Emulator() = default;
Outcome Emulator::run_until(Cycle t) { return core_->run_until(t); }
Cycle Emulator::now() const { return core_->stats_.cycles; }
bool Emulator::asleep() const { return core_->asleep_; }
const std::optional<Fault>& Emulator::fault() const { return core_->fault_; }
RunStats Emulator::stats() const { return core_->stats_; }
uint32_t Emulator::initial_sp() const { return core_->initial_sp_; }
uint32_t Emulator::read_word(uint32_t addr) const { return core_->read_word(addr); }

std::string hex(uint32_t value, int digits) {
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string out;
    for (int shift = 28; shift >= 0; shift -= 4)
        if (shift < 4 * digits || value >> shift) out += DIGITS[(value >> shift) & 0xFu];
    if (out.empty()) out = "0";
    return "0x" + out;
}

std::string exception_name(unsigned exception) {
    namespace exc = mspm0::exc;
    switch (exception) {
    case exc::RESET:
        return "Reset";
    case exc::NMI:
        return "NMI";
    case exc::HARD_FAULT:
        return "HardFault";
    case exc::SVCALL:
        return "SVCall";
    case exc::PENDSV:
        return "PendSV";
    case exc::SYSTICK:
        return "SysTick";
    default:
        if (exception >= mspm0::irq::EXCEPTION_OFFSET)
            return "IRQ " + std::to_string(exception - mspm0::irq::EXCEPTION_OFFSET);
        return "exception " + std::to_string(exception);
    }
}

} // namespace keldra::emulator
