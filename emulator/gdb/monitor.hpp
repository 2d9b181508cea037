// SPDX-License-Identifier: MIT
// The debugger's monitor commands (gdb's `monitor ...`): reset, time, send,
// history, goto.
#pragma once

#include "debug.hpp"
#include "debug_history.hpp"

#include <cstddef>
#include <string>

namespace keldra::emulator::gdb {

// The program's one way onto the receive line, which `monitor send` takes
// like every other input: the same HEX reading, the same recording.
class LineInput {
  public:
    virtual ~LineInput() = default;
    struct Sent {
        size_t bytes;
        Cycle begin, end; // the first start bit, the last stop bit's end
    };
    // The bytes HEX onto the line from `at` on. Throws std::invalid_argument
    // with a one-line reason when `hex` is not HEX.
    virtual Sent send_hex(Cycle at, const std::string& hex) = 0;
};

class Monitor {
  public:
    Monitor(DebugTarget& target, LineInput& input, History& history)
        : target_(target), input_(input), history_(history) {}

    struct Reply {
        std::string text; // what the console shows
        bool failed = false;
    };
    Reply run(const std::string& line);

  private:
    Reply reset();
    Reply time() const;
    Reply send(const std::string& hex);
    Reply history(const std::string& args);
    Reply go_to(const std::string& time);
    DebugTarget& target_;
    LineInput& input_;
    History& history_;
};

} // namespace keldra::emulator::gdb
