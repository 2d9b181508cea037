// SPDX-License-Identifier: MIT
// The Unicorn engine as the core uses it: a Cortex-M0 with flash, SRAM, the
// board's bus and the EXC_RETURN page mapped, its registers and its memory
// seen from the host, and its hooks. Not part of the library's interface.
#pragma once

#include "elf_image.hpp"
#include "mspm0c110x_regs.h"

#include <unicorn/unicorn.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace keldra::emulator {

// The page that EXC_RETURN values are fetched from. Unicorn's translator
// treats `bx lr` with 0xFFFFFFF9 as an ordinary branch, so the engine maps it
// up to the top of the address space.
inline constexpr uint32_t EXC_RETURN_PAGE = 0xFFFFFC00u;
inline constexpr uint32_t EXC_RETURN_PAGE_SIZE = 0x400u;
static_assert(uint64_t{EXC_RETURN_PAGE} + EXC_RETURN_PAGE_SIZE == uint64_t{1} << 32);
// First instruction fetch address that is an exception return (0xFFFFFFF0 up).
inline constexpr uint32_t EXC_RETURN_FETCH = 0xFFFFFFF0u;
inline constexpr uint32_t EXC_RETURN_HANDLER = 0xFFFFFFF1u;
inline constexpr uint32_t EXC_RETURN_THREAD_MSP = 0xFFFFFFF9u;

// "0x" and `digits` hex digits, for fault messages.
std::string hex(uint32_t value, int digits = 8);

inline bool in_flash(uint32_t addr) { return addr - mspm0::FLASH_BASE < mspm0::FLASH_SIZE; }

// Throws std::runtime_error naming `what` when `err` is not UC_ERR_OK.
void check(uc_err err, const char* what);

// Register writes gathered for one batch (at most an unstacking's nine).
struct RegWrites {
    static constexpr int MAX = 9;
    int ids[MAX] = {};
    uint32_t values[MAX] = {};
    int count = 0;
    void add(int id, uint32_t value) {
        ids[count] = id;
        values[count++] = value;
    }
};

class Engine {
  public:
    // What the board's bus calls back with, per mapped region.
    using BusRead = uint64_t (*)(uc_engine*, uint64_t off, unsigned size, void* region);
    using BusWrite = void (*)(uc_engine*, uint64_t off, unsigned size, uint64_t value,
                              void* region);

    // A Cortex-M0 with its memory mapped; the peripheral region and the SCS
    // go to `read` and `write`, with `regions[i]` as the callbacks' last argument.
    Engine(BusRead read, BusWrite write, void* const regions[2]);
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    operator uc_engine*() const { return uc_; }

    // Programs the image's segments into flash (erased flash reads as ones).
    // Throws ImageError for a segment outside flash.
    struct FlashImage {
        std::vector<uint8_t> bytes;
        size_t code_end; // the end of the last segment, from the start of flash
    };
    FlashImage program(const ElfImage& image);

    uint32_t reg(int id) const;
    void set_reg(int id, uint32_t value);
    void read_regs(const int* ids, uint32_t* values, int count) const;
    void write_regs(const int* ids, const uint32_t* values, int count);
    void write_regs(const RegWrites& w) { write_regs(w.ids, w.values, w.count); }

    // SRAM from the host side: through its host memory while no code has run
    // from SRAM (nothing translated there to invalidate), else through Unicorn.
    bool read_sram(uint32_t addr, void* out, size_t bytes) const;
    void write_sram(uint32_t addr, const void* in, size_t bytes);
    void code_runs_from_sram() { code_in_sram_ = true; }
    uint32_t read_word(uint32_t addr) const; // throws std::out_of_range where nothing is
    uint16_t read_half(uint32_t addr) const; // 0 where nothing is

    // A code hook on [begin, end] (all addresses when begin > end).
    uc_hook add_code_hook(void* callback, void* user, uint64_t begin, uint64_t end);
    uc_hook add_block_hook(void* callback, void* user, uint64_t begin, uint64_t end);
    void add_hook(int type, void* callback, void* user, const char* what);
    void remove_hook(uc_hook hook) { uc_hook_del(uc_, hook); }
    void forget_translations(uint64_t begin, uint64_t end) { uc_ctl_remove_cache(uc_, begin, end); }

  private:
    uc_engine* uc_ = nullptr;
    std::vector<uint8_t> sram_; // SRAM's host memory (uc_mem_map_ptr)
    bool code_in_sram_ = false; // an instruction was fetched from SRAM
};

} // namespace keldra::emulator
