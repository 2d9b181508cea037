// SPDX-License-Identifier: MIT
// A firmware image read from an ELF file: the bytes to program (by load
// address) and the function symbols, for naming handlers and spotting
// Default_Handler.
#pragma once

#include "sha256.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace keldra::emulator {

// The file is missing, unreadable, or not a 32-bit little-endian Arm ELF.
struct ImageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct Segment {
    uint32_t load_addr; // where the bytes are programmed
    uint32_t run_addr;  // where the program finds them (SRAM for initialised data)
    std::vector<uint8_t> bytes;
};

class ElfImage {
  public:
    static ElfImage load(const std::string& path); // throws ImageError

    const std::string& path() const { return path_; }
    const Sha256& digest() const { return digest_; } // SHA-256 of the whole file
    const std::vector<Segment>& segments() const { return segments_; }
    // By the symbol table's name or, failing that, a C++ name as the source
    // spells it ("uart_rx_index" for the file-local _ZL13uart_rx_index).
    std::optional<uint32_t> symbol(const std::string& name) const;
    bool has_symbols() const { return !symbols_.empty(); } // false without a symbol table
    // The word a variable holds when the program starts: read from the bytes
    // the image programs for it. Empty when there is no such symbol or bytes.
    std::optional<uint32_t> initial_word(const std::string& name) const;
    // The best name for the function at `addr` (Thumb bit ignored): a global
    // definition before a weak alias; empty when none.
    std::string function_at(uint32_t addr) const;

  private:
    struct FunctionName {
        std::string name;
        bool weak;
    };
    std::string path_;
    Sha256 digest_{};
    std::vector<Segment> segments_;
    std::map<std::string, uint32_t> symbols_;
    std::map<std::string, uint32_t> source_names_; // demangled C++ names
    std::multimap<uint32_t, FunctionName> functions_;
};

} // namespace keldra::emulator
