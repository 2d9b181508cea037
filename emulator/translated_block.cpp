// SPDX-License-Identifier: MIT
// A translated block described once, from the code map's timing and hooks.
#include "translated_block.hpp"

namespace keldra::emulator {

TranslatedBlock::TranslatedBlock(const CodeMap& code, const Engine& engine, const Clock& clock,
                                 uint32_t addr, uint32_t size, bool find_delay_loop)
    : start(addr), size(size) {
    uint32_t sum = 0;
    for (uint32_t p = addr; p < addr + size; p += code.in_flash(p).size) {
        const bool hooked = code.hooked(p);
        any_unhooked |= !hooked;
        insns.push_back({p, sum, hooked, 0});
        sum += code.in_flash(p).cycles;
    }
    insns.push_back({addr + size, sum, true, 0});
    for (size_t k = insns.size() - 1; k-- > 0;) {
        const Insn& next = insns[k + 1];
        insns[k].run_end = static_cast<uint16_t>(next.hooked ? k + 1 : next.run_end);
    }
    const auto count = static_cast<uint32_t>(insns.size() - 1);
    insn_count = count;
    all_unhooked = count > 0 && insns[0].run_end == count && !insns[0].hooked;
    if (count > 0) {
        const Insn& last = insns[count - 1];
        cycles = sum;
        cycles_before_last = last.cycles_before;
        last_insn = last.addr;
        insn_before_last = count > 1 ? insns[count - 2].addr : 0;
        last_taken_extra = code.in_flash(last.addr).taken_extra;
        fall_through = last.addr + code.in_flash(last.addr).size;
    }
    if (find_delay_loop && all_unhooked) {
        std::vector<uint16_t> first_halfwords;
        for (uint32_t k = 0; k < count; ++k)
            first_halfwords.push_back(engine.read_half(insns[k].addr));
        delay_loop = DelayLoop::find(first_halfwords, addr);
    }
    fast = all_unhooked && count > 1 && !delay_loop.found();
    scale_to(clock);
}

} // namespace keldra::emulator
