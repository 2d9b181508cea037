// SPDX-License-Identifier: MIT
// The native build's interrupt vectors. As on the chip, a handler the firmware
// does not define falls back to the default handler, which here ends the run.
#include "host_port.h"

#include "mspm0c110x_regs.h"

#include <array>
#include <cstdio>
#include <cstdlib>

extern "C" {
[[gnu::weak]] void UART0_IRQHandler(void);
[[gnu::weak]] void TIMG14_IRQHandler(void);
}

namespace keldra::host {

namespace {
[[noreturn]] void default_handler() {
    // About to abort: a failed write has nowhere to be reported.
    (void)std::fputs("keldra host: interrupt with no handler reached the default handler\n",
                     stderr);
    std::abort();
}

IrqHandler or_default(IrqHandler h) { return h != nullptr ? h : default_handler; }

// The weak symbols resolve at link time but are no constants, so the table is
// filled when the program starts.
const std::array<IrqHandler, mspm0::nvic::IRQ_COUNT> table = [] {
    std::array<IrqHandler, mspm0::nvic::IRQ_COUNT> t{};
    t.fill(default_handler);
    t[mspm0::irq::UART0_INT] = or_default(UART0_IRQHandler);
    t[mspm0::irq::TIMG14_INT] = or_default(TIMG14_IRQHandler);
    return t;
}();
} // namespace

const IrqHandler* const irq_vectors = table.data();

} // namespace keldra::host
