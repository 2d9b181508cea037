// The session: requests from the debugger against the core, the core run in
// slices while the debugger waits so that Ctrl-C is seen, and stop replies.
#include "gdb/server.hpp"

#include "debug.hpp"
#include "gdb/packet.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <stdexcept>
#include <vector>

namespace keldra::emulator::gdb {
namespace {

// Emulated time run between looks at the socket while the core runs.
constexpr Cycle SLICE = board::CYCLES_PER_SECOND / 20;
constexpr uint32_t MAX_READ = 0x800; // bytes per memory read reply
// A debugger that takes nothing of a reply for this long has gone: the run
// carries on without it.
constexpr auto WRITE_GIVE_UP = std::chrono::seconds(5);
constexpr int WRITE_POLL_MS = 100; // between looks at the run controls (signals)

// What snprintf wrote into buf (n: its result). The buffers are sized for the
// longest text; one that did not fit is a fault here, never a cut-off reply.
std::string printed(const char* buf, size_t size, int n) {
    if (n < 0 || static_cast<size_t>(n) >= size)
        throw std::logic_error("GDB server: a reply longer than its buffer");
    return buf;
}

std::string target_xml() {
    std::string xml = "<?xml version=\"1.0\"?>\n<!DOCTYPE target SYSTEM \"gdb-target.dtd\">\n"
                      "<target version=\"1.0\">\n<architecture>arm</architecture>\n"
                      "<feature name=\"org.gnu.gdb.arm.m-profile\">\n";
    for (unsigned n = 0; n < DebugTarget::REGISTER_COUNT; ++n) {
        const std::string name = DebugTarget::REGISTER_NAMES[n];
        if (name == "msp") xml += "</feature>\n<feature name=\"org.keldra.m0plus.system\">\n";
        const char* type = name == "pc"                      ? "code_ptr"
                           : (name == "sp" || name == "msp") ? "data_ptr"
                                                             : "int";
        xml += "<reg name=\"" + name + "\" bitsize=\"32\" type=\"" + type + "\"/>\n";
    }
    return xml + "</feature>\n</target>\n";
}

std::string stop_reply(const DebugStop& s, int fault_signal) {
    char buf[48];
    switch (s.kind) {
    case DebugStop::Breakpoint:
        return "T05swbreak:;";
    case DebugStop::Watchpoint: {
        const char* what = s.watch_type == 2 ? "watch" : s.watch_type == 3 ? "rwatch" : "awatch";
        return printed(buf, sizeof buf,
                       std::snprintf(buf, sizeof buf, "T05%s:%x;", what, s.watch_addr));
    }
    case DebugStop::Interrupt:
        return printed(buf, sizeof buf, std::snprintf(buf, sizeof buf, "T%02x", SIGINT));
    case DebugStop::Fault:
        return printed(buf, sizeof buf, std::snprintf(buf, sizeof buf, "T%02x", fault_signal));
    case DebugStop::Finished:
        return "W00";
    case DebugStop::Step:
        break;
    }
    return printed(buf, sizeof buf, std::snprintf(buf, sizeof buf, "T%02x", SIGTRAP));
}

bool controls_allow(std::span<RunControl* const> controls, Cycle now, Cycle next) {
    for (RunControl* control : controls)
        if (!control->before_slice(now, next)) return false;
    return true;
}

// One debugger at a time: a further connection is taken and closed at once,
// so that its client hears no at once instead of waiting to be let in.
void turn_away(int listener) {
    int fd = -1;
    while ((fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC)) >= 0)
        ::close(fd);
}

// While the run goes on alone after a detach: a debugger that connects stops
// it where it is and takes over.
class AttachWatch : public RunControl {
  public:
    explicit AttachWatch(int listener) : listener_(listener) {}
    bool before_slice(Cycle, Cycle) override {
        fd_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        return fd_ < 0;
    }
    int fd() const { return fd_; }

  private:
    int listener_, fd_ = -1;
};

class Session {
  public:
    enum class End { None, Detached, Killed, Finished, Faulted, Stopped };

    Session(int fd, int listener, Emulator& emu, board::Board& board, Cycle until,
            std::span<RunControl* const> controls)
        : fd_(fd), listener_(listener), target_(emu, board), board_(board), until_(until),
          controls_(controls) {}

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
                if (auto stop = target_.resume(until_, SLICE)) {
                    running_ = false;
                    report(*stop);
                }
                if (end_ != End::None || !receive(running_ ? 0 : -1)) break;
            } else if (!receive(-1)) {
                break;
            }
            Event e;
            while (end_ == End::None && reader_.next(e))
                handle(e);
        }
        return end_ == End::None ? End::Detached : end_; // a disconnect counts as a detach
    }

  private:
    // False once the debugger has gone.
    bool receive(int timeout_ms) {
        pollfd p[2] = {{fd_, POLLIN, 0}, {listener_, POLLIN, 0}};
        const int n = ::poll(p, 2, timeout_ms);
        if (n < 0) return errno == EINTR;
        if (p[1].revents & POLLIN) turn_away(listener_);
        if (!(p[0].revents & (POLLIN | POLLHUP | POLLERR))) return true;
        char buf[4096];
        const ssize_t got = ::recv(fd_, buf, sizeof buf, 0);
        if (got <= 0) return got < 0 && (errno == EINTR || errno == EAGAIN);
        reader_.feed({buf, static_cast<size_t>(got)});
        return true;
    }

    // Never blocks for long: while the client takes nothing, the run controls
    // are asked (a signal ends the session), and after WRITE_GIVE_UP the
    // client counts as gone.
    void write_raw(const std::string& bytes) {
        if (end_ == End::Stopped || gone_) return;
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
            if (!controls_allow(controls_, target_.now(), target_.now())) {
                end_ = End::Stopped;
                return;
            }
            if (std::chrono::steady_clock::now() - last_progress > WRITE_GIVE_UP) break;
            pollfd p{fd_, POLLOUT, 0};
            ::poll(&p, 1, WRITE_POLL_MS);
        }
        if (done == bytes.size()) return;
        gone_ = true; // the run carries on without it
        if (end_ == End::None) end_ = End::Detached;
    }

    void send(const std::string& payload) {
        last_ = frame(payload);
        write_raw(last_);
    }

    void handle(const Event& e) {
        switch (e.kind) {
        case Event::Ack:
            return;
        case Event::Nak:
            if (!last_.empty()) write_raw(last_);
            return;
        case Event::BadChecksum:
            if (!no_ack_) write_raw("-");
            return;
        case Event::Interrupt:
            if (running_) {
                running_ = false;
                report({DebugStop::Interrupt});
            }
            return;
        case Event::Packet:
            if (!no_ack_) write_raw("+");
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
        char buf[8];
        send(printed(buf, sizeof buf,
                     std::snprintf(buf, sizeof buf, "X%02x", target_.fault_signal())));
        end_ = End::Faulted;
        return true;
    }

    void answer(const Request& r) {
        switch (r.kind) {
        case Request::Unknown:
            return send("");
        case Request::Malformed:
            return send("E01");
        case Request::StopReason:
            return send(last_stop_);
        case Request::Supported:
            return send("PacketSize=4000;qXfer:features:read+;swbreak+;vContSupported+;"
                        "QStartNoAckMode+");
        case Request::NoAckMode:
            send("OK");
            no_ack_ = true;
            return;
        case Request::ReadFeatures:
            return read_features(r);
        case Request::ReadRegisters: {
            std::string out;
            for (unsigned n = 0; n < DebugTarget::REGISTER_COUNT; ++n)
                out += hex32le(target_.read_register(n));
            return send(out);
        }
        case Request::WriteRegisters:
            for (unsigned n = 0; n < DebugTarget::REGISTER_COUNT && 4 * n + 4 <= r.data.size(); ++n)
                target_.write_register(n, le32(r.data, size_t{4} * n));
            return send("OK");
        case Request::ReadRegister:
            if (r.addr >= DebugTarget::REGISTER_COUNT) return send("E01");
            return send(hex32le(target_.read_register(static_cast<unsigned>(r.addr))));
        case Request::WriteRegister:
            if (r.addr >= DebugTarget::REGISTER_COUNT || r.data.size() != 4) return send("E01");
            target_.write_register(static_cast<unsigned>(r.addr), le32(r.data, 0));
            return send("OK");
        case Request::ReadMemory: {
            if (r.addr > UINT32_MAX) return send("E01");
            const auto len = static_cast<uint32_t>(std::min<uint64_t>(r.len, MAX_READ));
            const std::string bytes = target_.read_memory(static_cast<uint32_t>(r.addr), len);
            return send(bytes.empty() && len ? "E01" : to_hex(bytes));
        }
        case Request::WriteMemory:
            if (r.addr > UINT32_MAX || !target_.write_memory(static_cast<uint32_t>(r.addr), r.data))
                return send("E01");
            return send("OK");
        case Request::Continue:
            if (ended_by_fault()) return;
            if (r.resume_at) target_.write_register(15, static_cast<uint32_t>(*r.resume_at));
            running_ = true;
            return;
        case Request::Step:
            if (ended_by_fault()) return;
            if (r.resume_at) target_.write_register(15, static_cast<uint32_t>(*r.resume_at));
            return report(target_.step(until_));
        case Request::InsertPoint:
        case Request::RemovePoint:
            return point(r);
        case Request::Detach:
            send("OK");
            end_ = End::Detached;
            return;
        case Request::Kill:
            send("OK");
            end_ = End::Killed;
            return;
        case Request::Monitor: {
            bool failed = false;
            const std::string text = monitor(r.data, failed);
            if (!failed) return send(to_hex(text));
            // A reset that failed: the message, then an error for the command.
            send("O" + to_hex(text));
            return send("E01");
        }
        case Request::VContQuery:
            return send("vCont;c;C;s;S");
        case Request::Attached:
            return send("1");
        case Request::CurrentThread:
            return send("QC1");
        case Request::ThreadListFirst:
            return send("m1");
        case Request::ThreadListNext:
            return send("l");
        case Request::SetThread:
            return send("OK");
        }
    }

    static uint32_t le32(const std::string& d, size_t at) {
        uint32_t v = 0;
        for (size_t i = 0; i < 4; ++i)
            v |= uint32_t{static_cast<uint8_t>(d[at + i])} << (8 * i);
        return v;
    }

    void read_features(const Request& r) {
        if (r.data != "target.xml") return send("E00");
        static const std::string xml = target_xml();
        if (r.addr >= xml.size()) return send("l");
        const std::string part = xml.substr(r.addr, r.len);
        send((r.addr + part.size() >= xml.size() ? "l" : "m") + part);
    }

    void point(const Request& r) {
        const bool insert = r.kind == Request::InsertPoint;
        if (r.addr > UINT32_MAX) return send("E01");
        const auto addr = static_cast<uint32_t>(r.addr);
        if (r.type <= 1) {
            insert ? target_.insert_breakpoint(addr) : target_.remove_breakpoint(addr);
            return send("OK");
        }
        if (r.len > UINT32_MAX) return send("E01");
        const auto len = static_cast<uint32_t>(r.len);
        if (!insert) {
            target_.remove_watchpoint(addr, len, r.type);
            return send("OK");
        }
        send(target_.insert_watchpoint(addr, len, r.type) ? "OK" : "E01");
    }

    std::string monitor(const std::string& line, bool& failed) {
        char buf[160];
        if (line == "reset") {
            target_.reset();
            failed = target_.fault().has_value();
            if (failed) return "core reset failed: " + target_.fault()->message + "\n";
            return printed(buf, sizeof buf,
                           std::snprintf(buf, sizeof buf, "core reset: pc 0x%08x, sp 0x%08x\n",
                                         target_.read_register(15), target_.read_register(13)));
        }
        if (line == "time") {
            const Cycle c = target_.now();
            return printed(buf, sizeof buf,
                           std::snprintf(buf, sizeof buf, "time %.9f s, cycle %llu\n",
                                         static_cast<double>(c) / board::CYCLES_PER_SECOND,
                                         static_cast<unsigned long long>(c)));
        }
        if (line.rfind("send ", 0) == 0) {
            const auto bytes = from_hex(line.substr(5));
            if (!bytes || bytes->empty()) return "send: expected an even number of hex digits\n";
            const std::vector<uint8_t> v(bytes->begin(), bytes->end());
            const Cycle end = board_.sender().send(target_.now(), v);
            return printed(buf, sizeof buf,
                           std::snprintf(buf, sizeof buf,
                                         "sending %zu bytes from cycle %llu to cycle %llu\n",
                                         v.size(), static_cast<unsigned long long>(target_.now()),
                                         static_cast<unsigned long long>(end)));
        }
        return "monitor commands: reset (core reset), time (emulated time and cycle), "
               "send HEX (bytes onto the receive line now)\n";
    }

    int fd_, listener_;
    DebugTarget target_;
    board::Board& board_;
    Cycle until_;
    std::span<RunControl* const> controls_;
    PacketReader reader_;
    bool no_ack_ = false, running_ = false, gone_ = false;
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

Outcome Server::serve(Emulator& emu, board::Board& board, Cycle until, Cycle slice,
                      std::span<RunControl* const> controls) {
    std::cerr << "keldra-sim: waiting for GDB on 127.0.0.1:" << port_ << std::endl;
    int fd = -1;
    while (fd < 0) {
        pollfd p{listener_, POLLIN, 0};
        if (::poll(&p, 1, -1) > 0)
            fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0 && errno != EINTR && errno != EAGAIN && errno != ECONNABORTED)
            throw std::runtime_error(std::string("accept: ") + std::strerror(errno));
        if (fd < 0 && !controls_allow(controls, emu.now(), emu.now())) return Outcome::Stopped;
    }
    for (;;) {
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        const Session::End end = Session(fd, listener_, emu, board, until, controls).run();
        ::close(fd);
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
