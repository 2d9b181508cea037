// SPDX-License-Identifier: MIT
// The one way into the emulated board from outside: every byte that goes onto
// the receive line (the --send and --send-file schedule, the --pty link's
// bytes, the debugger's `monitor send`) passes through InputLine, and HEX is
// read in one place (parse_hex).
#pragma once

#include "board.hpp"
#include "cli/options.hpp"
#include "gdb/monitor.hpp"

#include <cstdint>
#include <ostream>
#include <span>
#include <string>
#include <vector>

namespace keldra::sim {

class InputLine : public emulator::gdb::LineInput {
  public:
    explicit InputLine(board::Sender& sender) : sender_(sender) {}

    // The command line's sends, before the run, in time order.
    void schedule(const std::vector<Send>& sends);
    // Bytes that arrived from outside during the run, onto the line from `at`
    // on (after whatever is still on it), at `baud` (0: the line's own).
    Sent arrived(Cycle at, std::span<const uint8_t> bytes, uint32_t baud = 0);
    uint32_t baud() const { return sender_.baud(); } // the line's own
    Sent send_hex(Cycle at, const std::string& hex) override;

    // From now on, each burst that arrives is written to `out` as a send-file
    // line at the time it went onto the line: a --send-file of it, with the
    // same options, replays the run.
    void record_to(std::ostream& out);

  private:
    board::Sender& sender_;
    std::ostream* record_ = nullptr;
};

// A cycle as send-file TIME in microseconds, exact: read back, it is the same cycle.
std::string microseconds_text(Cycle c);

} // namespace keldra::sim
