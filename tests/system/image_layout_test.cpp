// SPDX-License-Identifier: MIT
// The vector table of the real image: the initial stack pointer, the handlers
// the firmware defines, the default handler for the rest, and zero where the
// table is reserved.
#include "elf_image.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

namespace {

using keldra::emulator::ElfImage;

uint32_t word_at(const ElfImage& img, uint32_t addr) {
    for (const auto& s : img.segments()) {
        if (addr >= s.load_addr && addr + 4 <= s.load_addr + s.bytes.size()) {
            uint32_t w;
            std::memcpy(&w, s.bytes.data() + (addr - s.load_addr), 4);
            return w;
        }
    }
    ADD_FAILURE() << "no loaded byte at 0x" << std::hex << addr;
    return 0;
}

TEST(ImageLayout, VectorTable) {
    const ElfImage img = ElfImage::load(KELDRA_IMAGE_ELF);
    ASSERT_EQ(img.symbol("interruptVectors"), 0u);
    EXPECT_EQ(word_at(img, 0), 0x20000400u) << "initial stack pointer: the top of SRAM";

    const std::set<unsigned> reserved = {4,  5,  6,  7,  8,  9,  10, 12, 13, 19, 21,
                                         22, 23, 24, 26, 27, 28, 29, 30, 33, 35, 36,
                                         37, 38, 39, 41, 42, 43, 44, 45, 46};
    const auto handler = [&](const std::string& name) {
        const auto addr = img.symbol(name);
        EXPECT_TRUE(addr.has_value()) << name;
        return addr.value_or(0) | 1u; // Thumb
    };
    for (unsigned word = 1; word < 48; word++) {
        SCOPED_TRACE("word " + std::to_string(word));
        const uint32_t v = word_at(img, 4 * word);
        if (reserved.count(word)) {
            EXPECT_EQ(v, 0u);
        } else if (word == 1) {
            EXPECT_EQ(v, handler("Reset_Handler"));
        } else if (word == 16 + 15) {
            EXPECT_EQ(v, handler("UART0_IRQHandler"));
        } else if (word == 16 + 16) {
            EXPECT_EQ(v, handler("TIMG14_IRQHandler"));
        } else {
            EXPECT_EQ(v, handler("Default_Handler"));
        }
    }
    EXPECT_NE(handler("UART0_IRQHandler"), handler("Default_Handler"));
    EXPECT_NE(handler("TIMG14_IRQHandler"), handler("Default_Handler"));
}

} // namespace
