// SPDX-License-Identifier: MIT
// keldra-send: puts command frames onto a serial port, as the sending device
// does: a real board behind a USB-serial adapter, or keldra-sim's --pty link.
#include "cmdline/command_line.hpp"
#include "cmdline/serial_speed.hpp"
#include "cmdline/values.hpp"
#include "frame.hpp"
#include "keldra_version.h"
#include "serial_port.hpp"

#include <CLI/CLI.hpp>

#include <ctime>
#include <iostream>
#include <optional>
#include <vector>

namespace {

using namespace keldra;

constexpr const char* FOOTER = R"(
ACTION is open, close, open-then-close, or a number 0-255: decimal (10), or 0x
and hex digits (0x0A).
CHECK is the 24-bit check value in hex: 0x and hex digits (0xA5C301), or hex
digits with a letter among them (A5C301). Digits alone (123456) read one way as
hex and another as decimal: they are refused, with both readings, unless only
one digit is significant (7, 007). The build's KELDRA_CHECK_COMPARATOR reads the
same way.
The frame is the action byte, then CHECK most significant byte first. The port
is set to raw 8N1 at BAUD without flow control; keldra-send returns once the
bytes have left it. TIME for --interval is a number with a unit: s, ms or us.

Examples:
  keldra-send -p /dev/ttyUSB0 open-then-close 0xA5C301
  keldra-send -p out/tty --raw 02A5C3          (a partial frame)
  keldra-send --dry-run close 0xA5C380

BAUD is one the system has a serial speed for (300 to 4000000: 9600, 38400,
115200, ...).

Exit status: 0 when every byte was sent; 2 for wrong arguments (a baud with no
serial speed among them); 1 when the port cannot be opened, set up or written.
An error found before writing sends nothing.)";

constexpr int EXIT_PORT = 1;
using cmdline::EXIT_USAGE;

int fail(int status, const std::string& message) {
    std::cerr << "keldra-send: " << cmdline::one_line(message) << '\n';
    return status;
}

void pause_for(cmdline::Cycle cycles) {
    const auto ns = static_cast<uint64_t>(cmdline::duration_of(cycles).count());
    timespec t{time_t(ns / 1'000'000'000u), long(ns % 1'000'000'000u)};
    while (nanosleep(&t, &t) != 0) {
    }
}

} // namespace

int main(int argc, char** argv) try {
    CLI::App app("Sends keldra command frames to a serial port.", "keldra-send");
    app.footer(FOOTER);
    app.set_version_flag("--version", "keldra-send " KELDRA_VERSION_TEXT);
    std::string port, baud_text = "38400", raw, interval_text = "1s";
    std::string action_text, check_text;
    unsigned repeat = 1;
    bool dry_run = false;
    app.add_option("-p,--port", port, "the serial port (/dev/ttyUSB0, a --pty link)")
        ->type_name("PORT")
        ->check(cmdline::not_empty());
    app.add_option("-b,--baud", baud_text, "baud (default 38400)")->type_name("BAUD");
    app.add_option("--raw", raw,
                   "send these bytes instead of a frame (an even number of hex digits)")
        ->type_name("HEX");
    app.add_option("--repeat", repeat, "send N times (default 1)")
        ->type_name("N")
        ->check(CLI::Range(1u, 1'000'000'000u));
    app.add_option("--interval", interval_text, "pause between repeats (default 1s)")
        ->type_name("TIME");
    app.add_flag("--dry-run", dry_run, "print the bytes and send nothing");
    app.add_option("ACTION", action_text, "open, close, open-then-close or 0-255");
    app.add_option("CHECK", check_text, "the 24-bit check value");
    if (const auto status = cmdline::parse_command_line(app, argc, argv)) return *status;

    std::vector<uint8_t> bytes;
    cmdline::Cycle interval = 0;
    uint32_t baud = 0;
    try {
        if (!raw.empty()) {
            if (!action_text.empty()) throw cmdline::BadValue("--raw takes no ACTION or CHECK");
            bytes = cmdline::parse_hex(raw);
        } else {
            if (check_text.empty())
                throw cmdline::BadValue("expected ACTION and CHECK (or --raw HEX)");
            const uint8_t action = send::parse_action(action_text);
            const send::Frame frame = send::encode(action, send::parse_check(check_text));
            bytes.assign(frame.begin(), frame.end());
        }
        interval = cmdline::parse_time(interval_text);
        baud = cmdline::parse_baud(baud_text);
        if (!cmdline::speed_for(baud))
            throw cmdline::BadValue("baud " + std::to_string(baud) +
                                    " is not a standard serial speed (e.g. 9600, 38400, 115200)");
        if (!dry_run && port.empty())
            throw cmdline::BadValue("no port: give -p PORT (or --dry-run)");
    } catch (const cmdline::BadValue& e) {
        return fail(EXIT_USAGE, e.what());
    }

    if (dry_run) {
        std::cout << send::hex_bytes(bytes.data(), bytes.size()) << '\n';
        return std::cout.flush() ? 0 : fail(EXIT_PORT, "cannot write to standard output");
    }
    try {
        send::SerialPort serial(port, baud);
        for (unsigned i = 0; i < repeat; ++i) {
            if (i) pause_for(interval);
            serial.send(bytes);
        }
    } catch (const send::PortError& e) {
        return fail(EXIT_PORT, e.what());
    }
    return 0;
} catch (const std::exception& e) {
    // Anything else (out of memory): not every byte was sent.
    return fail(EXIT_PORT, e.what());
}
