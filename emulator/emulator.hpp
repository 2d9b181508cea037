// The Cortex-M0+ emulator: runs a firmware image on Unicorn against the board
// model. Unicorn executes instructions; this side owns the exception model
// (stacking, EXC_RETURN, nesting, tail-chaining, sleep-on-exit), time (a
// per-instruction cycle model, charged per block where that is exact) and
// faults.
#pragma once

#include "board/board.hpp"
#include "emulator/elf_image.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace keldra::emulator {

using board::Cycle;

// Why a run ended early. `cause` is a short stable word, `message` one line.
struct Fault {
    std::string cause; // e.g. "hard-fault", "lock-up", "unmapped-access"
    uint32_t pc = 0;
    std::string message;
};

struct HandlerStats {
    unsigned exception = 0; // exception number (IRQ n is 16 + n)
    std::string name;
    uint64_t entries = 0;
    Cycle max_cycles = 0; // longest entry-to-return time, pre-emption included
};

struct RunStats {
    Cycle cycles = 0;        // since reset
    Cycle asleep_cycles = 0; // skipped while the core slept
    uint64_t instructions = 0;
    uint32_t stack_high_water = 0; // initial SP minus the lowest SP reached
    unsigned max_nesting = 0;      // deepest number of active exceptions
    uint64_t unclaimed_accesses = 0;
    std::vector<HandlerStats> handlers; // exceptions taken, by number
};

enum class Outcome { ReachedUntil, Faulted };

// How the cycle model is charged. Both give the same cycle counts to the
// cycle; per instruction is the reference that per block is checked against.
enum class Charging {
    PerBlock,       // a block hook charges whole blocks of tight loops at once
    PerInstruction, // a code hook on every instruction
};

struct Options {
    Charging charging = Charging::PerBlock;
};

class Emulator {
  public:
    // Programs the image into flash and resets the core. Throws ImageError
    // when the image has bytes outside flash. A vector table the core cannot
    // start from is reported as a fault by the first run.
    Emulator(board::Board& board, const ElfImage& image, Options options = {});
    ~Emulator();
    Emulator(const Emulator&) = delete;
    Emulator& operator=(const Emulator&) = delete;

    // Runs until `t` cycles since reset or a fault; may be called again with a
    // later `t` to continue.
    Outcome run_until(Cycle t);

    Cycle now() const;
    bool asleep() const;
    const std::optional<Fault>& fault() const;
    RunStats stats() const;
    uint32_t initial_sp() const;
    uint32_t read_word(uint32_t addr) const; // flash or SRAM, for tests

  private:
    std::unique_ptr<class Core> core_;
};

// Human-readable name of an exception number ("HardFault", "IRQ 15", ...).
std::string exception_name(unsigned exception);

} // namespace keldra::emulator
