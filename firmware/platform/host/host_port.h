// SPDX-License-Identifier: MIT
// Native (host) binding of the device layer: register accesses, interrupt
// masking, wait-for-interrupt and busy waiting go to whatever core model is
// attached (the native runner, native/, in the unit tests).
#pragma once

#include <stdint.h>

namespace keldra::host {

using IrqHandler = void (*)();

class Port {
  public:
    virtual uint32_t read32(uint32_t addr) = 0;
    virtual void write32(uint32_t addr, uint32_t value) = 0;
    virtual uint32_t get_primask() = 0;
    virtual void set_primask(uint32_t value) = 0;
    virtual void wait_for_interrupt() = 0;
    virtual void delay_cycles(uint32_t cycles) = 0;

  protected:
    ~Port() = default;
};

// Binds the device layer to a core; nullptr detaches. An access while nothing
// is attached aborts with a message.
void attach(Port* core);
Port& core();

// The firmware's interrupt handlers by IRQ number (32 entries). Vectors the
// firmware does not define lead to a default handler that aborts the run.
extern const IrqHandler* const irq_vectors;

} // namespace keldra::host
