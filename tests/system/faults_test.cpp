// SPDX-License-Identifier: MIT
// Faults end the run with a cause and the PC, never run on: one small image
// per way of going wrong, and images the loader must refuse.
#include "support/emulated_board.hpp"

#include <fstream>

namespace keldra::systest {
namespace {

struct FaultCase {
    const char* image;
    const char* cause;
    const char* pc_symbol; // where the fault is reported, "" for reset
    const char* message_has;
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.image; }

class Faults : public ::testing::TestWithParam<FaultCase> {};

TEST_P(Faults, EndTheRunWithCauseAndPc) {
    const FaultCase& c = GetParam();
    EmulatedBoard b(test_image(c.image));
    ASSERT_EQ(b.run_until(ms(10)), emulator::Outcome::Faulted);
    const auto& fault = b.emu.fault();
    ASSERT_TRUE(fault);
    EXPECT_EQ(std::string(fault->cause()), c.cause);
    if (*c.pc_symbol) {
        EXPECT_EQ(fault->pc, b.address_of(c.pc_symbol) & ~1u);
    }
    EXPECT_NE(fault->message.find(c.message_has), std::string::npos) << fault->message;
    EXPECT_EQ(fault->message.find('\n'), std::string::npos);
    EXPECT_EQ(b.word("survived"), 0u) << "the firmware ran on after the fault";
    EXPECT_LT(b.emu.now(), ms(1)) << "the run stopped at the fault";
}

INSTANTIATE_TEST_SUITE_P(
    SmallImages, Faults,
    ::testing::Values(
        FaultCase{"fault_udf", "hard-fault", "fault_here", "undefined instruction"},
        FaultCase{"fault_unmapped_read", "unmapped-access", "fault_here", "0x30000000"},
        FaultCase{"fault_unmapped_fetch", "unmapped-access", "fault_here", "fetch"},
        // The page EXC_RETURN values are fetched from is the emulator's: the chip has none.
        FaultCase{"fault_exc_page_read", "unmapped-access", "fault_here",
                  "read of unmapped address 0xfffffff0"},
        FaultCase{"fault_exc_page_write", "unmapped-access", "fault_here",
                  "write to unmapped address 0xfffffff0"},
        FaultCase{"fault_flash_write", "hard-fault", "fault_here", "read-only flash"},
        FaultCase{"fault_unaligned", "hard-fault", "fault_here", "unaligned"},
        FaultCase{"fault_bkpt", "hard-fault", "fault_here", "BKPT"},
        FaultCase{"fault_lockup", "lock-up", "fault_in_handler", "HardFault"},
        FaultCase{"fault_handler_loop", "endless-loop", "fault_in_handler", "HardFault"},
        FaultCase{"fault_unhandled_irq", "default-handler", "after_fault", "IRQ 0"},
        FaultCase{"fault_bad_vector", "invalid-vector-table", "", "vector 16"},
        FaultCase{"fault_bad_sp", "invalid-vector-table", "", "stack pointer"},
        FaultCase{"fault_stack_overflow", "stack-overflow", "after_fault", "outside SRAM"},
        FaultCase{"fault_exc_return_in_thread", "invalid-exc-return", "fault_here", "Thread"},
        FaultCase{"fault_svc_unhandled", "default-handler", "after_fault", "SVCall"},
        FaultCase{"fault_svc_masked", "hard-fault", "fault_here", "SVC that cannot be taken"}),
    [](const auto& info) { return std::string(info.param.image).substr(6); });

TEST(Faults, HandledFaultReturnsAndRunsOn) {
    EmulatedBoard b(test_image("fault_handled_udf"));
    EXPECT_EQ(b.run_until(ms(10)), emulator::Outcome::ReachedUntil);
    EXPECT_EQ(b.word("survived"), 1u);
    EXPECT_FALSE(b.emu.fault());
}

TEST(Faults, BrokenImageRunsNoInstruction) {
    EmulatedBoard b(test_image("fault_bad_vector"));
    b.run_until(ms(10));
    EXPECT_EQ(b.emu.stats().instructions, 0u);
}

// ---- accesses the board model does not implement ------------------------------------

// Each is a fault of the run at the instruction that made it, naming the
// register; allowed, the run goes on and the access is still counted.
TEST(Faults, UnmodelledAccessesEndTheRunOrAreCountedWhenAllowed) {
    const struct {
        const char* image;
        const char* reg;
        const char* why;
    } cases[] = {
        {"bad_uart_offset", "UART0+0x1ff0", "no register at this offset"},
        {"bad_outside_blocks", "0x40500000", "no block claims the address"},
        {"bad_read_only", "UART0.STAT", "sets read-only bits 0x00000004"},
        {"bad_reserved_bit", "TIMG14.CTRCTL", "sets reserved bits 0x00000040"},
        {"bad_missing_key", "GPIOA.PWREN", "write without its key 0x26000000"},
        {"bad_absent_register", "UART0.TXDATA", "register not modelled"},
        {"bad_unknown_read", "GPIOA+0x1000", "no register at this offset"},
        {"bad_write_only_read", "GPIOA.DOUTSET31_0", "read of a write-only register"},
        {"bad_iclr_read", "UART0.ICLR", "read of a write-only register"},
        {"bad_unpowered_read", "UART0.CTL0", "block not powered"},
        {"bad_unpowered_write", "UART0.CTL0", "block not powered"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.image);
        {
            EmulatedBoard b(test_image(c.image));
            ASSERT_EQ(b.run_until(ms(10)), emulator::Outcome::Faulted);
            const auto& fault = b.emu.fault();
            ASSERT_TRUE(fault);
            EXPECT_EQ(std::string(fault->cause()), "unmodelled-access");
            EXPECT_EQ(fault->pc, b.address_of("bad_here") & ~1u);
            EXPECT_NE(fault->message.find(std::string(c.reg) + " ("), std::string::npos)
                << fault->message;
            EXPECT_NE(fault->message.find(c.why), std::string::npos) << fault->message;
            EXPECT_EQ(b.word("survived"), 0u);
            ASSERT_EQ(b.emu.stats().unmodelled.size(), 1u);
        }
        EmulatedBoard b(test_image(c.image), {.allow_unmodelled = true});
        EXPECT_EQ(b.run_until(ms(10)), emulator::Outcome::ReachedUntil);
        EXPECT_EQ(b.word("survived"), 1u);
        const auto stats = b.emu.stats();
        ASSERT_EQ(stats.unmodelled.size(), 1u);
        EXPECT_EQ(stats.unmodelled[0].pc, b.address_of("bad_here") & ~1u);
        EXPECT_EQ(stats.unmodelled[0].access.reg, c.reg);
        EXPECT_EQ(stats.unmodelled[0].access.why, c.why);
        EXPECT_EQ(stats.unclaimed_accesses, std::string(c.reg) == "0x40500000" ? 1u : 0u);
    }
}

// ---- images the loader refuses ---------------------------------------------------

std::string write_file(const std::string& name, const std::string& bytes) {
    const std::string path = temp_path(name);
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

// An ELF header: class, machine and type as given, nothing else.
std::string elf_header(uint8_t elf_class, uint16_t machine) {
    std::string h(elf_class == 1 ? 52 : 64, '\0');
    h.replace(0, 4,
              "\x7f"
              "ELF");
    h[4] = static_cast<char>(elf_class);
    h[5] = 1;  // little-endian
    h[6] = 1;  // version
    h[16] = 2; // ET_EXEC
    h[18] = static_cast<char>(machine & 0xFF);
    h[19] = static_cast<char>(machine >> 8);
    h[20] = 1;
    return h;
}

TEST(ImageLoading, RefusesWhatIsNotAnArmImage) {
    const struct {
        std::string path;
        const char* message_has;
    } cases[] = {
        {temp_path("no-such-image.elf"), "No such file"},
        {write_file("text.elf", "just some text\n"), "not an ELF file"},
        {write_file("x86.elf", elf_header(1, 3)), "not an Arm ELF"},
        {write_file("arm64.elf", elf_header(2, 183)), "not a 32-bit ELF"},
        {test_image("beyond_flash"), "outside flash"},
    };
    for (const auto& c : cases) {
        try {
            EmulatedBoard b(c.path);
            ADD_FAILURE() << c.path << " was accepted";
        } catch (const emulator::ImageError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message_has), std::string::npos)
                << c.path << ": " << e.what();
            EXPECT_NE(std::string(e.what()).find(c.path), std::string::npos) << e.what();
        }
    }
}

} // namespace
} // namespace keldra::systest
