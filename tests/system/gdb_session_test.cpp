// SPDX-License-Identifier: MIT
// keldra-sim --gdb with the real client: gdb-multiarch in batch mode against
// the real image, one session per row; and a raw client that misbehaves.
#include "gdb/packet.hpp"
#include "mspm0c110x_regs.h"
#include "support/emulated_board.hpp"
#include "support/process.hpp"
#include "wiring.hpp"

#include "build_window.hpp"
#include "keldra_protocol.hpp"

#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <optional>
#include <random>
#include <regex>
#include <sstream>
#include <thread>

namespace keldra::systest {
namespace {

using namespace std::chrono_literals;

std::string slurp(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

pid_t spawn(const std::vector<std::string>& args, const std::string& out, const std::string& err) {
    // Emptied here, before the child runs: a file left by an earlier process of
    // the same pid must not be read as this one's output.
    std::ofstream(out, std::ios::trunc);
    std::ofstream(err, std::ios::trunc);
    const pid_t pid = fork();
    if (pid == 0) {
        std::freopen("/dev/null", "r", stdin);
        std::freopen(out.c_str(), "w", stdout);
        if (err == out)
            dup2(1, 2);
        else
            std::freopen(err.c_str(), "w", stderr);
        std::vector<char*> argv;
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

// Exit status, or -1 after killing a process that outlived `limit`.
int wait_exit(pid_t pid, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int raw = 0;
    while (waitpid(pid, &raw, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &raw, 0);
            return -1;
        }
        std::this_thread::sleep_for(20ms);
    }
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

// Waits until `path` holds a match for `re`; returns the first group.
std::string wait_for(const std::string& path, const std::regex& re) {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    std::smatch m;
    while (std::chrono::steady_clock::now() < deadline) {
        const std::string text = slurp(path);
        if (std::regex_search(text, m, re)) return m.size() > 1 ? m[1].str() : m[0].str();
        std::this_thread::sleep_for(20ms);
    }
    return "";
}

// keldra-sim --gdb 0 (a free port) with `args` on the real image.
struct Sim {
    explicit Sim(const std::string& args, const std::string& tag)
        : err(temp_path(tag + ".sim.err")) {
        std::vector<std::string> argv = {KELDRA_SIM, "--gdb", "0"};
        std::istringstream words(args);
        for (std::string w; words >> w;)
            argv.push_back(w);
        argv.push_back(KELDRA_IMAGE_ELF);
        pid = spawn(argv, temp_path(tag + ".sim.out"), err);
        port = wait_for(err, std::regex("waiting for GDB on 127\\.0\\.0\\.1:([0-9]+)"));
    }
    int wait() { return wait_exit(pid, 120s); }
    std::string err;
    pid_t pid;
    std::string port;
};

std::string hex_bytes(uint8_t action, uint32_t check) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02X%06X", action, check & keldra::protocol::CHECK_MAX);
    return buf;
}

const uint32_t GOOD_CHECK = keldra::protocol::BUILD_WINDOW.lower + 1;
const std::string OPEN_FRAME = hex_bytes(0, GOOD_CHECK);
// The firmware listens from about 2.7 s on, after its start-up wait.
const std::string SEND_OPEN = "--until 5s --send 3s:" + OPEN_FRAME;
// Opened, held 5 s, closed by 8.6 s.
const std::string SEND_OPEN_THEN_CLOSE = "--until 10s --send 3s:" + hex_bytes(2, GOOD_CHECK);

std::string hex32(uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%x", v);
    return buf;
}

struct Session {
    const char* name;
    std::string sim_args;
    std::string script;              // after 'target remote'
    std::vector<std::string> expect; // regular expressions, in this order in gdb's output
    int sim_status;
    bool interrupt = false;  // Ctrl-C to gdb once the core runs
    bool same_trace = false; // the trace equals that of a run without the debugger
    int gdb_status = 0;      // 1: the script ends on a command that failed
    std::string trace_has = {}, trace_lacks = {}; // regular expressions on the trace
    // gdb's output between the first two SAME marks is the same as between the next two.
    bool same_twice = false;
};

// What a script prints with SAME before and after a block it shows twice.
#define SAME "echo ==same==\\n\n"

void PrintTo(const Session& s, std::ostream* os) { *os << s.name; }

class GdbSession : public ::testing::TestWithParam<Session> {};

TEST_P(GdbSession, Runs) {
    const Session& s = GetParam();
    const std::string tag = std::string("gdb-") + s.name;
    const std::string trace = temp_path(tag + ".csv");
    Sim sim(s.sim_args + " --trace " + trace, tag);
    ASSERT_FALSE(sim.port.empty()) << slurp(sim.err);

    const std::string script = temp_path(tag + ".gdb"), out = temp_path(tag + ".gdb.out");
    // An interrupting session marks the moment it continues: gdb's own output
    // to a file comes late.
    const std::string marker = temp_path(tag + ".running");
    std::remove(marker.c_str());
    std::string body = std::regex_replace(s.script, std::regex("PORT"), sim.port);
    if (s.interrupt) body = "shell touch " + marker + "\n" + body;
    // gdb gives up on a reply after 2 s by default, which a loaded machine
    // running the sanitized build can exceed.
    std::ofstream(script) << "set pagination off\nset remotetimeout 60\ntarget remote 127.0.0.1:"
                          << sim.port << "\n"
                          << body;
    // Monitor output and the target's console go to gdb's standard error. From
    // the source tree, where the image's source names (./firmware/...) lead.
    const pid_t gdb = spawn({"/bin/sh", "-c", "cd \"$0\" && exec \"$@\"", KELDRA_SOURCE_DIR,
                             "gdb-multiarch", "-batch", "-nx", KELDRA_IMAGE_ELF, "-x", script},
                            out, out);
    if (s.interrupt) {
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (!std::ifstream(marker) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(20ms);
        std::this_thread::sleep_for(500ms);
        kill(gdb, SIGINT);
    }
    EXPECT_EQ(wait_exit(gdb, 120s), s.gdb_status) << slurp(out);
    EXPECT_EQ(sim.wait(), s.sim_status) << slurp(sim.err);

    const std::string text = slurp(out);
    auto at = text.cbegin();
    for (const std::string& e : s.expect) {
        std::smatch m;
        if (!std::regex_search(at, text.cend(), m, std::regex(e))) {
            ADD_FAILURE() << "no '" << e << "' in order in gdb's output:\n" << text;
            break;
        }
        at = m[0].second;
    }
    // Whether the debugger detached, killed or ran it to the end, the outputs are written.
    EXPECT_EQ(slurp(trace).rfind("cycle,time_s,enable,open,close\n0,", 0), 0u) << slurp(trace);
    if (s.same_trace) {
        const std::string plain = temp_path(tag + ".plain.csv");
        std::vector<std::string> argv{KELDRA_SIM};
        std::istringstream words(s.sim_args);
        for (std::string w; words >> w;)
            argv.push_back(w);
        argv.insert(argv.end(), {"--trace", plain, KELDRA_IMAGE_ELF});
        ASSERT_EQ(run_program(argv, temp_path(tag + ".plain")).status, 0);
        EXPECT_EQ(slurp(trace), slurp(plain)) << "halting changed the run";
    }
    if (s.same_twice) {
        std::vector<std::string> blocks;
        for (size_t at = text.find("==same=="); at != std::string::npos;) {
            const size_t end = text.find("==same==", at + 8);
            if (end == std::string::npos) break;
            blocks.push_back(text.substr(at + 8, end - at - 8));
            at = text.find("==same==", end + 8);
        }
        ASSERT_EQ(blocks.size(), 2u) << text;
        EXPECT_EQ(blocks[0], blocks[1]);
        EXPECT_NE(blocks[0].find("r0 "), std::string::npos) << blocks[0];
    }
    if (!s.trace_has.empty()) {
        EXPECT_TRUE(std::regex_search(slurp(trace), std::regex(s.trace_has))) << slurp(trace);
    }
    if (!s.trace_lacks.empty()) {
        EXPECT_FALSE(std::regex_search(slurp(trace), std::regex(s.trace_lacks))) << slurp(trace);
    }
}

const unsigned OPEN_BIT = board::wiring::MOTOR_OPEN_PIN;
const std::string GPIOA_DOUT = hex32(mspm0::gpio::GPIOA_BASE + mspm0::gpio::DOUT31_0);
const std::string ISPR = hex32(mspm0::nvic::ISPR);
const std::string TICK_IRQ_BIT = hex32(1u << mspm0::irq::TIMG14_INT);

INSTANTIATE_TEST_SUITE_P(
    RealImage, GdbSession,
    ::testing::Values(
        Session{"frame_at_handler",
                SEND_OPEN,
                "break handle_uart_message\ncontinue\ninfo args\nbt\nmonitor time\ndetach\n",
                {"Reset_Handler", "Breakpoint 1(\\.1)?, handle_uart_message",
                 "action = 0 '\\\\000'", "check = " + std::to_string(GOOD_CHECK),
                 "#[12] .*UART0_IRQHandler \\(\\)", "<signal handler called>", "main \\(\\)",
                 "time 3\\.0[0-9]* s, cycle 720[0-9]{5}"},
                0,
                false,
                true},
        Session{"step_into_motor_open_and_watch",
                SEND_OPEN,
                "break handle_uart_message\ncontinue\nset $n = 0\n"
                "while !$_caller_is(\"Motor_Open\", 0) && $n < 30\n step\n set $n = $n + 1\nend\n"
                "bt 1\nwatch motorState\ncontinue\nkill\n",
                {"Breakpoint 1", "#0 .*Motor_Open", "atchpoint 2: motorState",
                 "Old value = MOTOR_CLOSING", "New value = MOTOR_OPENING"},
                0},
        Session{"gpio_open_line_high",
                SEND_OPEN,
                "break handle_uart_message\ncontinue\np/d (*(unsigned *)" + GPIOA_DOUT + " >> " +
                    std::to_string(OPEN_BIT) + ") & 1\ndelete\nfinish\np/d (*(unsigned *)" +
                    GPIOA_DOUT + " >> " + std::to_string(OPEN_BIT) + ") & 1\ndetach\n",
                {"Breakpoint 1", "\\$1 = 0", "in UART0_IRQHandler", "\\$2 = 1"},
                0},
        Session{"step_into_and_out_of_a_handler",
                "--until 5s",
                "break Motor_Close\ncontinue\nset $ret = $pc\nset *(unsigned *)" + ISPR + " = " +
                    TICK_IRQ_BIT +
                    "\nstepi\ninfo symbol $pc\np $xpsr & 0x3f\n"
                    "set $n = 0\nwhile ($xpsr & 0x3f) != 0 && $n < 100\n stepi\n set $n = $n + 1\n"
                    "end\np $xpsr & 0x3f\np/d $pc - $ret\ndetach\n",
                {"Breakpoint 1", "TIMG14_IRQHandler in section",
                 "\\$1 = " + std::to_string(mspm0::irq::EXCEPTION_OFFSET + mspm0::irq::TIMG14_INT),
                 "\\$2 = 0", "\\$3 = 0"},
                0},
        // A handler that returns into sleep-on-exit leaves the core asleep; the
        // next stepi wakes it into the next handler's first instruction.
        Session{"stepi_from_sleep_on_exit_stops_in_the_next_handler",
                "--until 5s",
                "break TIMG14_IRQHandler\ncontinue\ncontinue\ndelete\nset $n = 0\n"
                "while ($xpsr & 0x3f) != 0 && $n < 100\n stepi\n set $n = $n + 1\nend\n"
                "p $xpsr & 0x3f\nstepi\ninfo symbol $pc\ndetach\n",
                {"\\$1 = 0", "TIMG14_IRQHandler in section"},
                0},
        // Watchpoints stop the core inside an instruction that then runs again:
        // the run is as long as one never stopped.
        Session{"watchpoints_leave_the_trace_as_it_was",
                SEND_OPEN,
                "watch check_comparator\ncontinue\ndelete\nwatch motorState\ncontinue\n"
                "continue\ndelete\ncontinue\n",
                {"New value = " + std::to_string(keldra::protocol::BUILD_WINDOW.lower),
                 "New value = MOTOR_CLOSING", "New value = MOTOR_IDLE", "exited normally"},
                0,
                false,
                true},
        // ---- going back --------------------------------------------------------------
        // In the middle of the 5 s hold, the last write of motorState before now
        // is the one that started it, in the tick after the opening drive.
        Session{"reverse_watch_finds_the_write_that_started_the_hold",
                SEND_OPEN_THEN_CLOSE,
                "source " KELDRA_GDB_SCRIPT "\nmonitor goto 6s\nwatch motorState\n"
                "reverse-continue\nmonitor time\nkill\n",
                {"at 6\\.000000000 s", "Old value = MOTOR_WAITING", "New value = MOTOR_OPENING",
                 "in TIMG14_IRQHandler", "motorState = MOTOR_WAITING;", "time 3\\.29[0-9]* s"},
                0},
        Session{"reverse_finish_out_of_the_uart_handler_lands_in_the_interrupted_code",
                SEND_OPEN_THEN_CLOSE,
                "break UART0_IRQHandler\ncontinue\ndelete\nstepi\nstepi\nreverse-finish\n"
                "info symbol $pc\np $xpsr & 0x3f\nkill\n",
                {"Breakpoint 1, UART0_IRQHandler", "in __WFI \\(\\)", "main \\+ [0-9]+ in section",
                 "\\$1 = 0"},
                0},
        // Back 60 steps, out of the UART handler through its entry into the sleep it
        // ended, and forward again: the same place, registers and cycle.
        Session{"reverse_stepi_then_stepi_comes_back_to_the_same_machine",
                SEND_OPEN_THEN_CLOSE,
                "source " KELDRA_GDB_SCRIPT "\nbreak handle_uart_message\ncontinue\ndelete\n" SAME
                "monitor time\ninfo registers\n" SAME "set $n = 0\nwhile $n < 60\n reverse-stepi\n"
                " set $n = $n + 1\nend\ninfo symbol $pc\nset $n = 0\nwhile $n < 60\n stepi\n"
                " set $n = $n + 1\nend\n" SAME "monitor time\ninfo registers\n" SAME "kill\n",
                {"Breakpoint 1", "time [0-9.]+ s, cycle"},
                0,
                false,
                false,
                0,
                "",
                "",
                true},
        Session{"goto_there_and_back",
                SEND_OPEN_THEN_CLOSE,
                "source " KELDRA_GDB_SCRIPT "\n" SAME "monitor goto 4s\ninfo registers\n" SAME
                "monitor goto 3.2s\n" SAME "monitor goto 4s\ninfo registers\n" SAME
                "monitor history\nmonitor goto 11s\n",
                {"at 4\\.000000000 s, cycle 96000000", "at 3\\.2[0-9]* s", "at 4\\.000000000 s",
                 "history from 0\\.000000 s to 4\\.000000 s", "goto: that is after the run's end",
                 "Protocol error with Rcmd"},
                0,
                false,
                false,
                1,
                "",
                "",
                true},
        // A write after going back: a new history from there (nothing to go back
        // to), and the outputs hold it: the hold cut short, no close at 8.3 s.
        Session{"write_after_going_back_forks_the_history",
                SEND_OPEN_THEN_CLOSE,
                "source " KELDRA_GDB_SCRIPT "\nmonitor goto 6s\nmonitor goto 5s\n"
                "set var motorTimer = 1\nmonitor history\nreverse-stepi\ncontinue\n",
                {"at 5\\.000000000 s", "history from 5\\.000000 s to 5\\.000000 s",
                 "No more reverse-execution history", "exited normally"},
                0,
                false,
                false,
                0,
                "\\n[0-9]+,5\\.00[0-9]+,1,0,1\\n",
                "\\n[0-9]+,8\\."},
        Session{"interrupt",
                "--until 3600s",
                "continue\nmonitor time\nkill\n",
                {"Program received signal SIGINT", "time [0-9.]+ s, cycle [0-9]+", "killed"},
                0,
                true},
        Session{"monitor_send_and_reset",
                "--until 5s",
                // The shipped commands make gdb read the registers the reset set.
                "source " KELDRA_GDB_SCRIPT "\nbreak Motor_Close\ncontinue\nmonitor send " +
                    hex_bytes(1, GOOD_CHECK) +
                    "\ndelete\nbreak handle_uart_message\ncontinue\np action\nmonitor reset halt\n"
                    "p $pc\nframe\ndetach\n",
                {"sending 4 bytes", "Breakpoint 2(\\.1)?, handle_uart_message", "= 1 '\\\\001'",
                 "system reset: pc 0x0*([0-9a-f]+)", "\\$2 = .*<Reset_Handler",
                 "#0 +Reset_Handler"},
                0},
        // A vector table the debugger broke: the reset says so and fails the command.
        Session{
            "failed_reset_is_reported",
            "--until 5s",
            "set {unsigned}0 = 0xffffffff\nmonitor reset\n",
            {"system reset failed: .*initial stack pointer 0xffffffff", "Protocol error with Rcmd"},
            1,
            false,
            false,
            1},
        // One debugger at a time: a second is turned away at once; after a detach
        // the run goes on, and a debugger can attach again while it does.
        Session{"second_debugger_refused_then_reattach",
                "--until 1000000s",
                "shell gdb-multiarch -batch -nx -ex 'set remotetimeout 60' -ex 'target remote "
                "127.0.0.1:PORT' 2>&1\n"
                "detach\nshell sleep 0.2\ntarget remote 127.0.0.1:PORT\nmonitor time\nkill\n",
                {"Target disconnected|Remote connection closed", "detached",
                 "time [1-9][0-9.]* s, cycle", "killed"},
                0},
        // Broken, then reloaded: the frame is handled and the run ends normally.
        Session{"load_reprograms_flash",
                SEND_OPEN,
                "set {unsigned short}&handle_uart_message = 0xde00\nload\ncontinue\n",
                {"Loading section \\.text", "Start address", "exited normally"},
                0,
                false,
                true},
        Session{"undefined_instruction_is_sigill",
                SEND_OPEN,
                "set {unsigned short}&handle_uart_message = 0xde00\ncontinue\ncontinue\n",
                {"firmware fault: HardFault: undefined instruction 0xde00",
                 "Program received signal SIGILL", "terminated with signal SIGILL"},
                1},
        Session{"unmapped_fetch_is_sigsegv",
                "--until 5s",
                "set $pc = 0x30000000\ncontinue\n",
                // The debugger set the pc: no branch of the firmware's is blamed.
                {"firmware fault: instruction fetch from unmapped address 0x30000000 \\(pc set "
                 "by the debugger\\)",
                 "Program received signal SIGSEGV"},
                1}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- a raw client ---------------------------------------------------------------------

int connect_to(const std::string& port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(std::stoi(port)));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Sends `bytes` and collects the answer until `until` appears (or 60 s pass:
// a sanitized build on a busy machine is slow to run to a stop).
std::string exchange(int fd, const std::string& bytes, const std::string& until) {
    send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    std::string got;
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (got.find(until) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        char buf[4096];
        const ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        got.append(buf, static_cast<size_t>(n));
    }
    return got;
}

TEST(GdbServer, SurvivesABadClientAndRefusesASecondOne) {
    Sim sim("--until 4s", "gdb-raw");
    ASSERT_FALSE(sim.port.empty()) << slurp(sim.err);
    const int fd = connect_to(sim.port);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(exchange(fd, "$g#00", "-"), "-"); // bad checksum
    // A second debugger is let in by the kernel and closed at once, unanswered.
    const int second = connect_to(sim.port);
    ASSERT_GE(second, 0);
    send(second, "+$qSupported#37", 15, MSG_NOSIGNAL);
    pollfd p{second, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 2000), 1) << "a second debugger was kept waiting";
    char byte = 0;
    EXPECT_LE(recv(second, &byte, 1, 0), 0) << "a second debugger was answered";
    close(second);

    EXPECT_EQ(exchange(fd, "$qTStatus#49", "#00"), "+$#00");     // unknown: empty reply
    EXPECT_EQ(exchange(fd, "$m20000000#ef", "#a6"), "+$E01#a6"); // malformed
    std::string junk;
    for (int i = 0; i < 5000; ++i)
        junk.push_back(static_cast<char>((i * 7919 + 13) % 251 + (i % 3 == 0 ? 0 : 4)));
    exchange(fd, junk + "#00", "");
    const std::string stop = exchange(fd, "$?#3f", "$S05#b8");
    EXPECT_NE(stop.find("$S05#b8"), std::string::npos) << stop;
    // Continue, then vanish while the core runs: the run goes on to --until.
    exchange(fd, "$c#63", "+");
    close(fd);
    EXPECT_EQ(sim.wait(), 0) << slurp(sim.err);
}

// Every packet of the reply to one request: console output first, the reply last.
std::vector<std::string> replies(int fd, const std::string& payload) {
    const std::string framed = emulator::gdb::frame(payload);
    send(fd, framed.data(), framed.size(), MSG_NOSIGNAL);
    emulator::gdb::PacketReader reader;
    std::vector<std::string> got;
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        char buf[8192];
        const ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        reader.feed({buf, static_cast<size_t>(n)});
        for (emulator::gdb::Event e; reader.next(e);) {
            if (e.kind != emulator::gdb::Event::Packet) continue;
            const bool console = !e.payload.empty() && e.payload[0] == 'O' && e.payload != "OK";
            got.push_back(console ? *emulator::gdb::from_hex(e.payload.substr(1)) : e.payload);
            if (!console) return got;
        }
    }
    return got;
}

// Sends one request and returns the reply's payload, if one came.
std::optional<std::string> request(int fd, const std::string& payload) {
    const std::vector<std::string> got = replies(fd, payload);
    if (got.empty()) return std::nullopt;
    return got.back();
}

// Requests a probe's scripts send, and ones that must not half work: each row
// the console text (a piece of it) and the reply.
TEST(GdbServer, MonitorCommandsAndRegisterSetsAnswerOrRefuse) {
    Sim sim("--until 4s", "gdb-refusals");
    ASSERT_FALSE(sim.port.empty()) << slurp(sim.err);
    const int fd = connect_to(sim.port);
    ASSERT_GE(fd, 0);
    const std::vector<std::string> all = replies(fd, "g");
    ASSERT_EQ(all.size(), 1u);
    const std::string registers = all[0];
    const auto monitor = [](const std::string& text) {
        return "qRcmd," + emulator::gdb::to_hex(text);
    };
    const struct {
        std::string request, console, reply; // reply "" : the console text, hex, as the reply
    } cases[] = {
        {"G" + registers, "", "OK"},
        {"G" + registers.substr(0, 8), "", "E01"},                    // one register of the set
        {"G" + registers.substr(0, registers.size() - 2), "", "E01"}, // a byte short
        {"G" + registers + "00", "", "E01"},
        {monitor("reset halt"), "system reset: pc 0x", ""},
        {monitor("reset"), "system reset: pc 0x", ""},
        {monitor("reset now"), "unknown monitor command 'reset now'", "E01"},
        {monitor("send zz"), "send: bad HEX 'zz': character 1 'z' is not a hex digit", "E01"},
        {monitor("send 0"), "needs an even number of hex digits", "E01"},
        {monitor("send"), "needs an even number of hex digits", "E01"},
        {monitor("send 01A5"), "sending 2 bytes from cycle 0 to cycle", ""},
        {monitor("help"), "monitor commands: reset", ""},
        {monitor("frobnicate"), "unknown monitor command 'frobnicate'", "E01"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        const std::vector<std::string> got = replies(fd, c.request);
        ASSERT_FALSE(got.empty());
        if (c.reply.empty()) {
            ASSERT_EQ(got.size(), 1u);
            EXPECT_NE(emulator::gdb::from_hex(got[0]).value_or("").find(c.console),
                      std::string::npos)
                << got[0];
            continue;
        }
        EXPECT_EQ(got.back(), c.reply);
        const std::string console = got.size() > 1 ? got[0] : "";
        EXPECT_NE(console.find(c.console), std::string::npos) << console;
    }
    EXPECT_EQ(replies(fd, "g"), std::vector<std::string>{registers}); // the good G kept them
    request(fd, "vKill;1");
    close(fd);
    EXPECT_EQ(sim.wait(), 0) << slurp(sim.err);
}

// A debugger that closes and reconnects before the server has read the close:
// the new one is let in, not turned away as a second debugger. The server is
// stopped meanwhile so that both wait for it together.
TEST(GdbServer, ReconnectionWhileTheCloseIsPendingIsAccepted) {
    Sim sim("--until 1000000s", "gdb-reconnect");
    ASSERT_FALSE(sim.port.empty()) << slurp(sim.err);
    int fd = connect_to(sim.port);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(request(fd, "?"));
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        kill(sim.pid, SIGSTOP);
        close(fd);
        fd = connect_to(sim.port); // the kernel completes it while the server is stopped
        kill(sim.pid, SIGCONT);
        ASSERT_GE(fd, 0);
        EXPECT_TRUE(request(fd, "?")) << "the reconnection was turned away";
    }
    request(fd, "vKill;1");
    close(fd);
    EXPECT_EQ(sim.wait(), 0) << slurp(sim.err);
}

// Well-formed requests with random arguments, against the live core: every
// one gets its reply, and the server is still there at the end.
TEST(GdbServer, RandomRequestsAgainstTheCore) {
    Sim sim("--until 4s", "gdb-random");
    ASSERT_FALSE(sim.port.empty()) << slurp(sim.err);
    const int fd = connect_to(sim.port);
    ASSERT_GE(fd, 0);
    std::mt19937 engine(11);
    const auto rng = [&] { return static_cast<uint32_t>(engine()); };
    // Addresses near the edges of every region, and anywhere.
    const uint32_t bases[] = {0x0,        0x3ff0,     0x20000000, 0x200003f0, 0x400a1280,
                              0x40108000, 0xe000e100, 0xfffffff0, 0x10000000};
    const auto addr = [&] {
        return rng() % 4 ? bases[rng() % std::size(bases)] + rng() % 64 : rng();
    };
    const auto hex = [&](size_t bytes) {
        std::string s;
        for (size_t i = 0; i < bytes; ++i)
            s.push_back(static_cast<char>(rng()));
        return emulator::gdb::to_hex(s);
    };
    char buf[96];
    unsigned answered = 0;
    for (int i = 0; i < 3000; ++i) {
        const unsigned len = rng() % 40;
        std::string p;
        switch (rng() % 10) {
        case 0:
            std::snprintf(buf, sizeof buf, "m%x,%x", addr(), rng() % 3 ? len : rng());
            p = buf;
            break;
        case 1:
            // Not the vector table: a core reset would find it broken and end the run.
            std::snprintf(buf, sizeof buf, "M%x,%x:", std::max<uint32_t>(addr(), 0xc0), len);
            p = buf + hex(len);
            break;
        case 2:
            std::snprintf(buf, sizeof buf, "%c%u,%x,%x", rng() % 2 ? 'Z' : 'z', rng() % 5, addr(),
                          rng() % 8);
            p = buf;
            break;
        case 3:
            std::snprintf(buf, sizeof buf, "p%x", rng() % 24);
            p = buf;
            break;
        case 4:
            std::snprintf(buf, sizeof buf, "P%x=", rng() % 24);
            p = buf + hex(rng() % 6);
            break;
        case 5:
            p = "s";
            break;
        case 6:
            std::snprintf(buf, sizeof buf, "qXfer:features:read:target.xml:%x,%x", rng() % 2000,
                          rng() % 3000);
            p = buf;
            break;
        case 7:
            p = "qRcmd," + emulator::gdb::to_hex(rng() % 2 ? "time" : "send " + hex(rng() % 4));
            break;
        case 8:
            p = "g";
            break;
        default:
            p = "G" + hex(rng() % 90);
            break;
        }
        const auto reply = request(fd, p);
        answered += reply.has_value();
        // A step into a fault: reset the core, or resuming would end the run.
        if (reply == "T04" || reply == "T0b") {
            EXPECT_TRUE(request(fd, "qRcmd," + emulator::gdb::to_hex("reset")));
        }
    }
    EXPECT_EQ(answered, 3000u);
    EXPECT_TRUE(request(fd, "?"));
    request(fd, "vKill;1");
    close(fd);
    const int status = sim.wait();
    EXPECT_TRUE(status == 0 || status == 1) << status << slurp(sim.err); // 1: the core faulted
}

// A debugger that stops reading its replies: a signal still ends the run at once.
TEST(GdbServer, SignalEndsTheRunWhileTheDebuggerReadsNothing) {
    const std::string json = temp_path("gdb-stuck.json");
    Sim sim("--until 4s --json " + json, "gdb-stuck");
    ASSERT_FALSE(sim.port.empty()) << slurp(sim.err);
    const int fd = connect_to(sim.port);
    ASSERT_GE(fd, 0);
    // Memory reads of 2 KiB each, many megabytes of replies, none of them read.
    std::string requests;
    for (int i = 0; i < 4000; ++i)
        requests += emulator::gdb::frame("m0,800");
    std::thread writer([&] { send(fd, requests.data(), requests.size(), MSG_NOSIGNAL); });
    std::this_thread::sleep_for(500ms);
    kill(sim.pid, SIGTERM);
    const auto t0 = std::chrono::steady_clock::now();
    int raw = 0;
    while (waitpid(sim.pid, &raw, WNOHANG) == 0 && std::chrono::steady_clock::now() - t0 < 3s)
        std::this_thread::sleep_for(20ms);
    const bool ended = WIFEXITED(raw) || WIFSIGNALED(raw);
    shutdown(fd, SHUT_RDWR); // lets the writer go
    writer.join();
    close(fd);
    if (!ended) sim.wait();
    ASSERT_TRUE(ended) << "SIGTERM did not end the run";
    EXPECT_EQ(WEXITSTATUS(raw), 143) << slurp(sim.err);
    EXPECT_EQ(nlohmann::json::parse(slurp(json))["stop_signal"], "SIGTERM");
}

// Thousands of breakpoints in one go (a script, a pipelining client): every
// request answered in order, and none left once the second half removed them.
TEST(GdbServer, ManyBreakpointsInARow) {
    Sim sim("--until 4s", "gdb-many");
    ASSERT_FALSE(sim.port.empty()) << slurp(sim.err);
    const int fd = connect_to(sim.port);
    ASSERT_GE(fd, 0);
    constexpr int COUNT = 16'000;
    std::string requests = emulator::gdb::frame("QStartNoAckMode") + "+";
    char buf[48];
    for (int i = 0; i < COUNT; ++i) {
        std::snprintf(buf, sizeof buf, "Z0,%x,2", 0x100 + 2 * (i % 0x1f00));
        requests += emulator::gdb::frame(i < COUNT / 2 ? buf : std::string("z") + (buf + 1));
    }
    std::thread writer([&] { send(fd, requests.data(), requests.size(), MSG_NOSIGNAL); });
    std::string got;
    size_t oks = 0;
    // Only a guard against a server that stops answering, not a measure of speed.
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (oks < COUNT + 1 && std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        char in[65536];
        const ssize_t n = recv(fd, in, sizeof in, 0);
        if (n <= 0) break;
        got.append(in, size_t(n));
        for (size_t at; (at = got.find("$OK#9a")) != std::string::npos; got.erase(0, at + 6))
            ++oks;
    }
    writer.join();
    EXPECT_EQ(oks, size_t{COUNT} + 1); // the no-ack request too
    // None is left (the second half removed them all): the core runs to the end.
    EXPECT_EQ(request(fd, "c"), "W00");
    close(fd);
    EXPECT_EQ(sim.wait(), 0) << slurp(sim.err);
}

TEST(GdbServer, BadPortOrPortInUseIsStatus2) {
    EXPECT_EQ(
        run_program({KELDRA_SIM, "--gdb", "70000", KELDRA_IMAGE_ELF}, temp_path("gdb-bad")).status,
        2);
    Sim holder("--until 1s", "gdb-holder");
    ASSERT_FALSE(holder.port.empty());
    const Finished in_use =
        run_program({KELDRA_SIM, "--gdb", holder.port, KELDRA_IMAGE_ELF}, temp_path("gdb-inuse"));
    EXPECT_EQ(in_use.status, 2);
    EXPECT_NE(in_use.err.find("cannot listen on 127.0.0.1:" + holder.port), std::string::npos)
        << in_use.err;
    const int fd = connect_to(holder.port); // let the holder finish
    exchange(fd, "$D#44", "OK");
    close(fd);
    EXPECT_EQ(holder.wait(), 0);
}

} // namespace
} // namespace keldra::systest
