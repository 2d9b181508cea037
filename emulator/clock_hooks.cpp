// SPDX-License-Identifier: MIT
// Adding and replacing the clock's hooks.
#include "clock_hooks.hpp"

#include <algorithm>

namespace keldra::emulator {

void ClockHooks::add(const CodeMap& code, bool per_instruction) {
    if (per_instruction || code.loops().empty()) {
        hooks_.push_back(engine_.add_code_hook(on_code_, user_, 1, 0)); // every instruction
        return;
    }
    // Every address but the loops; each range costs each hooked instruction a
    // check in Unicorn, hence few loops.
    uint64_t from = 0;
    for (const CodeMap::Loop& loop : code.loops()) {
        if (loop.start > from)
            hooks_.push_back(engine_.add_code_hook(on_code_, user_, from, loop.start - 1));
        from = loop.end;
    }
    hooks_.push_back(engine_.add_code_hook(on_code_, user_, from, 0xFFFFFFFFu));
    // One block hook over all the loops' entries: Unicorn 2.0.1 calls a hook
    // type's only hook straight from the translated code, but for two or more
    // walks a list in a helper on every block, more than doubling the cost of
    // a delay loop's pass. Blocks in between that are no loop's cost it a
    // cached look.
    uint32_t first = code.loops().front().entry;
    for (const CodeMap::Loop& loop : code.loops())
        first = std::min(first, loop.entry);
    hooks_.push_back(engine_.add_block_hook(on_block_, user_, first, code.loops().back().end - 1));
}

void ClockHooks::every_instruction(CodeMap& code) {
    for (const uc_hook h : hooks_)
        engine_.remove_hook(h);
    hooks_.clear();
    hooks_.push_back(engine_.add_code_hook(on_code_, user_, 1, 0));
    // Translations made under two or more code hooks call through the list,
    // and those of loops lack the hook: flash's and the EXC_RETURN page's go
    // (a range costs Unicorn 2.0.1 only what it held; a whole flush would
    // reset its code buffer).
    engine_.forget_translations(mspm0::FLASH_BASE, mspm0::FLASH_BASE + mspm0::FLASH_SIZE);
    engine_.forget_translations(EXC_RETURN_PAGE, uint64_t{EXC_RETURN_PAGE} + EXC_RETURN_PAGE_SIZE);
    code.forget_loops();
}

} // namespace keldra::emulator
