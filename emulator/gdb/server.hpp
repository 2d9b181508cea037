// keldra-sim's GDB server: one debugger at a time on a loopback TCP port,
// with the core under its control (debug.hpp).
#pragma once

#include "emulator/emulator.hpp"

#include <cstdint>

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
    // runs only when the debugger lets it, never past `until`. Further
    // connections are refused. When the debugger detaches or disconnects the
    // run goes on to `until` alone; a kill ends it where it is.
    Outcome serve(Emulator& emu, board::Board& board, Cycle until);

  private:
    int listener_ = -1;
    uint16_t port_ = 0;
};

} // namespace keldra::emulator::gdb
