// SPDX-License-Identifier: MIT
// The vector table: loading, checking, naming.
#include "vector_table.hpp"

#include "emulator.hpp"

#include <cstring>

namespace keldra::emulator {

void VectorTable::load(const ElfImage& image, const std::vector<uint8_t>& flash) {
    std::memcpy(vectors_.data(), flash.data(), sizeof vectors_);
    default_handler_ = image.symbol("Default_Handler");
    if (default_handler_) *default_handler_ &= ~1u;
    handler_names_.resize(mspm0::VECTOR_COUNT);
    for (unsigned e = 0; e < mspm0::VECTOR_COUNT; ++e) {
        const std::string fn = vectors_[e] ? image.function_at(vectors_[e]) : "";
        handler_names_[e] = fn.empty() ? exception_name(e) : fn;
    }
}

void VectorTable::reload(const Engine& engine) {
    uc_mem_read(engine, 0, vectors_.data(), sizeof vectors_);
}

std::optional<std::string> VectorTable::problem() const {
    const uint32_t sp = vectors_[0];
    if (sp <= mspm0::SRAM_BASE || sp > mspm0::SRAM_BASE + mspm0::SRAM_SIZE || (sp & 3u))
        return "initial stack pointer " + hex(sp) + " is not a word in SRAM";
    for (unsigned e = 1; e < vectors_.size(); ++e) {
        const uint32_t v = vectors_[e];
        if (v == 0 && e != 1) continue; // unused entry
        if (!(v & 1u) || !in_flash(v & ~1u))
            return "vector " + std::to_string(e) + " (" + exception_name(e) + ") = " + hex(v) +
                   " is not a Thumb address in flash";
    }
    return std::nullopt;
}

std::string VectorTable::handler_name(unsigned exception) const {
    return exception < handler_names_.size() ? handler_names_[exception]
                                             : exception_name(exception);
}

std::string VectorTable::describe(unsigned exception) const {
    std::string s = exception_name(exception);
    if (exception < handler_names_.size() && handler_names_[exception] != s)
        s += " (" + handler_names_[exception] + ")";
    return s;
}

std::string exception_name(unsigned exception) {
    namespace exc = mspm0::exc;
    switch (exception) {
    case exc::RESET:
        return "Reset";
    case exc::NMI:
        return "NMI";
    case exc::HARD_FAULT:
        return "HardFault";
    case exc::SVCALL:
        return "SVCall";
    case exc::PENDSV:
        return "PendSV";
    case exc::SYSTICK:
        return "SysTick";
    default:
        if (exception >= mspm0::irq::EXCEPTION_OFFSET)
            return "IRQ " + std::to_string(exception - mspm0::irq::EXCEPTION_OFFSET);
        return "exception " + std::to_string(exception);
    }
}

} // namespace keldra::emulator
