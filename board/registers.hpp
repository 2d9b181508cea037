// SPDX-License-Identifier: MIT
// The board model's own register facts: every block it claims lists its
// registers here and in the block's *_regs.hpp, transcribed from the reference
// manuals (not from the firmware's headers), each with how far it is settled.
//
// Status, how far a fact is settled and by what:
//   Confirmed    C-series datasheet or technical reference manual (SLAU893C), or Arm
//   ConfirmedG   the same IP in the G-series manual (SLAU846A)
//   Secondary    two or more independent third-party register definitions agree
//   Derived      follows from confirmed facts
//   Unconfirmed  no source settles it: the model's reading, which the probe checks
//
// Strict access: the bus refuses, and records as a fault of the run, any access
// to an offset no table lists, to a register the model does not implement, a
// write that sets read-only or reserved bits, and a write without its key.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace keldra::board::reg {

enum class Status : uint8_t { Confirmed, ConfirmedG, Secondary, Derived, Unconfirmed };

// The model's part in a register the manual lists.
enum class Model : uint8_t {
    Implemented, // behaviour modelled
    Accepted,    // written by the firmware knowingly, not modelled: writes are dropped,
                 // reads give the reset value; `source` says why that is enough
    Absent,      // listed in the manual, not modelled: any access is refused
};

struct Register {
    std::string_view name;
    uint32_t offset;
    uint32_t reset = 0;     // after power-up or a block reset
    uint32_t writable = 0;  // bits a write changes
    uint32_t read_only = 0; // bits that read back; a write must leave them 0
    uint32_t ignored = 0;   // bits a write may carry and that are dropped (RAZ/WI)
    uint32_t key_mask = 0;  // a write must carry `key` in these bits
    uint32_t key = 0;
    bool readable = true; // false: write-only, reads 0
    Model model = Model::Implemented;
    Status status = Status::Confirmed;
    std::string_view source = {};
    uint16_t count = 1; // an array of `count` registers, `stride` bytes apart,
    uint16_t stride = 4;
    int16_t first = -1; // named `name` + (first + i), or `name`[i] when first is -1

    // Bits a write may set without being refused.
    constexpr uint32_t allowed() const { return writable | ignored | key_mask; }
    constexpr bool holds(uint32_t off) const {
        // The range first: the bus looks through whole tables on every access.
        return off >= offset && off - offset < uint32_t{count} * stride &&
               (off - offset) % stride == 0;
    }
};

// A block on the bus: its registers, in as many tables as it shares with others.
struct BlockFacts {
    std::string_view name;
    uint32_t base, size;
    std::span<const Register> tables[3];
};

// The register of `facts` at `offset`, nullptr when none is listed there.
constexpr const Register* find(const BlockFacts& facts, uint32_t offset) {
    for (const auto& table : facts.tables)
        for (const Register& r : table)
            if (r.holds(offset)) return &r;
    return nullptr;
}

// The register named `name` in `table` (tests and the cross-check), or nullptr.
constexpr const Register* named(std::span<const Register> table, std::string_view name) {
    for (const Register& r : table)
        if (r.name == name) return &r;
    return nullptr;
}

// ---- the power and reset registers of every powered peripheral ---------------------
// SLAU893C GPIO and TIMx register tables (offsets); SLAU846A PWREN/RSTCTL figures.
namespace power {
inline constexpr uint32_t PWREN = 0x800;
inline constexpr uint32_t RSTCTL = 0x804;
inline constexpr uint32_t STAT = 0x814;
inline constexpr uint32_t KEY_MASK = 0xFFu << 24;
inline constexpr uint32_t PWREN_KEY = 0x26u << 24; // Secondary x3 (SVD text "26h = KEY")
inline constexpr uint32_t PWREN_ENABLE = 1u << 0;
inline constexpr uint32_t RSTCTL_KEY = 0xB1u << 24; // Secondary x3
inline constexpr uint32_t RSTCTL_RESETASSERT = 1u << 0;
inline constexpr uint32_t RSTCTL_RESETSTKYCLR = 1u << 1;
inline constexpr uint32_t STAT_RESETSTKY = 1u << 16;

inline constexpr Register TABLE[] = {
    {.name = "PWREN",
     .offset = PWREN,
     .writable = PWREN_ENABLE,
     .key_mask = KEY_MASK,
     .key = PWREN_KEY,
     .source = "SLAU893C GPIO/TIMx tables; key and bit: SLAU846A PWREN"},
    {.name = "RSTCTL",
     .offset = RSTCTL,
     .writable = RSTCTL_RESETASSERT | RSTCTL_RESETSTKYCLR,
     .key_mask = KEY_MASK,
     .key = RSTCTL_KEY,
     .readable = false,
     .source = "SLAU893C GPIO/TIMx tables; key and bits: SLAU846A RSTCTL"},
    {.name = "STAT",
     .offset = STAT,
     .read_only = STAT_RESETSTKY,
     .source = "SLAU893C GPIO table; RESETSTKY: SLAU846A STAT"},
};
} // namespace power

// ---- the CPU interrupt event block -------------------------------------------------
// Offsets: SLAU893C GPIO/TIMx tables. Reading IIDX names the lowest pending
// unmasked event (index bit + 1, 0 for none) and clears it; ISET sets RIS bits,
// ICLR clears them (whether a condition still present stays pending is a
// reading: Readings::iclr_keeps_present).
namespace cpu_int {
inline constexpr uint32_t IIDX = 0x1020;
inline constexpr uint32_t IMASK = 0x1028;
inline constexpr uint32_t RIS = 0x1030;
inline constexpr uint32_t MIS = 0x1038;
inline constexpr uint32_t ISET = 0x1040;
inline constexpr uint32_t ICLR = 0x1048;

// The six registers for a block whose events are `events`.
struct Table {
    Register regs[6];
};
constexpr Table table(uint32_t events, Model model, std::string_view source) {
    const Status s = Status::Confirmed;
    return {{
        {.name = "IIDX",
         .offset = IIDX,
         .read_only = 0xFF,
         .model = model,
         .status = s,
         .source = source},
        {.name = "IMASK",
         .offset = IMASK,
         .writable = events,
         .model = model,
         .status = s,
         .source = source},
        {.name = "RIS",
         .offset = RIS,
         .read_only = events,
         .model = model,
         .status = s,
         .source = source},
        {.name = "MIS",
         .offset = MIS,
         .read_only = events,
         .model = model,
         .status = s,
         .source = source},
        {.name = "ISET",
         .offset = ISET,
         .writable = events,
         .readable = false,
         .model = model,
         .status = s,
         .source = source},
        {.name = "ICLR",
         .offset = ICLR,
         .writable = events,
         .readable = false,
         .model = model,
         .status = s,
         .source = source},
    }};
}
} // namespace cpu_int

} // namespace keldra::board::reg
