// keldra-sim: runs the firmware image on the emulated board and reports the
// motor lines (CSV, VCD) and a JSON summary.
#include "cli/live.hpp"
#include "cli/options.hpp"
#include "cli/outputs.hpp"
#include "cmdline/command_line.hpp"
#include "cmdline/values.hpp"
#include "coverage_lcov.hpp"
#include "emulator.hpp"
#include "gdb/server.hpp"
#include "gtkw.hpp"
#include "json_summary.hpp"
#include "state_io.hpp"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <unistd.h>
#include <vector>

namespace {

using namespace keldra;

constexpr int EXIT_FIRMWARE_FAULT = 1;
using cmdline::EXIT_USAGE;

// Slices of a run: short when paced, so that live input and output keep up
// with the wall clock; otherwise long enough to cost next to nothing (a slice
// costs about what an idle tick does, and 1 s of an idle run takes 0.1 ms).
constexpr board::Cycle PACED_SLICE = board::CYCLES_PER_SECOND / 1000;
constexpr board::Cycle FREE_SLICE = board::CYCLES_PER_SECOND;

// Built in main, where a failure to build it is caught.
std::string footer() {
    return R"(
TIME is a decimal number with a unit: s, ms or us (e.g. 10s, 2.5ms, 300us), at
most )" + std::to_string(sim::MAX_TIME_S) +
           R"(s.
HEX is an even number of hex digits, the bytes in the order they are sent. A
send that starts while an earlier one is still on the line is queued: it begins
when that one's last stop bit ends. A --send-file has one 'TIME HEX' pair a
line; '#' starts a comment.

With --pty PATH, every byte a serial client writes to PATH goes onto the
receive line at --baud, from the instant it arrived (or, while the run is
behind the wall clock, a debugger's halt for one, from the emulated present);
the run is paced to the wall clock and, without --until, lasts until SIGINT or
SIGTERM.

Trace CSV: the header "cycle,time_s,enable,open,close", one row at reset and one
each time the level on one of the three motor lines changes; a level is 0, 1, or
Z while that pin's output driver is off. cycle counts 24 MHz CPU cycles since
reset; time_s is the same instant in seconds. The trace is written as the run
goes ('-' is flushed row by row); the VCD and JSON at the end.

On a terminal, a run longer than a second shows its progress on standard error
(--quiet: none).

Exit status: 0 when the run reached --until; 1 with a one-line message on
standard error when the firmware faulted (hard fault, lock-up, access to
unmapped memory, an exception reaching Default_Handler) or touched what the board
model does not implement (an address outside every block, an unknown offset in
one, a register not modelled, a write to read-only or reserved bits or without
its key: the message names the register and the instruction's address, and the
JSON lists every such access under unmodelled_accesses; --allow-unmodelled runs
on past them, names each on standard error and exits 0 if nothing else fails);
2 for wrong arguments,
an unreadable image or an output that cannot be written; 130 or 143 when
stopped by SIGINT or SIGTERM (129 for SIGHUP, a closed terminal), with every
output complete as of that moment. A run that ends with status 2 leaves existing output files as they
were. An output may not be an input (the image, a send file) or another
output, by any name; a --pty PATH that exists is refused.)";
}

struct Args {
    std::string until = "10s";
    bool until_given = false;
    std::vector<std::string> sends;
    std::vector<std::string> send_files;
    std::vector<std::string> readings;
    std::string baud = "38400";
    std::string trace, vcd, gtkw, json, coverage, pty, gdb, elf, save_state, load_state;
    bool realtime = false, quiet = false, run_delay_loops = false, allow_unmodelled = false;
};

int fail(int status, const std::string& message) {
    std::cerr << "keldra-sim: " << cmdline::one_line(message) << '\n';
    return status;
}

std::vector<sim::Send> read_send_file(const std::string& path) {
    if (const char* closed = sim::closed_stream_named(path, STDIN_FILENO))
        throw sim::BadValue("cannot read send file " +
                            (path == "-" ? "on standard input" : cmdline::quoted_path(path)) +
                            ": " + closed + " is not open");
    if (path == "-") return sim::parse_send_file(std::cin, "standard input");
    std::ifstream in(path);
    if (!in) throw sim::BadValue("cannot read send file " + cmdline::quoted_path(path));
    return sim::parse_send_file(in, path);
}

std::string seconds_text(board::Cycle c) {
    std::ostringstream out;
    out << std::fixed << std::setprecision(6) << double(c) / board::CYCLES_PER_SECOND << " s";
    return out.str();
}

// Restores `emu` from the state file at `path`; throws BadValue with the reason.
void load_state(emulator::Emulator& emu, const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::string bytes{std::istreambuf_iterator<char>(in), {}};
    if (!in.good() && !in.eof()) throw sim::BadValue("cannot read state file " + sim::quoted(path));
    try {
        emu.restore(*emu.decode(bytes));
    } catch (const board::StateError& e) {
        throw sim::BadValue("state file " + sim::quoted(path) + " is refused: " + e.what());
    } catch (const std::invalid_argument& e) {
        throw sim::BadValue("state file " + sim::quoted(path) + " is refused: " + e.what());
    }
}

const char* signal_name(int signo) {
    return signo == SIGINT ? "SIGINT" : signo == SIGHUP ? "SIGHUP" : "SIGTERM";
}

int run(const Args& args) {
    // Everything is checked before anything is written, and before any input
    // is read: an output that is an input would be destroyed.
    std::vector<sim::NamedPath> inputs{{"firmware image", args.elf}};
    for (const std::string& f : args.send_files)
        inputs.push_back({"send file", f});
    if (!args.load_state.empty()) inputs.push_back({"state file", args.load_state});
    sim::refuse_shared_files(inputs, {{"trace", args.trace},
                                      {"VCD", args.vcd},
                                      {"GTKWave save", args.gtkw},
                                      {"JSON", args.json},
                                      {"coverage", args.coverage},
                                      {"pty link", args.pty},
                                      {"saved state", args.save_state}});
    const bool paced = args.realtime || !args.pty.empty();
    board::Readings readings;
    std::map<std::string, std::string> reading_given;
    for (const std::string& r : args.readings) {
        const std::string key = r.substr(0, r.find('='));
        if (const auto [at, fresh] = reading_given.emplace(key, r); !fresh)
            throw sim::BadValue("--reading " + sim::quoted(key) + " given twice (" +
                                sim::quoted(at->second) + ", then " + sim::quoted(r) + ")");
        readings.set(r);
    }
    const board::Cycle until =
        !args.pty.empty() && !args.until_given ? board::NEVER : sim::parse_time(args.until);
    std::vector<sim::Send> sends;
    for (const std::string& s : args.sends)
        sends.push_back(sim::parse_send(s));
    for (const std::string& f : args.send_files) {
        std::vector<sim::Send> more = read_send_file(f);
        sends.insert(sends.end(), std::make_move_iterator(more.begin()),
                     std::make_move_iterator(more.end()));
    }
    std::stable_sort(sends.begin(), sends.end(),
                     [](const sim::Send& a, const sim::Send& b) { return a.at < b.at; });
    const uint32_t baud = sim::parse_baud(args.baud);
    if (!args.gtkw.empty() && (args.vcd.empty() || args.vcd == "-"))
        throw sim::BadValue("--gtkw needs --vcd FILE: the save file names the VCD's file");

    const emulator::ElfImage image = emulator::ElfImage::load(args.elf);
    if (!image.has_symbols())
        std::cerr << "keldra-sim: warning: "
                  << cmdline::one_line(cmdline::quoted_path(args.elf) +
                                       " has no symbol table (missing or unreadable section "
                                       "headers): the check window is unknown and handlers "
                                       "go unnamed")
                  << '\n';
    board::Board board(readings);
    emulator::Options options;
    options.skip_delay_loops = !args.run_delay_loops;
    options.allow_unmodelled = args.allow_unmodelled;
    // scripts/coverage.sh asks every run for a tracefile of its own.
    const std::string coverage_dir = args.coverage.empty() ? emulator::coverage_dir() : "";
    options.coverage = !args.coverage.empty() || !coverage_dir.empty();
    emulator::Emulator emu(board, image, options);
    // A loaded state holds its sends, readings and trace; the run goes on from its moment.
    std::optional<board::Cycle> loaded_at;
    if (!args.load_state.empty()) {
        load_state(emu, args.load_state);
        loaded_at = emu.now();
        if (!args.readings.empty() && !(board.readings() == readings))
            throw sim::BadValue("the state " + sim::quoted(args.load_state) +
                                " was saved under other --reading values");
        for (const sim::Send& s : sends)
            if (s.at < *loaded_at)
                throw sim::BadValue("a send at " + seconds_text(s.at) +
                                    " is before the state's moment (" + seconds_text(*loaded_at) +
                                    ")");
    }
    board.sender().set_baud(baud);
    for (const sim::Send& s : sends)
        board.sender().send(s.at, s.bytes);
    std::optional<emulator::gdb::Server> gdb;
    if (!args.gdb.empty()) gdb.emplace(sim::parse_port(args.gdb));

    sim::StopOnSignal stop;
    std::optional<sim::Output> trace, vcd, gtkw, json, coverage, saved;
    try {
        if (!args.trace.empty()) trace.emplace(args.trace, "trace");
        if (!args.vcd.empty()) vcd.emplace(args.vcd, "VCD");
        if (!args.gtkw.empty()) gtkw.emplace(args.gtkw, "GTKWave save");
        if (!args.json.empty()) json.emplace(args.json, "JSON");
        if (!args.coverage.empty()) coverage.emplace(args.coverage, "coverage");
        if (!args.save_state.empty()) saved.emplace(args.save_state, "saved state");
    } catch (const sim::Interrupted&) {
        // Stopped before the run began: no file is changed.
        if (const int signo = sim::StopOnSignal::signal()) return 128 + signo;
        throw;
    }
    // The wall clock counts from reset: a loaded state's moment has passed already.
    const sim::WallClock clock(std::chrono::steady_clock::now() -
                               cmdline::duration_of(loaded_at.value_or(0)));
    std::optional<sim::PtyLink> link;
    if (!args.pty.empty()) link.emplace(args.pty, board.sender(), clock);

    std::vector<emulator::RunControl*> controls{&stop};
    if (link) controls.push_back(&*link);
    sim::Pacer pacer(clock, link ? &*link : nullptr);
    if (paced) controls.push_back(&pacer);
    std::optional<sim::Progress> progress;
    if (!args.quiet && isatty(STDERR_FILENO)) controls.push_back(&progress.emplace(clock, until));
    std::optional<sim::TraceWriter> rows;
    if (trace) controls.push_back(&rows.emplace(board.trace(), *trace, loaded_at));

    const board::Cycle slice = paced ? PACED_SLICE : FREE_SLICE;
    const emulator::Outcome outcome =
        gdb ? gdb->serve(emu, board, until, slice, controls) : emu.run(until, slice, controls);
    progress.reset();
    // A signal after the run reached its end changes nothing.
    const int signo = outcome == emulator::Outcome::Stopped ? sim::StopOnSignal::signal() : 0;

    if (rows) rows->finish();
    if (vcd)
        board::waveform::write_vcd(vcd->stream(), board.trace(), board.sender().edges(), emu.now());
    if (gtkw) {
        namespace fs = std::filesystem;
        const std::string save = args.gtkw == "-" ? "" : fs::absolute(args.gtkw).string();
        emulator::write_gtkw(gtkw->stream(), fs::absolute(args.vcd).string(), save, emu.now());
    }
    if (json) {
        const std::optional<uint32_t> comparator = image.initial_word("check_comparator");
        std::optional<std::string> unknown;
        if (!comparator)
            unknown = image.has_symbols()
                          ? "the image defines no initialised check_comparator"
                          : "the image has no symbol table (missing or unreadable section headers)";
        emulator::write_json(json->stream(),
                             {emu.stats(), emu.initial_sp(), emu.fault(),
                              board.trace().first_violation(), comparator,
                              signo ? std::optional<std::string>(signal_name(signo)) : std::nullopt,
                              unknown});
    }
    if (coverage) emulator::write_lcov(coverage->stream(), args.elf, emu.coverage());
    if (saved) saved->stream() << emu.encode(*emu.snapshot());
    // All complete before any is put in place: one that fails changes no file.
    for (auto* out : {&trace, &vcd, &gtkw, &json, &coverage, &saved})
        if (*out) (*out)->finish();
    for (auto* out : {&trace, &vcd, &gtkw, &json, &coverage, &saved})
        if (*out) (*out)->place();
    if (!coverage_dir.empty()) try {
            emulator::write_coverage_file(coverage_dir, args.elf, emu.coverage());
        } catch (const emulator::ImageError&) {
            // an image without a line table (most test images): nothing to count on
        }

    // Run on past them, each is still named, once per instruction and access.
    if (args.allow_unmodelled) {
        for (const emulator::UnmodelledStat& u : emu.stats().unmodelled)
            std::cerr << "keldra-sim: unmodelled access at pc 0x" << std::hex << std::setw(8)
                      << std::setfill('0') << u.pc << std::dec << ": " << u.access.describe()
                      << (u.count > 1 ? " (" + std::to_string(u.count) + " times)" : "") << '\n';
    }
    if (outcome == emulator::Outcome::Faulted)
        return fail(EXIT_FIRMWARE_FAULT,
                    "firmware fault at " + seconds_text(emu.now()) + ": " + emu.fault()->message);
    if (outcome == emulator::Outcome::Stopped) return 128 + signo;
    return 0;
}

} // namespace

int main(int argc, char** argv) try {
    sim::hold_standard_streams();
    // A closed pipe on standard output is a write error to report, not a silent death.
    // (Setting a valid signal's disposition cannot fail.)
    (void)std::signal(SIGPIPE, SIG_IGN);
    // Likewise a file size limit: the write fails with its reason.
    (void)std::signal(SIGXFSZ, SIG_IGN);
    CLI::App app("Runs the keldra firmware image on the emulated board.", "keldra-sim");
    app.footer(footer());
    app.set_version_flag("--version", "keldra-sim " KELDRA_VERSION " (Unicorn " +
                                          emulator::unicorn_version() + ")");
    Args args;
    auto* until = app.add_option("--until", args.until,
                                 "stop at TIME of emulated time since reset (default 10s; with "
                                 "--pty, until a signal)")
                      ->type_name("TIME");
    app.add_option("--send", args.sends,
                   "the sender transmits the bytes HEX (e.g. 02123457) back to back from TIME "
                   "on; repeatable; queued after an earlier send still on the line")
        ->type_name("TIME:HEX")
        ->allow_extra_args(false); // one value per --send, so FIRMWARE.elf is never taken
    app.add_option("--send-file", args.send_files,
                   "more sends, one 'TIME HEX' a line, '#' starts a comment; '-' for standard "
                   "input")
        ->type_name("FILE")
        ->allow_extra_args(false)
        ->check(cmdline::not_empty());
    app.add_option("--baud", args.baud, "the sender's baud (default 38400)")->type_name("N");
    app.add_option("--trace", args.trace, "the motor-line trace as CSV ('-' for standard output)")
        ->type_name("FILE")
        ->check(cmdline::not_empty());
    app.add_option("--vcd", args.vcd, "VCD waveform: the three motor lines and the receive line")
        ->type_name("FILE")
        ->check(cmdline::not_empty());
    app.add_option("--gtkw", args.gtkw, "a GTKWave save file for the VCD")
        ->type_name("FILE")
        ->check(cmdline::not_empty());
    app.add_option("--json", args.json,
                   "summary: cycles run, cycles asleep, this run's stack high-water in bytes, "
                   "most cycles spent in each interrupt handler, faults")
        ->type_name("FILE")
        ->check(cmdline::not_empty());
    app.add_option("--coverage", args.coverage,
                   "LCOV tracefile of the image's lines, functions and branches this run executed")
        ->type_name("FILE")
        ->check(cmdline::not_empty());
    app.add_option("--pty", args.pty,
                   "live serial link: PATH becomes a symlink to a pseudo-terminal; bytes written "
                   "there go onto the receive line at --baud; implies --realtime")
        ->type_name("PATH")
        ->check(cmdline::not_empty());
    app.add_option("--reading", args.readings,
                   "settle a behaviour the manuals leave open, e.g. overrun-loses=incoming; "
                   "repeatable (keys in the emulator's README)")
        ->type_name("KEY=VALUE")
        ->allow_extra_args(false);
    app.add_flag("--allow-unmodelled", args.allow_unmodelled,
                 "run on past accesses the board model does not implement (each is named on "
                 "standard error and in the JSON) instead of ending the run with status 1");
    app.add_flag("--realtime", args.realtime, "pace emulated time to the wall clock");
    app.add_flag("--quiet", args.quiet, "no progress line");
    app.add_flag("--run-delay-loops", args.run_delay_loops,
                 "run every pass of a delay loop instead of skipping to its last one (the "
                 "same cycles either way; for measuring instruction speed)");
    app.add_option("--gdb", args.gdb,
                   "GDB remote server on 127.0.0.1:PORT; the core waits at reset until the "
                   "debugger continues")
        ->type_name("PORT")
        ->check(cmdline::not_empty());
    app.add_option("--save-state", args.save_state,
                   "at the run's end (--until or a signal) the whole machine's state, for "
                   "--load-state")
        ->type_name("FILE")
        ->check(cmdline::not_empty());
    app.add_option("--load-state", args.load_state,
                   "start from a saved state instead of reset (same image; --until stays time "
                   "since reset)")
        ->type_name("FILE")
        ->check(cmdline::not_empty());
    app.add_option("FIRMWARE.elf", args.elf, "the firmware image")
        ->required()
        ->check(cmdline::not_empty());
    if (const auto status = cmdline::parse_command_line(app, argc, argv)) return *status;
    args.until_given = until->count() > 0;
    return run(args);
} catch (const std::exception& e) {
    // Bad values, unreadable images and outputs that cannot be written.
    return fail(EXIT_USAGE, e.what());
}
