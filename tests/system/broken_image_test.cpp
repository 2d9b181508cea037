// SPDX-License-Identifier: MIT
// A damaged copy of the real image is reported as a fault before any
// instruction runs.
#include "support/firmware.hpp"

#include <cstring>
#include <fstream>
#include <iterator>

namespace keldra::systest {
namespace {

// Copies the image with one word of its vector table replaced: the table is
// the start of the segment loaded at address 0.
std::string patched_image(unsigned vector, uint32_t value, const std::string& name) {
    std::ifstream in(KELDRA_IMAGE_ELF, std::ios::binary);
    std::string elf((std::istreambuf_iterator<char>(in)), {});
    const auto u32 = [&](size_t at) {
        uint32_t v;
        std::memcpy(&v, elf.data() + at, 4);
        return v;
    };
    const uint32_t phoff = u32(28);
    const unsigned phentsize = uint8_t(elf[42]) | uint8_t(elf[43]) << 8;
    const unsigned phnum = uint8_t(elf[44]) | uint8_t(elf[45]) << 8;
    for (unsigned i = 0; i < phnum; ++i) {
        const size_t ph = phoff + i * phentsize;
        if (u32(ph) == 1 /* PT_LOAD */ && u32(ph + 12) == 0 /* p_paddr */) {
            std::memcpy(elf.data() + u32(ph + 4) + 4 * vector, &value, 4);
            const std::string path = temp_path(name);
            std::ofstream(path, std::ios::binary) << elf;
            return path;
        }
    }
    throw std::runtime_error("no segment at address 0 in the image");
}

TEST(BrokenImage, IsAFaultNotRunOn) {
    const struct {
        const char* what;
        unsigned vector;
        uint32_t value;
        const char* message_has;
    } cases[] = {
        {"tick vector outside flash", 32, 0x30000001, "vector 32"},
        {"reset vector without the Thumb bit", 1, 0x00000100, "vector 1"},
        {"initial SP outside SRAM", 0, 0x20000800, "stack pointer"},
    };
    for (const auto& c : cases) {
        EmulatedBoard b(patched_image(c.vector, c.value, "broken.elf"));
        EXPECT_EQ(b.run_until(seconds(5)), emulator::Outcome::Faulted) << c.what;
        ASSERT_TRUE(b.emu.fault()) << c.what;
        EXPECT_EQ(std::string(b.emu.fault()->cause()), "invalid-vector-table") << c.what;
        EXPECT_NE(b.emu.fault()->message.find(c.message_has), std::string::npos)
            << b.emu.fault()->message;
        EXPECT_EQ(b.emu.stats().instructions, 0u) << c.what;
        EXPECT_EQ(b.board.trace().rows().size(), 1u) << c.what;
    }
}

} // namespace
} // namespace keldra::systest
