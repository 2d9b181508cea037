// SPDX-License-Identifier: MIT
#include "cli/live.hpp"

#include "cli/options.hpp"
#include "cmdline/serial_speed.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <iomanip>
#include <poll.h>
#include <sstream>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace keldra::sim {
namespace {

volatile std::sig_atomic_t caught = 0;

extern "C" void on_stop_signal(int signo) { caught = signo; }

std::string seconds_text(double s, int decimals) {
    std::ostringstream out;
    out << std::fixed << std::setprecision(decimals) << s;
    return out.str();
}

} // namespace

Cycle WallClock::now() const {
    // cycles_in is exact over any span: nanoseconds times the clock rate pass
    // 2^64 after 768 s.
    return cmdline::cycles_in(std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::steady_clock::now() - start_));
}

double WallClock::seconds() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
}

// ---- signals ------------------------------------------------------------------------

StopOnSignal::StopOnSignal() {
    struct sigaction sa {};
    sa.sa_handler = on_stop_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0; // no SA_RESTART: a wait in the pacer ends at once
    sigaction(SIGINT, &sa, &old_int_);
    sigaction(SIGTERM, &sa, &old_term_);
    sigaction(SIGHUP, &sa, &old_hup_);
}

StopOnSignal::~StopOnSignal() {
    sigaction(SIGINT, &old_int_, nullptr);
    sigaction(SIGTERM, &old_term_, nullptr);
    sigaction(SIGHUP, &old_hup_, nullptr);
}

int StopOnSignal::signal() { return caught; }

// ---- the live serial link -------------------------------------------------------------

PtyLink::PtyLink(const std::string& path, InputLine& input, const WallClock& clock)
    : path_(path), input_(input), clock_(clock) {
    const auto fail = [&](const std::string& why) {
        if (slave_ >= 0) close(slave_);
        if (master_ >= 0) close(master_);
        throw BadValue("--pty " + quoted_path(path) + ": " + why);
    };
    struct stat st {};
    const char* taken = "already exists; not replacing it (remove it first if a run that was "
                        "killed left it)";
    if (lstat(path.c_str(), &st) == 0) fail(taken);
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0 || !ptsname(master_))
        fail(std::string("cannot open a pseudo-terminal: ") + std::strerror(errno));
    slave_name_ = ptsname(master_);
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    // Holding the slave side open keeps the link up between clients.
    slave_ = open(slave_name_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios tio{};
    if (slave_ < 0 || tcgetattr(slave_, &tio) != 0)
        fail("cannot open " + slave_name_ + ": " + std::strerror(errno));
    cfmakeraw(&tio);
    // The terminal starts at --baud; a client that sets another speed is heard at it.
    default_speed_ = cmdline::speed_for(input.baud());
    if (default_speed_ != B0) cfsetspeed(&tio, default_speed_);
    default_speed_ = cfgetospeed(&tio);
    tcsetattr(slave_, TCSANOW, &tio);
    // symlink() never replaces: a path another run took since the look above is refused too.
    if (symlink(slave_name_.c_str(), path.c_str()) != 0) {
        const int err = errno;
        fail(err == EEXIST ? taken : std::string("cannot make the link: ") + std::strerror(err));
    }
}

PtyLink::~PtyLink() {
    std::vector<char> target(slave_name_.size() + 2);
    const ssize_t n = readlink(path_.c_str(), target.data(), target.size());
    if (n >= 0 && std::string(target.data(), size_t(n)) == slave_name_) unlink(path_.c_str());
    if (slave_ >= 0) close(slave_);
    if (master_ >= 0) close(master_);
}

bool PtyLink::before_slice(Cycle now, Cycle) {
    now_ = now;
    take();
    return true;
}

// Never before the emulated present (the line's past is settled), nor more
// than LEAD_LIMIT after it.
Cycle PtyLink::arrival() const { return std::clamp(clock_.now(), now_, now_ + LEAD_LIMIT); }

bool PtyLink::wants_input() const { return line_free_ <= arrival() + BACKLOG; }

uint32_t PtyLink::client_baud() const {
    termios tio{};
    if (tcgetattr(slave_, &tio) != 0) return input_.baud();
    const speed_t speed = cfgetospeed(&tio);
    const uint32_t baud = cmdline::baud_of(speed);
    // The speed the link started at (or none, B0) stands for --baud.
    return speed == default_speed_ || baud == 0 ? input_.baud() : baud;
}

void PtyLink::take() {
    uint8_t buf[256];
    while (wants_input()) {
        const ssize_t n = read(master_, buf, sizeof buf);
        if (n <= 0) return; // nothing more now (EAGAIN), or no client (EIO)
        // At the speed the client set on its terminal, as a real line would carry them.
        line_free_ = input_.arrived(arrival(), std::span(buf, size_t(n)), client_baud()).end;
        bytes_ += uint64_t(n);
    }
}

// ---- pacing ------------------------------------------------------------------------

bool Pacer::before_slice(Cycle, Cycle next) {
    for (;;) {
        const Cycle wall = clock_.now();
        if (wall >= next) return true;
        if (StopOnSignal::signal()) return false;
        const auto ns = uint64_t(cmdline::duration_of(next - wall).count()) + 1;
        const timespec wait{time_t(ns / 1'000'000'000u), long(ns % 1'000'000'000u)};
        // A link whose backlog is full is left unread until the line drains.
        pollfd p{link_ && link_->wants_input() ? link_->fd() : -1, POLLIN, 0};
        if (ppoll(&p, 1, &wait, nullptr) > 0 && link_ && (p.revents & POLLIN)) link_->take();
        if (p.revents & (POLLHUP | POLLERR)) nanosleep(&wait, nullptr);
    }
}

// ---- progress ------------------------------------------------------------------------

bool Progress::before_slice(Cycle now, Cycle) {
    const double wall = clock_.seconds();
    if (wall < 1.0 || wall - shown_at_ < 0.25) return true;
    shown_at_ = wall;
    shown_ = true;
    const double emulated = double(now) / board::CYCLES_PER_SECOND;
    std::string line = "\rkeldra-sim: " + seconds_text(emulated, 3) + " s emulated";
    if (until_ != board::NEVER)
        line += " of " + seconds_text(double(until_) / board::CYCLES_PER_SECOND, 3) + " s (" +
                std::to_string(unsigned(100.0 * double(now) / double(until_))) + "%)";
    line += ", " + seconds_text(emulated / wall, 1) + "x real time\033[K";
    // Progress is advice on a terminal: a failed write to it must not stop the
    // run, and standard error is where it would be reported.
    (void)std::fputs(line.c_str(), stderr);
    (void)std::fflush(stderr);
    return true;
}

Progress::~Progress() {
    if (shown_) (void)std::fputs("\r\033[K", stderr); // as above: advice only
}

// ---- the trace as it happens ------------------------------------------------------------

TraceWriter::TraceWriter(const board::MotorTrace& trace, Output& out, std::optional<Cycle> from)
    : trace_(trace), out_(out) {
    out_.stream() << board::MotorTrace::CSV_HEADER << '\n';
    if (!from) return;
    board::MotorTrace::from({{*from, trace.at(*from)}}, std::nullopt)
        .write_csv_rows(out_.stream(), 0);
    written_ = trace.rows().size();
}

bool TraceWriter::before_slice(Cycle, Cycle) {
    if (written_ == trace_.rows().size()) return true;
    written_ = trace_.write_csv_rows(out_.stream(), written_);
    out_.check();
    return true;
}

// ---- bytes the receiver cannot hear ------------------------------------------------

bool DeafReceiver::before_slice(Cycle now, Cycle) {
    const bool on = board_.uart().receiving();
    if (!said_ && !was_on_ && !on) {
        const Cycle edge = sender_.next_falling_edge(from_);
        if (edge < now) {
            said_ = true;
            // Past a progress line, if one is showing.
            (void)std::fprintf(stderr,
                               "%skeldra-sim: bytes reached the receive line at %s s while "
                               "UART0's receiver was off: they are lost, as on the chip\n",
                               clear_line_ ? "\r\033[K" : "",
                               seconds_text(double(edge) / board::CYCLES_PER_SECOND, 6).c_str());
        }
    }
    was_on_ = on;
    from_ = now;
    return true;
}

} // namespace keldra::sim
