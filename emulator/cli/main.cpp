// SPDX-License-Identifier: MIT
// keldra-sim: runs the firmware image on the emulated board and reports the
// motor lines (CSV, VCD) and a JSON summary.
#include "cli/input.hpp"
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
#include "keldra_version.h"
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

// keldra-sim --help: the one description of the command line (the README's
// keldra-sim block is this text, which a test holds it to).
constexpr const char* USAGE = R"(keldra-sim [options] FIRMWARE.elf
  --until TIME        stop at TIME of emulated time since reset (default 10s; --pty: at a signal)
  --send TIME:HEX     the sender transmits the bytes HEX (e.g. 02A5C301) back to back from TIME on;
                      repeatable; a send that starts while another is on the line is queued after it
  --send-file FILE    more sends, one 'TIME HEX' a line, '#' starts a comment; '-' for standard input
  --baud N            the sender's baud (default 38400)
  --trace FILE        the motor-line trace as CSV ('-' for standard output)
  --vcd FILE          VCD waveform: the three motor lines and the receive line
  --gtkw FILE         a GTKWave save file for the VCD
  --json FILE         summary: cycles run and asleep, stack high-water, each handler's most cycles, faults
  --coverage FILE     LCOV tracefile of the image's lines, functions and branches this run executed
  --pty PATH          live serial link: PATH becomes a symlink to a pseudo-terminal; what a client writes
                      there goes onto the receive line at the speed it set (--baud if none); implies --realtime
  --record FILE       every byte received from outside (--pty, monitor send) as a send file, at its
                      emulated time
  --realtime          pace emulated time to the wall clock
  --gdb PORT          GDB server on 127.0.0.1:PORT (0: a free one, printed); the core waits at reset for it
  --save-state FILE   at the run's end (--until or a signal) the whole machine's state, for --load-state
  --load-state FILE   start from a saved state instead of reset (same image; --until stays time since reset)
  --reading KEY=VALUE the board model's reading of a fact no manual settles (repeatable; emulator/README.md)
  --allow-unmodelled  run on past accesses the board model does not implement (each still named)
  --run-delay-loops   run every pass of a delay loop (same cycles; for measuring instruction speed)
  --quiet             no progress line, no word of bytes sent while the receiver was off
  --version           keldra-sim's version and commit, and Unicorn's version
TIME: a decimal number and a unit, s, ms or us (10s, 2.5ms, 300us), at most 1000000s. HEX: hex
digits, two a byte, in the order sent. Trace CSV: header cycle,time_s,enable,open,close, a row at
reset and one per change of a motor line (0, 1, or Z while its driver is off), written as the run
goes; the other outputs at the end, each under a temporary name renamed into place. On a terminal:
the image's version, then the progress. Refused: an output that is an input or another output (by
device and inode), an empty name, an existing --pty PATH, a send-file line over 64 KiB or a file
over 16 MiB. A saved state holds the image's SHA-256 and all the machine does from then on; a run
from it goes on as the one that never stopped (another --reading, a send before its moment,
another image's or version's state, a damaged file: status 2, nothing written).
Exit status: 0 at --until; 1 for a firmware fault or an access the board model does not implement
(naming the register and the instruction's address; the JSON's unmodelled_accesses), outputs; 2
for wrong arguments, an unreadable image or an unwritable output, existing files left as they were;
130, 143 or 129 after SIGINT, SIGTERM or SIGHUP, outputs complete. Messages: one line, escaped.
)";

struct Args {
    std::string until = "10s";
    bool until_given = false;
    std::vector<std::string> sends;
    std::vector<std::string> send_files;
    std::vector<std::string> readings;
    std::string baud = "38400";
    std::string trace, vcd, gtkw, json, coverage, pty, gdb, record, elf, save_state, load_state;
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
                                      {"recording", args.record},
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
    const bool on_terminal = !args.quiet && isatty(STDERR_FILENO);
    if (on_terminal)
        std::cerr << "keldra-sim: image: "
                  << cmdline::one_line(
                         emulator::image_version(args.elf).value_or("names no version"))
                  << '\n';
    board::Board board(readings);
    sim::InputLine input(board.sender());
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
    input.schedule(sends);
    std::optional<emulator::gdb::Server> gdb;
    if (!args.gdb.empty()) gdb.emplace(sim::parse_port(args.gdb));

    sim::StopOnSignal stop;
    std::optional<sim::Output> trace, vcd, gtkw, json, coverage, saved, record;
    try {
        if (!args.trace.empty()) trace.emplace(args.trace, "trace");
        if (!args.vcd.empty()) vcd.emplace(args.vcd, "VCD");
        if (!args.gtkw.empty()) gtkw.emplace(args.gtkw, "GTKWave save");
        if (!args.json.empty()) json.emplace(args.json, "JSON");
        if (!args.coverage.empty()) coverage.emplace(args.coverage, "coverage");
        if (!args.save_state.empty()) saved.emplace(args.save_state, "saved state");
        if (!args.record.empty()) record.emplace(args.record, "recording");
    } catch (const sim::Interrupted&) {
        // Stopped before the run began: no file is changed.
        if (const int signo = sim::StopOnSignal::signal()) return 128 + signo;
        throw;
    }
    if (record) {
        record->stream() << "# bytes received by keldra-sim at " << baud
                         << " baud, each burst at the emulated time it went onto the line\n";
        input.record_to(record->stream());
    }
    // The wall clock counts from reset: a loaded state's moment has passed already.
    const sim::WallClock clock(std::chrono::steady_clock::now() -
                               cmdline::duration_of(loaded_at.value_or(0)));
    std::optional<sim::PtyLink> link;
    if (!args.pty.empty()) link.emplace(args.pty, input, clock);

    std::vector<emulator::RunControl*> controls{&stop};
    if (link) controls.push_back(&*link);
    sim::Pacer pacer(clock, link ? &*link : nullptr);
    if (paced) controls.push_back(&pacer);
    std::optional<sim::Progress> progress;
    if (on_terminal) controls.push_back(&progress.emplace(clock, until));
    std::optional<sim::DeafReceiver> deaf;
    if (!args.quiet) controls.push_back(&deaf.emplace(board, on_terminal));
    // Written as the run goes, except under a debugger, which may go back and
    // change what follows: then at the end, the history the run ended with.
    std::optional<sim::TraceWriter> rows;
    if (trace) rows.emplace(board.trace(), *trace, loaded_at);
    if (rows && !gdb) controls.push_back(&*rows);

    const board::Cycle slice = paced ? PACED_SLICE : FREE_SLICE;
    const emulator::Outcome outcome = gdb ? gdb->serve(emu, board, input, until, slice, controls)
                                          : emu.run(until, slice, controls);
    progress.reset();
    // A signal after the run reached its end changes nothing.
    const int signo = outcome == emulator::Outcome::Stopped ? sim::StopOnSignal::signal() : 0;

    if (rows) rows->finish();
    if (vcd)
        board::waveform::write_vcd(vcd->stream(), board.trace(), board.sender().edges(), emu.now());
    if (gtkw) {
        // Named from the save file's own directory, so that the two open from
        // wherever they are moved together, and no path of this machine is in it.
        namespace fs = std::filesystem;
        const std::string save = args.gtkw == "-" ? "" : fs::path(args.gtkw).filename().string();
        const fs::path dir =
            args.gtkw == "-" ? fs::current_path() : fs::absolute(args.gtkw).parent_path();
        const std::string vcd = fs::absolute(args.vcd)
                                    .lexically_normal()
                                    .lexically_relative(dir.lexically_normal())
                                    .string();
        emulator::write_gtkw(gtkw->stream(), vcd, save, emu.now());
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
    for (auto* out : {&trace, &vcd, &gtkw, &json, &coverage, &saved, &record})
        if (*out) (*out)->finish();
    for (auto* out : {&trace, &vcd, &gtkw, &json, &coverage, &saved, &record})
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
    app.formatter_fn([](const CLI::App*, std::string, CLI::AppFormatMode) { return USAGE; });
    app.set_version_flag("--version", "keldra-sim " KELDRA_VERSION_TEXT " on Unicorn " +
                                          emulator::unicorn_version());
    Args args;
    // Described in USAGE alone.
    auto* until = app.add_option("--until", args.until)->type_name("TIME");
    // One value per --send (and the like), so that FIRMWARE.elf is never taken.
    app.add_option("--send", args.sends)->type_name("TIME:HEX")->allow_extra_args(false);
    app.add_option("--send-file", args.send_files)
        ->type_name("FILE")
        ->allow_extra_args(false)
        ->check(cmdline::not_empty());
    app.add_option("--baud", args.baud)->type_name("N");
    for (auto [name, value] :
         {std::pair{"--trace", &args.trace}, std::pair{"--vcd", &args.vcd},
          std::pair{"--gtkw", &args.gtkw}, std::pair{"--json", &args.json},
          std::pair{"--coverage", &args.coverage}, std::pair{"--save-state", &args.save_state},
          std::pair{"--load-state", &args.load_state},
          std::pair{"--record", &args.record}})
        app.add_option(name, *value)->type_name("FILE")->check(cmdline::not_empty());
    app.add_option("--pty", args.pty)->type_name("PATH")->check(cmdline::not_empty());
    app.add_option("--reading", args.readings)->type_name("KEY=VALUE")->allow_extra_args(false);
    app.add_flag("--allow-unmodelled", args.allow_unmodelled);
    app.add_flag("--realtime", args.realtime);
    app.add_flag("--quiet", args.quiet);
    app.add_flag("--run-delay-loops", args.run_delay_loops);
    app.add_option("--gdb", args.gdb)->type_name("PORT")->check(cmdline::not_empty());
    app.add_option("FIRMWARE.elf", args.elf)->required()->check(cmdline::not_empty());
    if (const auto status = cmdline::parse_command_line(app, argc, argv)) return *status;
    args.until_given = until->count() > 0;
    return run(args);
} catch (const std::exception& e) {
    // Bad values, unreadable images and outputs that cannot be written.
    return fail(EXIT_USAGE, e.what());
}
