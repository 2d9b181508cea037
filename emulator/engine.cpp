// SPDX-License-Identifier: MIT
// The Unicorn engine: CPU model, memory map, registers, host-side memory and
// hooks.
#include "engine.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <stdexcept>

#include <cerrno>
#include <sys/mman.h>

namespace keldra::emulator {
namespace {

// The EXC_RETURN page is filled with BKPT: the code hook performs the return
// before any of them executes.
constexpr uint16_t BKPT = 0xBE00u;

// Unicorn 2.0.1 maps its translator's code buffer, 1 GiB whatever the image,
// when the engine opens, and ends the process if it cannot. The room for it is
// looked for first, so that its lack is an error the caller reports.
constexpr size_t TRANSLATOR_BUFFER = size_t{1} << 30;
constexpr size_t TRANSLATOR_MARGIN = size_t{64} << 20; // what opening allocates besides

void check_room_for_translator() {
    const size_t size = TRANSLATOR_BUFFER + TRANSLATOR_MARGIN;
    void* p = mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED)
        throw std::runtime_error(
            "no room for the emulator: Unicorn's translator needs 1 GiB of address space (" +
            std::string(std::strerror(errno)) + ")");
    munmap(p, size);
}

} // namespace

void check(uc_err err, const char* what) {
    if (err != UC_ERR_OK) throw std::runtime_error(std::string(what) + ": " + uc_strerror(err));
}

Engine::Engine(BusRead read, BusWrite write, void* const regions[2]) {
    using namespace mspm0;
    check_room_for_translator();
    check(uc_open(UC_ARCH_ARM, UC_MODE_THUMB, &uc_), "uc_open");
    try {
        // The Cortex-M0 model must be chosen before anything else touches the
        // engine, and only works in plain Thumb mode: with UC_MODE_MCLASS
        // Unicorn 2.0.1 silently runs an ARMv8-M core that accepts Thumb-2.
        check(uc_ctl_set_cpu_model(uc_, UC_CPU_ARM_CORTEX_M0), "selecting the Cortex-M0 model");
        int model = -1;
        check(uc_ctl_get_cpu_model(uc_, &model), "reading the CPU model");
        if (model != UC_CPU_ARM_CORTEX_M0)
            throw std::runtime_error("Unicorn did not select the Cortex-M0 model");

        check(uc_mem_map(uc_, FLASH_BASE, FLASH_SIZE, UC_PROT_READ | UC_PROT_EXEC),
              "mapping flash");
        sram_.assign(SRAM_SIZE, 0);
        check(uc_mem_map_ptr(uc_, SRAM_BASE, SRAM_SIZE, UC_PROT_ALL, sram_.data()), "mapping SRAM");
        // The peripheral region and the SCS both go to the one board model.
        const std::array<uint32_t, 2> bases{PERIPH_BASE, SCS_BASE};
        const std::array<uint32_t, 2> sizes{PERIPH_SIZE, SCS_SIZE};
        for (size_t i = 0; i < sizes.size(); ++i)
            check(uc_mmio_map(uc_, bases[i], sizes[i], read, regions[i], write, regions[i]),
                  "mapping the board");
        // Fetched from only: to the image's loads and stores it is unmapped.
        check(uc_mem_map(uc_, EXC_RETURN_PAGE, EXC_RETURN_PAGE_SIZE, UC_PROT_EXEC),
              "mapping the EXC_RETURN page");
        std::vector<uint16_t> fill(EXC_RETURN_PAGE_SIZE / 2, BKPT);
        check(uc_mem_write(uc_, EXC_RETURN_PAGE, fill.data(), EXC_RETURN_PAGE_SIZE),
              "filling the EXC_RETURN page");
    } catch (...) {
        uc_close(uc_);
        throw;
    }
}

Engine::~Engine() { uc_close(uc_); }

Engine::FlashImage Engine::program(const ElfImage& image) {
    FlashImage flash{std::vector<uint8_t>(mspm0::FLASH_SIZE, 0xFF), 0};
    for (const Segment& seg : image.segments()) {
        const uint64_t end = uint64_t{seg.load_addr} + seg.bytes.size();
        if (!in_flash(seg.load_addr) || end > mspm0::FLASH_BASE + mspm0::FLASH_SIZE) {
            throw ImageError(image.path() + ": segment at " + hex(seg.load_addr) + " (" +
                             std::to_string(seg.bytes.size()) + " bytes) is outside flash");
        }
        std::memcpy(&flash.bytes[seg.load_addr - mspm0::FLASH_BASE], seg.bytes.data(),
                    seg.bytes.size());
        flash.code_end = std::max<size_t>(flash.code_end, end - mspm0::FLASH_BASE);
    }
    check(uc_mem_write(uc_, mspm0::FLASH_BASE, flash.bytes.data(), flash.bytes.size()),
          "programming flash");
    return flash;
}

uint32_t Engine::reg(int id) const {
    uint32_t v = 0;
    uc_reg_read(uc_, id, &v);
    return v;
}

void Engine::set_reg(int id, uint32_t value) { uc_reg_write(uc_, id, &value); }

void Engine::read_regs(const int* ids, uint32_t* values, int count) const {
    void* ptrs[RegWrites::MAX];
    count = std::min(count, RegWrites::MAX);
    for (int i = 0; i < count; ++i)
        ptrs[i] = &values[i];
    uc_reg_read_batch(uc_, const_cast<int*>(ids), ptrs, count);
}

void Engine::write_regs(const int* ids, const uint32_t* values, int count) {
    void* ptrs[RegWrites::MAX];
    count = std::min(count, RegWrites::MAX);
    for (int i = 0; i < count; ++i)
        ptrs[i] = const_cast<uint32_t*>(&values[i]);
    uc_reg_write_batch(uc_, const_cast<int*>(ids), ptrs, count);
}

bool Engine::read_sram(uint32_t addr, void* out, size_t bytes) const {
    if (code_in_sram_) return uc_mem_read(uc_, addr, out, bytes) == UC_ERR_OK;
    std::memcpy(out, &sram_[addr - mspm0::SRAM_BASE], bytes);
    return true;
}

void Engine::write_sram(uint32_t addr, const void* in, size_t bytes) {
    if (code_in_sram_)
        uc_mem_write(uc_, addr, in, bytes);
    else
        std::memcpy(&sram_[addr - mspm0::SRAM_BASE], in, bytes);
}

uint32_t Engine::read_word(uint32_t addr) const {
    uint32_t v = 0;
    // SRAM from its host memory: the fuzz oracle reads the firmware's state
    // several times per event, and the engine's own read costs a region walk.
    if (addr - mspm0::SRAM_BASE <= mspm0::SRAM_SIZE - sizeof v && read_sram(addr, &v, sizeof v))
        return v;
    if (uc_mem_read(uc_, addr, &v, 4) != UC_ERR_OK)
        throw std::out_of_range("no memory at the address read");
    return v;
}

uint16_t Engine::read_half(uint32_t addr) const {
    uint16_t hw = 0;
    uc_mem_read(uc_, addr, &hw, sizeof hw);
    return hw;
}

uc_hook Engine::add_code_hook(void* callback, void* user, uint64_t begin, uint64_t end) {
    uc_hook h = 0;
    check(uc_hook_add(uc_, &h, UC_HOOK_CODE, callback, user, begin, end), "adding the code hook");
    return h;
}

uc_hook Engine::add_block_hook(void* callback, void* user, uint64_t begin, uint64_t end) {
    uc_hook h = 0;
    check(uc_hook_add(uc_, &h, UC_HOOK_BLOCK, callback, user, begin, end), "adding the block hook");
    return h;
}

void Engine::add_hook(int type, void* callback, void* user, const char* what) {
    uc_hook h = 0;
    check(uc_hook_add(uc_, &h, type, callback, user, 1, 0), what);
}

std::string hex(uint32_t value, int digits) {
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string out;
    for (int shift = 28; shift >= 0; shift -= 4)
        if (shift < 4 * digits || value >> shift) out += DIGITS[(value >> shift) & 0xFu];
    if (out.empty()) out.push_back('0');
    return "0x" + out;
}

} // namespace keldra::emulator
