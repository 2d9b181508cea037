// SPDX-License-Identifier: MIT
// A serial port opened for sending: raw 8N1 at a given baud, no flow control,
// not made the controlling terminal. A real tty or a pseudo-terminal.
#pragma once

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>

namespace keldra::send {

// What went wrong with the port, as the one line to print.
struct PortError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class SerialPort {
  public:
    // Throws PortError: no such port, not a terminal, permission denied, busy,
    // a baud the port refuses.
    SerialPort(const std::string& path, uint32_t baud);
    ~SerialPort();
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;

    // Writes every byte and waits until they have left the port.
    void send(std::span<const uint8_t> bytes);

  private:
    std::string path_;
    int fd_ = -1;
};

} // namespace keldra::send
