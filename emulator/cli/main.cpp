// keldra-sim: runs the firmware image on the emulated board and reports the
// motor lines (CSV, VCD) and a JSON summary.
#include "emulator/cli/options.hpp"
#include "emulator/emulator.hpp"
#include "emulator/gdb/server.hpp"
#include "emulator/json_summary.hpp"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>

namespace {

using namespace keldra;

constexpr int EXIT_FIRMWARE_FAULT = 1;
constexpr int EXIT_USAGE = 2;

constexpr const char* FOOTER = R"(
TIME is a decimal number with a unit: s, ms or us (e.g. 10s, 2.5ms, 300us).
HEX is an even number of hex digits, the bytes in the order they are sent.

Trace CSV: the header "cycle,time_s,enable,open,close", one row at reset and one
each time the level on one of the three motor lines changes; a level is 0, 1, or
Z while that pin's output driver is off. cycle counts 24 MHz CPU cycles since
reset; time_s is the same instant in seconds.

Exit status: 0 when the run reached --until; 1 with a one-line message on
standard error when the firmware faulted (hard fault, lock-up, access to
unmapped memory, an exception reaching Default_Handler); 2 for wrong arguments
or an unreadable image.)";

struct Args {
    std::string until = "10s";
    std::vector<std::string> sends;
    std::string baud = "38400";
    std::string trace, vcd, json, elf, gdb;
};

// An output stream for FILE, or standard output for '-'.
class Output {
  public:
    Output(const std::string& path, const char* what) {
        if (path.empty() || path == "-") return;
        file_ = std::make_unique<std::ofstream>(path);
        if (!*file_)
            throw sim::BadValue(std::string("cannot write ") + what + " file '" + path + "'");
    }
    std::ostream& stream() { return file_ ? *file_ : std::cout; }

  private:
    std::unique_ptr<std::ofstream> file_;
};

int fail(int status, const std::string& message) {
    std::cerr << "keldra-sim: " << message << '\n';
    return status;
}

int run(const Args& args) {
    const board::Cycle until = sim::parse_time(args.until);
    std::vector<sim::Send> sends;
    for (const std::string& s : args.sends)
        sends.push_back(sim::parse_send(s));
    std::stable_sort(sends.begin(), sends.end(),
                     [](const sim::Send& a, const sim::Send& b) { return a.at < b.at; });
    const uint32_t baud = sim::parse_baud(args.baud);

    std::optional<Output> trace, vcd, json;
    if (!args.trace.empty()) trace.emplace(args.trace, "trace");
    if (!args.vcd.empty()) vcd.emplace(args.vcd, "VCD");
    if (!args.json.empty()) json.emplace(args.json, "JSON");

    const emulator::ElfImage image = emulator::ElfImage::load(args.elf);
    board::Board board;
    board.sender().set_baud(baud);
    for (const sim::Send& s : sends)
        board.sender().send(s.at, s.bytes);
    emulator::Emulator emu(board, image);
    std::optional<emulator::gdb::Server> gdb;
    if (!args.gdb.empty()) gdb.emplace(sim::parse_port(args.gdb));
    const emulator::Outcome outcome = gdb ? gdb->serve(emu, board, until) : emu.run_until(until);

    if (trace) board.trace().write_csv(trace->stream());
    if (vcd) board.trace().write_vcd(vcd->stream(), board.sender(), emu.now());
    if (json) {
        emulator::write_json(json->stream(), {emu.stats(), emu.initial_sp(), emu.fault(),
                                              board.trace().first_violation()});
    }
    if (outcome == emulator::Outcome::Faulted) {
        char at[32];
        std::snprintf(at, sizeof at, "%.6f s",
                      static_cast<double>(emu.now()) / board::CYCLES_PER_SECOND);
        return fail(EXIT_FIRMWARE_FAULT,
                    std::string("firmware fault at ") + at + ": " + emu.fault()->message);
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    CLI::App app("Runs the keldra firmware image on the emulated board.", "keldra-sim");
    app.footer(FOOTER);
    Args args;
    app.add_option("--until", args.until, "stop at TIME of emulated time since reset (default 10s)")
        ->type_name("TIME");
    app.add_option("--send", args.sends,
                   "the sender transmits the bytes HEX (e.g. 02123457) back to back from TIME "
                   "on; repeatable")
        ->type_name("TIME:HEX")
        ->allow_extra_args(false); // one value per --send, so FIRMWARE.elf is never taken
    app.add_option("--baud", args.baud, "the sender's baud (default 38400)")->type_name("N");
    app.add_option("--trace", args.trace, "the motor-line trace as CSV ('-' for standard output)")
        ->type_name("FILE");
    app.add_option("--vcd", args.vcd, "VCD waveform: the three motor lines and the receive line")
        ->type_name("FILE");
    app.add_option("--json", args.json,
                   "summary: cycles run, cycles asleep, stack high-water in bytes, most cycles "
                   "spent in each interrupt handler, faults")
        ->type_name("FILE");
    app.add_option("--gdb", args.gdb,
                   "GDB remote server on 127.0.0.1:PORT; the core waits at reset until the "
                   "debugger continues")
        ->type_name("PORT");
    app.add_option("FIRMWARE.elf", args.elf, "the firmware image")->required();
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        return fail(EXIT_USAGE, e.what());
    }
    try {
        return run(args);
    } catch (const sim::BadValue& e) {
        return fail(EXIT_USAGE, e.what());
    } catch (const emulator::ImageError& e) {
        return fail(EXIT_USAGE, e.what());
    } catch (const std::exception& e) {
        return fail(EXIT_USAGE, e.what());
    }
}
