// SPDX-License-Identifier: MIT
// The image's vector table and what the exception engine says about its
// handlers: their names, and which is the catch-all Default_Handler.
#pragma once

#include "elf_image.hpp"
#include "engine.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace keldra::emulator {

class VectorTable {
  public:
    // From the start of the flash just programmed, named by `image`'s symbols.
    void load(const ElfImage& image, const std::vector<uint8_t>& flash);
    // Read again from flash (a debugger wrote there).
    void reload(const Engine& engine);

    static constexpr uint32_t BYTES = 4 * mspm0::VECTOR_COUNT;
    uint32_t initial_sp() const { return vectors_[0]; }
    uint32_t reset() const { return vectors_[1]; }
    // 0 for none, as for an exception number past the table.
    uint32_t operator[](unsigned exception) const {
        return exception < vectors_.size() ? vectors_[exception] : 0;
    }
    bool is_default_handler(uint32_t vector) const {
        return default_handler_ && (vector & ~1u) == *default_handler_;
    }
    // Why the core cannot start from the table, if it cannot.
    std::optional<std::string> problem() const;

    std::string handler_name(unsigned exception) const;
    // The exception's name, with its handler's when that says more.
    std::string describe(unsigned exception) const;

  private:
    std::array<uint32_t, mspm0::VECTOR_COUNT> vectors_{};
    std::optional<uint32_t> default_handler_;
    std::vector<std::string> handler_names_;
};

} // namespace keldra::emulator
