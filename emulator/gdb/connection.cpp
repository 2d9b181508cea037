// SPDX-License-Identifier: MIT
// The connection's socket work: poll, recv, a bounded send, turn-away.
#include "gdb/connection.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <utility>

namespace keldra::emulator::gdb {
namespace {

// A debugger that takes nothing of a reply for this long has gone: the run
// carries on without it.
constexpr auto WRITE_GIVE_UP = std::chrono::seconds(5);
constexpr int WRITE_POLL_MS = 100; // between looks at the run controls (signals)

// One debugger at a time: a further connection is taken and closed at once,
// so that its client hears no at once instead of waiting to be let in.
void turn_away(int listener) {
    int fd = -1;
    while ((fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC)) >= 0)
        ::close(fd);
}

} // namespace

bool controls_allow(std::span<RunControl* const> controls, Cycle now, Cycle next) {
    for (RunControl* control : controls)
        if (!control->before_slice(now, next)) return false;
    return true;
}

int accept_client(int listener) {
    const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) return -1;
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

Connection::Connection(int fd, int listener, std::span<RunControl* const> controls,
                       std::function<Cycle()> now)
    : fd_(fd), listener_(listener), controls_(controls), now_(std::move(now)) {}

Connection::~Connection() { ::close(fd_); }

bool Connection::client_has_gone() {
    char byte = 0;
    return ::recv(fd_, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
}

Connection::State Connection::receive(int timeout_ms, PacketReader& reader) {
    if (state_ != State::Open) return state_;
    // A knock seen last time is settled now that this client's bytes are read:
    // if only its EOF is left, the knock is the next session's.
    if (knocked_) {
        knocked_ = false;
        if (client_has_gone()) return state_ = State::Gone;
        turn_away(listener_);
    }
    pollfd p[2] = {{fd_, POLLIN, 0}, {listener_, POLLIN, 0}};
    const int n = ::poll(p, 2, timeout_ms);
    if (n < 0) return state_ = errno == EINTR ? State::Open : State::Gone;
    if (p[1].revents & POLLIN) knocked_ = true;
    if (!(p[0].revents & (POLLIN | POLLHUP | POLLERR))) return state_;
    char buf[4096];
    const ssize_t got = ::recv(fd_, buf, sizeof buf, 0);
    if (got <= 0) {
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) return state_;
        return state_ = State::Gone;
    }
    reader.feed({buf, static_cast<size_t>(got)});
    return state_;
}

Connection::State Connection::write(const std::string& bytes) {
    if (state_ != State::Open) return state_;
    size_t done = 0;
    auto last_progress = std::chrono::steady_clock::now();
    while (done < bytes.size()) {
        const ssize_t n =
            ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            done += static_cast<size_t>(n);
            last_progress = std::chrono::steady_clock::now();
            continue;
        }
        if (n < 0 && errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) break;
        if (!controls_allow(controls_, now_(), now_())) return state_ = State::Stopped;
        if (std::chrono::steady_clock::now() - last_progress > WRITE_GIVE_UP) break;
        pollfd p{fd_, POLLOUT, 0};
        ::poll(&p, 1, WRITE_POLL_MS);
    }
    if (done < bytes.size()) state_ = State::Gone; // the run carries on without it
    return state_;
}

} // namespace keldra::emulator::gdb
