// SPDX-License-Identifier: MIT
// The debugger's memory access at the edges of what holds memory: a read
// stops at the first byte nothing holds, a write that reaches such a byte
// changes nothing, and a write to flash is what the core then runs.
#include "support/emulated_board.hpp"

#include "debug.hpp"
#include "mspm0c110x_regs.h"

#include <string>

namespace keldra::systest {
namespace {

using mspm0::FLASH_SIZE;
using mspm0::SRAM_BASE;
using mspm0::SRAM_SIZE;
constexpr uint32_t SRAM_END = SRAM_BASE + SRAM_SIZE;

struct Debugged {
    Debugged() : target(b.emu, b.board) {}
    EmulatedBoard b{test_image("timing")};
    emulator::DebugTarget target;
};

TEST(DebugMemory, ReadsStopAtTheFirstByteNothingHolds) {
    const struct {
        uint32_t addr, len, got;
    } cases[] = {
        {FLASH_SIZE - 4, 8, 4}, // flash, then nothing
        {SRAM_END - 2, 4, 2},   // SRAM, then nothing
        {SRAM_BASE - 2, 4, 0},  // nothing, then SRAM
        {SRAM_BASE, SRAM_SIZE, SRAM_SIZE},
        // The top of the address space: the emulator's EXC_RETURN page, which the
        // chip does not have, and no wrap to flash.
        {0xFFFFFFFC, 8, 0},
    };
    Debugged d;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.addr);
        const std::string got = d.target.read_memory(c.addr, c.len);
        ASSERT_EQ(got.size(), c.got);
        if (c.addr - SRAM_BASE < SRAM_SIZE || c.addr < FLASH_SIZE) {
            for (uint32_t i = 0; i + 4 <= got.size(); i += 4) {
                uint32_t word = 0;
                for (int k = 3; k >= 0; --k)
                    word = word << 8 | static_cast<uint8_t>(got[i + k]);
                EXPECT_EQ(word, d.b.emu.read_word(c.addr + i));
            }
        }
    }
}

TEST(DebugMemory, AWriteIsAllOrNothing) {
    const struct {
        uint32_t addr, len;
        bool ok;
    } cases[] = {
        {FLASH_SIZE - 2, 4, false}, // flash, then nothing
        {SRAM_END - 2, 4, false},   // SRAM, then nothing
        {SRAM_BASE - 1, 2, false},  // nothing, then SRAM
        {0xFFFFFFF0, 4, false},     // the EXC_RETURN page is the emulator's
        {FLASH_SIZE - 4, 4, true},  {SRAM_END - 4, 4, true},
    };
    Debugged d;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.addr);
        const std::string before = d.target.read_memory(c.addr, c.len);
        const std::string bytes(c.len, '\x5a');
        EXPECT_EQ(d.target.write_memory(c.addr, bytes), c.ok);
        EXPECT_EQ(d.target.read_memory(c.addr, c.len), c.ok ? bytes : before);
    }
}

// What a write to flash redoes: the vector table read again, the code
// decoded again (its cycles) and translated again (its effect).
TEST(DebugMemory, FlashWrittenIsWhatRuns) {
    Debugged d;
    const uint32_t leaf = d.b.address_of("leaf");
    const std::string vector{static_cast<char>(leaf), static_cast<char>(leaf >> 8),
                             static_cast<char>(leaf >> 16), static_cast<char>(leaf >> 24)};
    ASSERT_TRUE(d.target.write_memory(4, vector));
    d.target.reset();
    EXPECT_EQ(d.target.read_register(15), leaf & ~1u);

    const auto step_over = [&](const char* insn) {
        d.target.reset();
        const uint32_t pc = d.target.read_register(15);
        EXPECT_TRUE(d.target.write_memory(pc, std::string(insn, 2)));
        d.target.write_register(0, 3);
        const Cycle before = d.target.now();
        EXPECT_EQ(d.target.step(seconds(1)).kind, emulator::DebugStop::Step);
        return std::pair{d.target.now() - before, d.target.read_register(0)};
    };
    const auto [nop_cycles, nop_r0] = step_over("\x00\xbf");   // nop
    const auto [muls_cycles, muls_r0] = step_over("\x40\x43"); // muls r0, r0
    EXPECT_EQ(nop_r0, 3u);
    EXPECT_EQ(muls_r0, 9u);
    EXPECT_EQ(muls_cycles, 32 * nop_cycles);
}

} // namespace
} // namespace keldra::systest
