// SPDX-License-Identifier: MIT
// The debugger's reads and writes of memory, and what a write to flash redoes.
#include "debug_memory.hpp"

#include "block_charging.hpp"
#include "code_map.hpp"
#include "engine.hpp"
#include "vector_table.hpp"

#include <algorithm>
#include <exception>

namespace keldra::emulator {
namespace {

// The memory the chip has that Unicorn holds: flash and SRAM (the EXC_RETURN
// page is the emulator's, not the chip's). Returns the end of the region
// holding `addr`, or 0.
uint64_t plain_memory_end(uint32_t addr) {
    using namespace mspm0;
    if (addr - FLASH_BASE < FLASH_SIZE) return uint64_t{FLASH_BASE} + FLASH_SIZE;
    if (addr - SRAM_BASE < SRAM_SIZE) return uint64_t{SRAM_BASE} + SRAM_SIZE;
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

} // namespace

std::string DebugMemory::read(uint32_t addr, uint32_t len) {
    const board::Bus::DebugAccess debugger(board_.bus()); // refusals end the transfer, not the run
    std::string out;
    while (out.size() < len) {
        const uint32_t a = addr + static_cast<uint32_t>(out.size());
        const uint32_t left = len - static_cast<uint32_t>(out.size());
        if (a < addr) break; // wrapped past the top of the address space
        if (const uint64_t end = plain_memory_end(a)) {
            const auto n = static_cast<uint32_t>(std::min<uint64_t>(left, end - a));
            std::string chunk(n, '\0');
            if (uc_mem_read(engine_, a, chunk.data(), n) != UC_ERR_OK) break;
            out += chunk;
            continue;
        }
        if (!on_board_bus(a) || !board_.bus().claims(a)) break;
        const unsigned size = bus_size(a, left);
        uint32_t v = 0;
        try {
            v = board_.bus().read(a, size);
        } catch (const std::exception&) {
            break;
        }
        for (unsigned i = 0; i < size; ++i)
            out.push_back(static_cast<char>(v >> (8 * i)));
    }
    return out;
}

// Whether every byte of [addr, addr + len) has a home a debugger may write.
bool DebugMemory::all_held(uint32_t addr, size_t len) const {
    for (uint64_t a = addr; a < uint64_t{addr} + len;) {
        if (a > UINT32_MAX) return false;
        const auto a32 = static_cast<uint32_t>(a);
        if (const uint64_t end = plain_memory_end(a32)) {
            a = end;
        } else if (on_board_bus(a32) && board_.bus().claims(a32)) {
            ++a;
        } else {
            return false;
        }
    }
    return true;
}

bool DebugMemory::write(uint32_t addr, std::string_view bytes) {
    const board::Bus::DebugAccess debugger(board_.bus()); // refusals end the transfer, not the run
    // First that every byte has a home, then the writes.
    if (!all_held(addr, bytes.size())) return false;
    size_t i = 0;
    while (i < bytes.size()) {
        const uint32_t a = addr + static_cast<uint32_t>(i);
        const auto left = static_cast<uint32_t>(bytes.size() - i);
        if (const uint64_t end = plain_memory_end(a)) {
            const auto n = static_cast<uint32_t>(std::min<uint64_t>(left, end - a));
            if (uc_mem_write(engine_, a, bytes.data() + i, n) != UC_ERR_OK) return false;
            reprogrammed(a, n);
            i += n;
            continue;
        }
        const unsigned size = bus_size(a, left);
        uint32_t v = 0;
        for (unsigned k = 0; k < size; ++k)
            v |= uint32_t{static_cast<uint8_t>(bytes[i + k])} << (8 * k);
        try {
            board_.bus().write(a, v, size);
        } catch (const std::exception&) {
            return false;
        }
        blocks_.set_cycle_length(board_.cpu_cycle_length());
        i += size;
    }
    return true;
}

// Code may have changed: what the core decoded from flash and what Unicorn
// translated from it.
void DebugMemory::reprogrammed(uint32_t addr, uint32_t len) {
    engine_.forget_translations(addr & ~1u, uint64_t{addr} + len + 2);
    code_.redecode(engine_, addr, len);
    if (addr < VectorTable::BYTES) vectors_.reload(engine_);
}

} // namespace keldra::emulator
