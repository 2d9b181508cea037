// SPDX-License-Identifier: MIT
#include "serial_port.hpp"

#include "cmdline/serial_speed.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <termios.h>
#include <unistd.h>

namespace keldra::send {

SerialPort::SerialPort(const std::string& path, uint32_t baud) : path_(path) {
    const std::string port = "'" + path + "'";
    const speed_t speed = cmdline::speed_for(baud);
    if (!speed) throw PortError("baud " + std::to_string(baud) + " is not a standard serial speed");
    // Non-blocking, so that a port without carrier does not hang the open.
    fd_ = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) {
        const int err = errno;
        switch (err) {
        case ENOENT:
            throw PortError("no such port " + port);
        case EACCES:
            throw PortError("permission denied on " + port +
                            " (serial ports usually belong to the group 'dialout': "
                            "sudo usermod -aG dialout $USER, then log in again)");
        case EBUSY:
            throw PortError("port " + port + " is busy: another program has it open");
        default:
            throw PortError("cannot open " + port + ": " + std::strerror(err));
        }
    }
    if (!isatty(fd_)) {
        close(fd_);
        throw PortError(port + " is not a terminal (not a serial port)");
    }
    // Serial programs take the port with an exclusive lock; respect theirs.
    if (flock(fd_, LOCK_EX | LOCK_NB) != 0) {
        close(fd_);
        throw PortError("port " + port + " is busy: another program has it open");
    }
    termios tio{};
    if (tcgetattr(fd_, &tio) != 0) {
        close(fd_);
        throw PortError("cannot read the settings of " + port + ": " + std::strerror(errno));
    }
    cfmakeraw(&tio); // 8 data bits, no parity, no translation
    tio.c_cflag &= ~(CSTOPB | PARENB | CRTSCTS);
    tio.c_cflag |= CLOCAL | CREAD | CS8;
    tio.c_iflag &= ~(IXON | IXOFF | IXANY);
    cfsetispeed(&tio, speed);
    cfsetospeed(&tio, speed);
    termios got{};
    if (tcsetattr(fd_, TCSANOW, &tio) != 0 || tcgetattr(fd_, &got) != 0 ||
        cfgetospeed(&got) != speed) {
        close(fd_);
        throw PortError("port " + port + " refuses baud " + std::to_string(baud));
    }
    fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
}

SerialPort::~SerialPort() {
    if (fd_ >= 0) close(fd_);
}

void SerialPort::send(std::span<const uint8_t> bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(fd_, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0)
            throw PortError("writing to '" + path_ + "' failed after " + std::to_string(done) +
                            " of " + std::to_string(bytes.size()) +
                            " bytes: " + std::strerror(n < 0 ? errno : EIO));
        done += size_t(n);
    }
    while (tcdrain(fd_) != 0)
        if (errno != EINTR)
            throw PortError("waiting for '" + path_ + "' to send failed: " + std::strerror(errno));
}

} // namespace keldra::send
