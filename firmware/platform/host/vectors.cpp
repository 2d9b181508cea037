// The native build's interrupt vectors. As on the chip, a handler the firmware
// does not define falls back to the default handler, which here ends the run.
#include "host_core.h"

#include <cstdio>
#include <cstdlib>

extern "C" {
[[gnu::weak]] void UART0_IRQHandler(void);
[[gnu::weak]] void TIMG14_IRQHandler(void);
}

namespace keldra::host {

namespace {
[[noreturn]] void default_handler() {
    std::fprintf(stderr, "keldra host: interrupt with no handler reached the default handler\n");
    std::abort();
}

IrqHandler or_default(IrqHandler h) { return h != nullptr ? h : default_handler; }
} // namespace

// Written at load time: the weak symbols resolve at link time but are not
// constants, so this table is filled by a (host-only) initialiser.
const IrqHandler irq_vectors[32] = {
    default_handler,
    default_handler,
    default_handler,
    default_handler,
    default_handler,
    default_handler,
    default_handler,
    default_handler,
    default_handler,
    default_handler,
    default_handler,
    default_handler,
    default_handler,
    default_handler,
    default_handler,
    or_default(UART0_IRQHandler),
    or_default(TIMG14_IRQHandler),
    default_handler,
    default_handler,
    default_handler,
    default_handler,
    default_handler,
    default_handler,
    default_handler,
    default_handler,
    default_handler,
    default_handler,
    default_handler,
    default_handler,
    default_handler,
    default_handler,
    default_handler,
};

} // namespace keldra::host
