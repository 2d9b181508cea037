// SPDX-License-Identifier: MIT
// The session: the core run in slices while the debugger waits, so that
// Ctrl-C is seen, stop replies, and each request handed to its family
// (commands.hpp, monitor.hpp) over the connection (connection.hpp).
#include "gdb/server.hpp"

#include "debug.hpp"
#include "debug_history.hpp"
#include "gdb/commands.hpp"
#include "gdb/connection.hpp"
#include "gdb/monitor.hpp"
#include "gdb/packet.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <iostream>
#include <stdexcept>
#include <vector>

namespace keldra::emulator::gdb {
namespace {

// Emulated time run between looks at the socket while the core runs.
constexpr Cycle SLICE = board::CYCLES_PER_SECOND / 20;

std::string hex_digits(uint32_t v, int width) {
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string out;
    do {
        out.insert(out.begin(), DIGITS[v & 0xf]);
        v >>= 4;
    } while (v || static_cast<int>(out.size()) < width);
    return out;
}

std::string signal_reply(char kind, int signo) {
    return kind + hex_digits(static_cast<uint32_t>(signo) & 0xff, 2);
}

std::string stop_reply(const DebugStop& s, int fault_signal) {
    switch (s.kind) {
    case DebugStop::Breakpoint:
        return "T05swbreak:;";
    case DebugStop::Watchpoint: {
        const char* what = s.watch_type == 2 ? "watch" : s.watch_type == 3 ? "rwatch" : "awatch";
        return std::string("T05") + what + ":" + hex_digits(s.watch_addr, 1) + ";";
    }
    case DebugStop::Interrupt:
        return signal_reply('T', SIGINT);
    case DebugStop::Fault:
        return signal_reply('T', fault_signal);
    case DebugStop::Finished:
        return "W00";
    case DebugStop::HistoryStart:
        return "T05replaylog:begin;";
    case DebugStop::Step:
        break;
    }
    return signal_reply('T', SIGTRAP);
}

class Session {
  public:
    enum class End { None, Detached, Killed, Finished, Faulted, Stopped };

    Session(int fd, int listener, Emulator& emu, board::Board& board, LineInput& input, Cycle until,
            std::span<RunControl* const> controls)
        : target_(emu, board),
          connection_(fd, listener, controls, [this] { return target_.now(); }),
          history_(target_, target_.machine(), until), monitor_(target_, input, history_),
          until_(until), controls_(controls) {}

    End run() {
        while (end_ == End::None) {
            // The run controls see every slice the core runs, and a halted core
            // too (with time standing still), so a signal ends the session.
            const Cycle now = target_.now();
            if (!controls_allow(controls_, now, running_ ? now + SLICE : now)) {
                end_ = End::Stopped;
                break;
            }
            if (running_) {
                if (auto stop = history_.resume(SLICE)) {
                    running_ = false;
                    report(*stop);
                }
                if (end_ != End::None) break;
            }
            if (!received(running_ ? 0 : -1)) break;
            Event e;
            while (end_ == End::None && reader_.next(e))
                handle(e);
        }
        return end_ == End::None ? End::Detached : end_; // a disconnect counts as a detach
    }

  private:
    bool received(int timeout_ms) { return settled(connection_.receive(timeout_ms, reader_)); }

    // False once the session is over for the connection's sake.
    bool settled(Connection::State state) {
        if (state == Connection::State::Open) return true;
        if (end_ == End::None || state == Connection::State::Stopped)
            end_ = state == Connection::State::Stopped ? End::Stopped : End::Detached;
        return false;
    }

    void write(const std::string& bytes) { settled(connection_.write(bytes)); }

    void send(const std::string& payload) {
        last_ = frame(payload);
        write(last_);
    }

    void handle(const Event& e) {
        switch (e.kind) {
        case Event::Ack:
            return;
        case Event::Nak:
            if (!last_.empty()) write(last_);
            return;
        case Event::BadChecksum:
            if (!no_ack_) write("-");
            return;
        case Event::Interrupt:
            if (running_) {
                running_ = false;
                report({DebugStop::Interrupt});
            }
            return;
        case Event::Packet:
            if (!no_ack_) write("+");
            if (!running_) answer(parse(e.payload)); // all-stop: nothing else while running
            return;
        }
    }

    void report(const DebugStop& s) {
        if (s.kind == DebugStop::Fault && target_.fault())
            send("O" + to_hex("firmware fault: " + target_.fault()->message + "\n"));
        last_stop_ = stop_reply(s, target_.fault_signal());
        send(last_stop_);
        if (s.kind == DebugStop::Finished) end_ = End::Finished;
    }

    // A fault ends the run: resuming reports the program's end.
    bool ended_by_fault() {
        if (!target_.fault()) return false;
        send(signal_reply('X', target_.fault_signal()));
        end_ = End::Faulted;
        return true;
    }

    void answer(const Request& r) {
        for (auto family : {registers, memory, points}) {
            if (const auto reply = family(r, target_)) {
                // A write that took makes what follows another history.
                const bool write = r.kind == Request::WriteRegisters ||
                                   r.kind == Request::WriteRegister ||
                                   r.kind == Request::WriteMemory;
                if (write && *reply == "OK") history_.fork();
                return send(*reply);
            }
        }
        if (const auto reply = queries(r, ";ReverseStep+;ReverseContinue+")) return send(*reply);
        switch (r.kind) {
        case Request::Malformed:
            return send("E01");
        case Request::StopReason:
            return send(last_stop_);
        case Request::NoAckMode:
            send("OK");
            no_ack_ = true;
            return;
        case Request::Continue:
        case Request::Step:
            if (ended_by_fault()) return;
            if (r.resume_at) {
                target_.write_register(15, static_cast<uint32_t>(*r.resume_at));
                history_.fork();
            }
            if (r.kind == Request::Step) return report(history_.step());
            running_ = true;
            return;
        case Request::ReverseStep:
            return report(history_.reverse_step());
        case Request::ReverseContinue:
            return report(history_.reverse_continue());
        case Request::Detach:
            send("OK");
            end_ = End::Detached;
            return;
        case Request::Kill:
            send("OK");
            end_ = End::Killed;
            return;
        case Request::Monitor: {
            const Monitor::Reply reply = monitor_.run(r.data);
            if (!reply.failed) return send(to_hex(reply.text));
            // A command that failed: the message, then an error for the command.
            send("O" + to_hex(reply.text));
            return send("E01");
        }
        default:
            return send(""); // not one this server knows
        }
    }

    DebugTarget target_;
    Connection connection_;
    History history_;
    Monitor monitor_;
    Cycle until_;
    std::span<RunControl* const> controls_;
    PacketReader reader_;
    bool no_ack_ = false, running_ = false;
    std::string last_, last_stop_ = "S05";
    End end_ = End::None;
};

} // namespace

Server::Server(uint16_t port) : listener_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    const auto fail = [&](const char* what) {
        const std::string msg = std::string("cannot ") + what +
                                " on 127.0.0.1:" + std::to_string(port) + ": " +
                                std::strerror(errno);
        if (listener_ >= 0) ::close(listener_);
        throw std::runtime_error(msg);
    };
    if (listener_ < 0) fail("open a socket");
    const int one = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) < 0) fail("listen");
    if (::listen(listener_, 4) < 0) fail("listen");
    ::fcntl(listener_, F_SETFL, ::fcntl(listener_, F_GETFL) | O_NONBLOCK);
    socklen_t len = sizeof a;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
}

Server::~Server() {
    if (listener_ >= 0) ::close(listener_);
}

Outcome Server::serve(Emulator& emu, board::Board& board, LineInput& input, Cycle until,
                      Cycle slice, std::span<RunControl* const> controls) {
    std::cerr << "keldra-sim: waiting for GDB on 127.0.0.1:" << port_ << std::endl;
    int fd = -1;
    while (fd < 0) {
        pollfd p{listener_, POLLIN, 0};
        if (::poll(&p, 1, -1) > 0) fd = accept_client(listener_);
        if (fd < 0 && errno != EINTR && errno != EAGAIN && errno != ECONNABORTED)
            throw std::runtime_error(std::string("accept: ") + std::strerror(errno));
        if (fd < 0 && !controls_allow(controls, emu.now(), emu.now())) return Outcome::Stopped;
    }
    for (;;) {
        const Session::End end = Session(fd, listener_, emu, board, input, until, controls).run();
        switch (end) {
        case Session::End::Faulted:
            return Outcome::Faulted;
        case Session::End::Killed:
            std::cerr << "keldra-sim: killed by the debugger" << std::endl;
            return emu.fault() ? Outcome::Faulted : Outcome::ReachedUntil;
        case Session::End::Finished:
            return Outcome::ReachedUntil;
        case Session::End::Stopped:
            return Outcome::Stopped;
        default:
            break;
        }
        // Detached: the run goes on alone until a debugger attaches again.
        AttachWatch watch(listener_);
        std::vector<RunControl*> watched(controls.begin(), controls.end());
        watched.push_back(&watch);
        const Outcome outcome = emu.run(until, slice, watched);
        if (outcome != Outcome::Stopped || watch.fd() < 0) return outcome;
        fd = watch.fd();
    }
}

} // namespace keldra::emulator::gdb
