// SPDX-License-Identifier: MIT
// A code hook on one instruction for now; the translations around it go with
// it both ways, as Unicorn decides at translation whether a code hook applies.
#include "bounding_hook.hpp"

namespace keldra::emulator {

void BoundingHook::add(uint32_t at) {
    drop_if_any();
    uc_hook_add(engine_, &hook_, UC_HOOK_CODE, on_code_, hook_user_, at, at);
    active_ = true;
    addr_ = at;
    engine_.forget_translations(at, at + 2);
}

void BoundingHook::drop() {
    engine_.remove_hook(hook_);
    engine_.forget_translations(addr_, addr_ + 2);
    active_ = false;
}

} // namespace keldra::emulator
