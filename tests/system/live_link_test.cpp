// SPDX-License-Identifier: MIT
// keldra-send's command line, and a live serial link: keldra-sim --pty on the
// real image, driven by keldra-send and by a pyserial client, watched through
// the trace as it happens.
#include "support/firmware.hpp"
#include "support/process.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <poll.h>
#include <random>
#include <sstream>
#include <sys/file.h>
#include <termios.h>
#include <thread>

namespace keldra::systest {
namespace {

using Clock = std::chrono::steady_clock;

// A pseudo-terminal standing in for a serial port; the test reads what was sent.
struct Pty {
    Pty() {
        master = posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
            throw std::runtime_error("no pseudo-terminal");
        slave = ptsname(master);
        hold = open(slave.c_str(), O_RDWR | O_NOCTTY);
        termios t{};
        tcgetattr(hold, &t);
        cfmakeraw(&t);
        tcsetattr(hold, TCSANOW, &t);
        fcntl(master, F_SETFL, O_NONBLOCK);
    }
    ~Pty() {
        close(hold);
        close(master);
    }
    std::string sent() const {
        std::string out;
        char buf[64];
        for (ssize_t n; (n = read(master, buf, sizeof buf)) > 0;)
            out.append(buf, size_t(n));
        return out;
    }
    int master, hold;
    std::string slave;
};

std::string hex6(uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%06X", v);
    return buf;
}

TEST(KeldraSend, EncodesFramesAndRefusesBadArgumentsSendingNothing) {
    Pty port, busy;
    ASSERT_EQ(flock(busy.hold, LOCK_EX | LOCK_NB), 0); // another program holds that port
    const std::string missing = temp_path("no-such-port");
    const struct {
        std::vector<std::string> args; // "PORT" and "BUSY" stand for the two ports
        int status;
        std::string out_or_err; // standard output when 0, else a piece of the one error line
        std::string sent;       // the bytes that reached PORT
    } cases[] = {
        {{"-p", "PORT", "open-then-close", "0xA5C301"}, 0, "", "\x02\xA5\xC3\x01"},
        {{"--port", "PORT", "-b", "9600", "close", "A5C301"}, 0, "", "\x01\xA5\xC3\x01"},
        {{"-p", "PORT", "open", "0007"}, 0, "", std::string("\x00\x00\x00\x07", 4)},
        // Digits alone that read differently as hex and as decimal: both readings.
        {{"-p", "PORT", "open", "10863361"},
         2,
         "ambiguous: 0x10863361 as hex, 0xA5C301 (10863361) as decimal",
         ""},
        {{"-p", "PORT", "open", "010"},
         2,
         "ambiguous: 0x000010 as hex, 0x00000A (10) as decimal",
         ""},
        {{"-p", "PORT", "--raw", "02A5C3"}, 0, "", "\x02\xA5\xC3"},
        {{"-p", "PORT", "--raw", "07", "--repeat", "3", "--interval", "5ms"},
         0,
         "",
         "\x07\x07\x07"},
        {{"--dry-run", "open-then-close", "0xa5c301"}, 0, "02 A5 C3 01\n", ""},
        {{"--dry-run", "255", "0"}, 0, "FF 00 00 00\n", ""},
        {{"--dry-run", "0x10", "0xFFFFFF"}, 0, "10 FF FF FF\n", ""},
        {{"-p", "PORT", "open", "0x1000000"}, 2, "does not fit in 24 bits", ""},
        {{"-p", "PORT", "open", "0x01000000"}, 2, "does not fit in 24 bits", ""},
        {{"-p", "PORT", "open", "0xA5G301"}, 2, "bad CHECK", ""},
        {{"-p", "PORT", "shut", "0xA5C301"}, 2, "unknown ACTION 'shut'", ""},
        {{"-p", "PORT", "256", "0xA5C301"}, 2, "unknown ACTION '256'", ""},
        // ACTION is decimal or 0x hex: hex digits alone are no number, letters or not.
        {{"--dry-run", "010", "0xA5C301"}, 0, "0A A5 C3 01\n", ""},
        {{"-p", "PORT", "1f", "0xA5C301"}, 2, "unknown ACTION '1f'", ""},
        {{"-p", "PORT", "ff", "0xA5C301"}, 2, "unknown ACTION 'ff'", ""},
        {{"-p", "PORT", "open"}, 2, "expected ACTION and CHECK", ""},
        {{"-p", "PORT", "--raw", "02A5C"}, 2, "even number", ""},
        {{"-p", "PORT", "--raw", "02", "open", "1"}, 2, "--raw takes no ACTION", ""},
        {{"-p", "PORT", "--raw", "02", "--interval", "soon", "--repeat", "2"}, 2, "bad TIME", ""},
        {{"-p", "PORT", "-b", "0", "open", "1"}, 2, "--baud", ""},
        {{"open", "0xA5C301"}, 2, "no port", ""},
        // A baud with no serial speed is a wrong argument, found before the port.
        {{"-p", "PORT", "-b", "12345", "open", "1"}, 2, "baud 12345 is not a standard", ""},
        {{"--dry-run", "-b", "12345", "open", "1"}, 2, "baud 12345 is not a standard", ""},
        {{"-p", "PORT", "open", "99999999999999999"}, 2, "does not fit in 24 bits", ""},
        {{"-p", "PORT", "open", "0x99999999999999999"}, 2, "does not fit in 24 bits", ""},
        {{"-p", "", "open", "1"}, 2, "must not be empty", ""},
        {{"-p", "PORT", "--raw", "07", "--repeat", "2", "--interval", "1000001s"},
         2,
         "later than",
         ""},
        {{"-p", missing, "open", "1"}, 1, "no such port '" + missing + "'", ""},
        {{"-p", "/dev/null", "open", "1"}, 1, "'/dev/null' is not a terminal", ""},
        {{"-p", "BUSY", "open", "1"}, 1, "is busy", ""},
        // A user outside the port's group (root can open anything, so as nobody).
        {{"AS_NOBODY", "-p", "PORT", "open", "1"}, 1, "permission denied on", ""},
    };
    for (const auto& c : cases) {
        std::vector<std::string> argv{KELDRA_SEND};
        std::string shown;
        bool skip = false;
        for (std::string a : c.args) {
            if (a == "AS_NOBODY") {
                skip = getuid() != 0; // only root can become another user
                argv.insert(argv.begin(), {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534",
                                           "--clear-groups"});
                continue;
            }
            if (a == "PORT") a = port.slave;
            if (a == "BUSY") a = busy.slave;
            argv.push_back(a);
            shown += " " + a;
        }
        if (skip) continue;
        const Finished r = run_program(argv, temp_path("send"));
        EXPECT_EQ(r.status, c.status) << shown << ": " << r.err;
        if (c.status == 0) {
            EXPECT_EQ(r.out, c.out_or_err) << shown;
            EXPECT_EQ(r.err, "") << shown;
        } else {
            EXPECT_EQ(count_lines(r.err), 1u) << shown << ": " << r.err;
            EXPECT_NE(r.err.find(c.out_or_err), std::string::npos) << shown << ": " << r.err;
        }
        EXPECT_EQ(port.sent(), c.sent) << shown;
        EXPECT_EQ(busy.sent(), "") << shown;
    }
}

// The trace of a live run, each row with the wall time it arrived at.
struct LiveTrace {
    board::MotorTrace trace;
    std::vector<std::pair<Cycle, double>> arrivals; // cycle of a row, seconds since start
};

board::Level level(char c) {
    return c == '1' ? board::Level::High : c == '0' ? board::Level::Low : board::Level::Z;
}

void read_rows(int fd, Clock::time_point t0, LiveTrace& out, std::mutex& m) {
    std::string pending;
    char buf[4096];
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) {
        const double at = std::chrono::duration<double>(Clock::now() - t0).count();
        pending.append(buf, size_t(n));
        for (size_t nl; (nl = pending.find('\n')) != std::string::npos; pending.erase(0, nl + 1)) {
            const std::string row = pending.substr(0, nl);
            if (row.empty() || !std::isdigit(static_cast<unsigned char>(row[0]))) continue;
            const Cycle cycle = std::stoull(row);
            const size_t levels = row.size() - 5; // "e,o,c" at the end
            const std::lock_guard lock(m);
            out.trace.record(cycle,
                             {level(row[levels]), level(row[levels + 2]), level(row[levels + 4])});
            out.arrivals.emplace_back(cycle, at);
        }
    }
}

double seconds_of(Cycle c) { return double(c) / CYCLES_PER_SECOND; }

TEST(LiveLink, KeldraSendAndPyserialDriveTheEmulatedBoard) {
    const std::string link = temp_path("tty");
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    Streams s;
    s.out = fds[1];
    s.err_path = temp_path("live.err");
    const Clock::time_point t0 = Clock::now();
    const pid_t sim = start({KELDRA_SIM, "--pty", link, "--trace", "-", KELDRA_IMAGE_ELF}, s);
    close(fds[1]);
    LiveTrace live;
    std::mutex m;
    std::thread reader(read_rows, fds[0], t0, std::ref(live), std::ref(m));
    const auto since_start = [&] {
        return std::chrono::duration<double>(Clock::now() - t0).count();
    };
    const auto at = [&](double sec) {
        std::this_thread::sleep_until(t0 + std::chrono::duration<double>(sec));
        return since_start();
    };
    while (!std::filesystem::is_symlink(link) && since_start() < 2.0)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(std::filesystem::is_symlink(link));

    // The two clients; each returns when it wrote the frame, in seconds since the start.
    const auto keldra_send = [&](double when, const std::string& action, uint32_t check) {
        const double written = at(when);
        const Finished r =
            run_program({KELDRA_SEND, "-p", link, action, hex6(check)}, temp_path("send"));
        EXPECT_EQ(r.status, 0) << r.err;
        return written;
    };
    const std::string script = "import serial, sys, time\n"
                               "port = serial.Serial(sys.argv[1], 38400)\n"
                               "written = time.monotonic()\n"
                               "port.write(bytes.fromhex(sys.argv[2]))\n"
                               "port.flush()\n"
                               "print(written)\n";
    const auto pyserial = [&](double when, uint8_t action, uint32_t check) {
        at(when);
        char hex[16];
        std::snprintf(hex, sizeof hex, "%02X%06X", action, check);
        const Finished r =
            run_program({KELDRA_PYTHON3, "-c", script, link, hex}, temp_path("pyserial"));
        EXPECT_EQ(r.status, 0) << r.err;
        // time.monotonic() and steady_clock both read CLOCK_MONOTONIC.
        return r.status == 0
                   ? std::stod(r.out) - std::chrono::duration<double>(t0.time_since_epoch()).count()
                   : when;
    };

    // After the start-up closing drive (over at 2.97 s of emulated time): a frame
    // outside the window, a close from pyserial, then an accepted open-then-close
    // from each client, each one's hold of 5 s and closing drive left to run out.
    struct Frame {
        double written; // wall seconds since the start, as the client wrote it
        std::vector<ExpectedDrive> drives;
    };
    const std::vector<ExpectedDrive> open_hold_close{MOMENTARY_CLOSE, OPENING, HELD_CLOSING};
    Frame frames[4];
    frames[0] = {keldra_send(3.3, "open", COMPARATOR), {CLOSING}};
    frames[1] = {pyserial(3.8, CLOSE, ACCEPTED), {CLOSING}};
    frames[2] = {keldra_send(4.3, "open-then-close", ACCEPTED), open_hold_close};
    frames[3] = {pyserial(10.1, OPEN_THEN_CLOSE, ACCEPTED), open_hold_close};

    at(16.1); // the last hold and closing drive are over
    kill(sim, SIGINT);
    EXPECT_EQ(wait_for(sim), 130) << slurp(s.err_path);
    reader.join();
    close(fds[0]);
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(link)));

    // Each frame's drives, where the frame went in.
    const std::lock_guard lock(m);
    std::vector<double> offsets; // emulated instant of a frame's first drive minus its writing
    for (size_t i = 0; i < std::size(frames); ++i) {
        const double from = frames[i].written;
        const double to = i + 1 < std::size(frames) ? frames[i + 1].written : 1e9;
        const auto d = drives(live.trace, Cycle(from * CYCLES_PER_SECOND) - ms(100),
                              Cycle(to * CYCLES_PER_SECOND) - ms(100));
        expect_drives(d, frames[i].drives, "frame " + std::to_string(i));
        if (d.empty()) continue;
        offsets.push_back(seconds_of(d[0].start) - from);
        std::printf("frame %zu: written at %.4f s, first drive at %.4f s emulated (%+.1f ms)\n", i,
                    from, seconds_of(d[0].start), 1e3 * offsets.back());
    }
    // Paced: every frame takes effect at the instant it was written, give or take
    // the same start-up offset; emulated time never runs ahead of the wall clock,
    // and each row is out as it happens (its lag behind emulated time stays put).
    ASSERT_EQ(offsets.size(), std::size(frames));
    const auto [lo, hi] = std::minmax_element(offsets.begin(), offsets.end());
    EXPECT_LT(*hi, 0.050);
    EXPECT_LE(*hi - *lo, 0.100);
    double lag_min = 1e9, lag_max = -1e9;
    for (const auto& [cycle, wall] : live.arrivals) {
        if (cycle == 0) continue;
        lag_min = std::min(lag_min, wall - seconds_of(cycle));
        lag_max = std::max(lag_max, wall - seconds_of(cycle));
    }
    std::printf("frame offsets spread %.1f ms; rows read %.1f to %.1f ms after their emulated "
                "instant\n",
                1e3 * (*hi - *lo), 1e3 * lag_min, 1e3 * lag_max);
    EXPECT_GE(lag_min, 0.0);
    EXPECT_LE(lag_max - lag_min, 0.100);
}

// A client writing flat out: the link takes a bounded backlog and the client
// blocks, as on a serial port, instead of the emulator buffering without end.
TEST(LiveLink, AFloodingClientIsHeldBack) {
    const std::string link = temp_path("flood-tty");
    Streams s;
    s.err_path = temp_path("flood.err");
    const pid_t sim = start({KELDRA_SIM, "--pty", link, KELDRA_IMAGE_ELF}, s);
    const auto t0 = Clock::now();
    while (!std::filesystem::is_symlink(link) && Clock::now() - t0 < std::chrono::seconds(2))
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const int fd = open(link.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    const std::string chunk(64 * 1024, '\xff');
    uint64_t taken = 0;
    while (Clock::now() - t0 < std::chrono::milliseconds(1500)) {
        const ssize_t n = write(fd, chunk.data(), chunk.size());
        if (n > 0)
            taken += uint64_t(n);
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    close(fd);
    kill(sim, SIGTERM);
    EXPECT_EQ(wait_for(sim), 143) << slurp(s.err_path);
    // The line drains 3,840 bytes a second; the backlog is 2 s of it, and the
    // pseudo-terminal holds at most some 64 KiB besides.
    std::printf("the link took %llu bytes in 1.5 s\n", static_cast<unsigned long long>(taken));
    EXPECT_LT(taken, 256u * 1024u);
    EXPECT_GT(taken, 0u);
}

// A live run recorded, then replayed from its recording alone: the client
// writes frames and stray bytes in pieces at random moments, and the replay's
// trace is the live run's, byte for byte.
TEST(LiveLink, ARecordedRunReplaysExactly) {
    const std::string link = temp_path("record-tty"), record = temp_path("record.txt");
    const std::string live = temp_path("record-live.csv"), replay = temp_path("record-replay.csv");
    const std::vector<std::string> common{"--until", "7s", "--quiet"};
    std::vector<std::string> args{KELDRA_SIM, "--pty", link, "--record", record, "--trace", live};
    args.insert(args.end(), common.begin(), common.end());
    args.push_back(KELDRA_IMAGE_ELF);
    Streams s;
    s.err_path = temp_path("record.err");
    const auto t0 = Clock::now();
    const pid_t sim = start(args, s);
    while (!std::filesystem::is_symlink(link) && Clock::now() - t0 < std::chrono::seconds(2))
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const int fd = open(link.c_str(), O_WRONLY | O_NOCTTY);
    ASSERT_GE(fd, 0);
    std::mt19937 rng(std::random_device{}());
    const auto frame = [](uint8_t action, uint32_t check) {
        return std::string{char(action), char(check >> 16), char(check >> 8), char(check)};
    };
    const std::string frames[] = {frame(OPEN_THEN_CLOSE, ACCEPTED), frame(CLOSE, ACCEPTED),
                                  frame(OPEN, COMPARATOR), "\x5a"};
    unsigned written = 0;
    // From the firmware's listening (about 2.7 s) until shortly before the end.
    for (auto at = t0 + std::chrono::milliseconds(2600); at < t0 + std::chrono::milliseconds(6500);
         at += std::chrono::milliseconds(50 + rng() % 700)) {
        std::this_thread::sleep_until(at);
        const std::string& f = frames[rng() % std::size(frames)];
        const size_t cut = rng() % (f.size() + 1); // a frame in two pieces, now and then
        ASSERT_EQ(write(fd, f.data(), cut), ssize_t(cut));
        std::this_thread::sleep_for(std::chrono::microseconds(rng() % 3000));
        ASSERT_EQ(write(fd, f.data() + cut, f.size() - cut), ssize_t(f.size() - cut));
        ++written;
    }
    close(fd);
    ASSERT_EQ(wait_for(sim), 0) << slurp(s.err_path);

    std::vector<std::string> again{KELDRA_SIM, "--send-file", record, "--trace", replay};
    again.insert(again.end(), common.begin(), common.end());
    again.push_back(KELDRA_IMAGE_ELF);
    const Finished r = run_program(again, temp_path("replay"));
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string recorded = slurp(record);
    EXPECT_GE(count_lines(recorded), written) << recorded; // a burst a line, the header besides
    EXPECT_GT(count_lines(slurp(live)), 6u) << "the frames drove nothing:\n" << slurp(live);
    EXPECT_EQ(slurp(replay), slurp(live)) << recorded;
}

// The speed a client sets on the link's terminal is the speed its bytes go onto
// the receive line at, --baud for a client that sets none: a sender at the wrong
// baud is heard as one. Each client sends 0x55, whose bits alternate, so the
// receive line's first two edges are one bit apart.
TEST(LiveLink, BytesGoOntoTheLineAtTheSpeedTheClientSet) {
    const struct {
        std::vector<std::string> sim_args;
        std::vector<std::string> client; // LINK stands for the link's path
        uint32_t heard_at;
    } cases[] = {
        {{}, {KELDRA_SEND, "-p", "LINK", "-b", "9600", "--raw", "55"}, 9600},
        {{}, {KELDRA_SEND, "-p", "LINK", "--raw", "55"}, 38400},
        {{"--baud", "115200"}, {KELDRA_SEND, "-p", "LINK", "-b", "38400", "--raw", "55"}, 38400},
        // A client that leaves the terminal's speed alone.
        {{"--baud", "9600"}, {"/bin/sh", "-c", "printf U >\"$0\"", "LINK"}, 9600},
    };
    for (const auto& c : cases) {
        const std::string link = temp_path("baud-tty"), vcd = temp_path("baud.vcd");
        std::vector<std::string> argv{KELDRA_SIM, "--pty", link, "--until", "1s", "--vcd", vcd};
        argv.insert(argv.end(), c.sim_args.begin(), c.sim_args.end());
        argv.push_back(KELDRA_IMAGE_ELF);
        Streams s;
        s.err_path = temp_path("baud.err");
        const pid_t sim = start(argv, s);
        const auto t0 = Clock::now();
        while (!std::filesystem::is_symlink(link) && Clock::now() - t0 < std::chrono::seconds(5))
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::vector<std::string> client = c.client;
        std::replace(client.begin(), client.end(), std::string("LINK"), link);
        const Finished sent = run_program(client, temp_path("baud-client"));
        EXPECT_EQ(sent.status, 0) << sent.err;
        EXPECT_EQ(wait_for(sim), 0) << slurp(s.err_path);

        // The receive line's value changes, in ns, from the VCD.
        std::istringstream in(slurp(vcd));
        std::vector<uint64_t> changes;
        uint64_t now = 0;
        bool body = false;
        for (std::string line; std::getline(in, line);) {
            if (line == "$enddefinitions $end") body = true;
            if (!body || line.empty()) continue;
            if (line[0] == '#')
                now = std::stoull(line.substr(1));
            else if (line.size() == 2 && line[1] == 'r' && now > 0)
                changes.push_back(now);
        }
        ASSERT_GE(changes.size(), 2u) << c.client[0];
        const double bit_ns = 1e9 / c.heard_at;
        EXPECT_NEAR(double(changes[1] - changes[0]), bit_ns, 50.0)
            << c.client.back() << " heard at " << 1e9 / double(changes[1] - changes[0]);
    }
}

} // namespace
} // namespace keldra::systest
