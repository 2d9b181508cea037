// SPDX-License-Identifier: MIT
// keldra-sim's GDB server: one debugger at a time on a loopback TCP port,
// with the core under its control (debug.hpp).
#pragma once

#include "emulator.hpp"
#include "gdb/monitor.hpp"

#include <cstdint>
#include <span>
#include <vector>

namespace keldra::emulator::gdb {

class Server {
  public:
    // Listens on 127.0.0.1:port (0 picks a free port). Throws
    // std::runtime_error with a one-line reason when it cannot.
    explicit Server(uint16_t port);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;
    uint16_t port() const { return port_; }

    // Waits for a debugger and serves it; the core starts halted at reset and
    // runs only when the debugger lets it, never past `until`. While one is
    // connected, a further connection is closed at once. When the debugger
    // detaches or disconnects (or takes nothing of a reply for 5 s) the run goes
    // on to `until` alone, in slices of `slice`, and a debugger that connects
    // meanwhile halts it where it is and takes over; a kill ends it where it is.
    // The run controls are asked before every slice, while waiting and while a
    // reply cannot be written, so a stop request (a signal) ends the session
    // with Outcome::Stopped. `monitor send` puts its bytes through `input`.
    Outcome serve(Emulator& emu, board::Board& board, LineInput& input, Cycle until, Cycle slice,
                  std::span<RunControl* const> controls);

  private:
    int listener_ = -1;
    uint16_t port_ = 0;
};

} // namespace keldra::emulator::gdb
