// SPDX-License-Identifier: MIT
// keldra-sim's command line: its outputs, exit status and one-line errors, and
// what a failed or interrupted run does to the files it was asked to write.
#include "cli/live.hpp"
#include "cmdline/values.hpp"
#include "support/emulated_board.hpp"
#include "support/process.hpp"

#include "check_window.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <sys/stat.h>
#include <thread>

namespace keldra::systest {
namespace {

namespace fs = std::filesystem;

Finished keldra_sim(const std::vector<std::string>& args, Streams s = {}) {
    std::vector<std::string> argv{KELDRA_SIM};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_program(argv, temp_path("sim"), s);
}

// Splits on spaces; every word is one argument, and each "{}" the next of
// `whole` (a path, which may hold spaces of its own).
std::vector<std::string> words(const std::string& line,
                               const std::vector<std::string>& whole = {}) {
    std::vector<std::string> out;
    std::istringstream in(line);
    size_t next = 0;
    for (std::string w; in >> w;)
        out.push_back(w == "{}" ? whole.at(next++) : w);
    return out;
}

// A copy of `image` in a directory whose path is longer than 200 characters.
std::string at_long_path(const std::string& image) {
    fs::path dir = temp_path("long");
    while (dir.string().size() <= 200)
        dir /= "a-directory-with-a-rather-long-name";
    fs::create_directories(dir);
    const fs::path copy = dir / fs::path(image).filename();
    fs::copy_file(image, copy, fs::copy_options::overwrite_existing);
    return copy.string();
}

// A copy of the real image whose section headers are gone (`bogus`: point past
// the end of the file).
std::string without_section_headers(bool bogus) {
    std::string elf = slurp(KELDRA_IMAGE_ELF);
    const auto put = [&](size_t at, uint32_t v, size_t n) {
        for (size_t i = 0; i < n; ++i)
            elf[at + i] = static_cast<char>(v >> (8 * i));
    };
    put(0x20, bogus ? 0xFFFFF000u : 0, 4); // e_shoff
    if (!bogus) put(0x30, 0, 2);           // e_shnum
    const std::string path = temp_path(bogus ? "bogus-shdr.elf" : "no-shdr.elf");
    write_text(path, elf);
    return path;
}

TEST(KeldraSim, HostileCommandLinesGiveOneLineAStatusAndLeaveFilesAlone) {
    const std::string ok = test_image("timing");
    const std::string keep = temp_path("keep.csv"), sends = temp_path("sends.txt");
    const std::string missing = temp_path("missing.elf"),
                      long_beyond = at_long_path(test_image("beyond_flash"));
    const std::string huge = "3s:" + std::string(60'000, '0') + "x" + std::string(60'001, '0');
    const std::string sentinel = "an existing file\n";
    write_text(sends, "# schedule\n3s 02A5C301\n\n4s 02A5C3 01\n");
    // A copy of an image, and the user's own link to it: both must stay as they are.
    const std::string copy = temp_path("copy.elf"), link = temp_path("link.elf");
    fs::copy_file(ok, copy, fs::copy_options::overwrite_existing);
    fs::remove(link);
    fs::create_symlink(copy, link);
    const std::string image_bytes = slurp(copy);
    // A line that would set the terminal's title and clear it, with a NUL inside.
    const std::string controls = temp_path("controls.txt");
    write_text(controls, std::string("3s \x1b]0;owned\x07\x1b[2Jab\0cd\n", 23));
    // A file no case may create, under three more names; a directory that is not there.
    const fs::path fresh_dir = temp_path("fresh");
    fs::create_directories(fresh_dir / "sub");
    const std::string fresh = fresh_dir / "new.csv", fresh_dot = fresh_dir / "." / "new.csv",
                      fresh_up = fresh_dir / "sub" / ".." / "new.csv";
    const std::string missing_dir = temp_path("a-directory-that-is-nowhere") + "/t.vcd";
    struct Case {
        // "KEEP" stands for a file that must stay as it was, "COPY" and "LINK" for
        // the image copy and the link to it; "AS_NOBODY" runs the case as a user
        // who may not write KEEP, "FSIZE" under a file size limit of 300 bytes,
        // "NO_STDIN"/"NO_STDOUT" with that stream closed, "ASLIMIT" with 600 MB of
        // address space.
        std::vector<std::string> args;
        int status;
        std::string err_has;
    };
    std::vector<Case> cases = {
        {{}, 2, "FIRMWARE.elf"},
        {{"--frobnicate", ok}, 2, "frobnicate"},
        {words("--until 10 --trace KEEP {}", {ok}), 2, "no unit"},
        {words("--until 5min {}", {ok}), 2, "unknown unit"},
        {words("--until -1s {}", {ok}), 2, "bad TIME"},
        {words("--until 1.5.2s {}", {ok}), 2, "bad TIME"},
        // Cycle counts beyond 64 bits once wrapped to short runs.
        {words("--until 768614336405s --json KEEP {}", {ok}), 2, "later than 1000000s"},
        {words("--until 1000000.000001s {}", {ok}), 2, "later than 1000000s"},
        {words("--send 768614336407.564651s:02A5C301 {}", {ok}), 2, "later than 1000000s"},
        {words("--until 1s --send 3s {}", {ok}), 2, "TIME:HEX"},
        {words("--send 3s:0 {}", {ok}), 2, "even number"},
        {words("--send 3s:zz {}", {ok}), 2, "not a hex digit"},
        {words("--send 3s: {}", {ok}), 2, "bad HEX"},
        {words("--send x:02 {}", {ok}), 2, "bad TIME"},
        {{"--send", huge, ok}, 2, "(120002 characters)"},
        {words("--baud 0 {}", {ok}), 2, "--baud"},
        {words("--baud fast {}", {ok}), 2, "--baud"},
        {words("--send-file {} {}", {missing, ok}), 2, "cannot read send file"},
        {words("--send-file {} --vcd KEEP {}", {sends, ok}), 2, sends + ":4: expected 'TIME HEX'"},
        {words("--trace KEEP {}", {missing}), 2, "No such file"},
        {{KELDRA_SIM}, 2, "not a 32-bit ELF"}, // an x86-64 executable
        {words("--trace KEEP {}", {long_beyond}), 2, long_beyond + ": segment at 0x00008000"},
        {words("--trace KEEP --vcd /nonexistent-dir/t.vcd {}", {ok}), 2, "cannot write VCD file"},
        {words("--until 1ms --trace KEEP --json KEEP {}", {ok}), 2, "cannot both go to"},
        // A file not made yet, under two of its names.
        {words("--until 1ms --trace {} --vcd {} {}", {fresh, fresh_dot, ok}), 2,
         "the trace and the VCD cannot both go to '" + fresh_dot + "'"},
        {words("--until 1ms --json {} --trace {} {}", {fresh_up, fresh, ok}), 2,
         "the trace and the JSON cannot both go to '" + fresh_up + "'"},
        // Paths whole in messages, however long.
        {words("--until 1ms --vcd {} {}", {missing_dir, ok}), 2, "'" + missing_dir + "': No such"},
        {words("--send-file {} {}", {missing_dir, ok}), 2,
         "cannot read send file '" + missing_dir + "'"},
        // No output takes a closed stream's place.
        {words("NO_STDOUT --until 1ms --trace - --json KEEP {}", {ok}), 2,
         "cannot write trace on standard output: standard output is not open"},
        {words("NO_STDIN --until 1ms --send-file - --json KEEP {}", {ok}), 2,
         "cannot read send file on standard input: standard input is not open"},
        {words("NO_STDOUT --until 1ms --json KEEP --vcd /dev/stdout {}", {ok}), 2,
         "cannot write VCD file '/dev/stdout': standard output is not open"},
        {words("NO_STDIN --until 1ms --send-file /dev/fd/0 {}", {ok}), 2,
         "cannot read send file '/dev/fd/0': standard input is not open"},
        {words("--until 1ms --trace - --json - {}", {ok}), 2, "standard output"},
        {words("--until 1ms --trace /dev/full {}", {ok}), 2, "trace file '/dev/full': No space"},
        {words("--until 1ms --vcd /dev/full --trace KEEP {}", {ok}), 2, "VCD file '/dev/full'"},
        {words("--until 1ms --json /dev/full {}", {ok}), 2, "JSON file '/dev/full'"},
        {words("--until 1ms --pty KEEP {}", {ok}), 2, "already exists"},
        // The user's own link, and so one a running keldra-sim made.
        {words("--until 1ms --pty LINK {}", {ok}), 2, "already exists"},
        // An output that is an input, by its own name, a link or standard input.
        {words("--until 4s --trace COPY COPY"), 2, "it is the firmware image"},
        {words("--until 4s --json LINK COPY"), 2, "it is the firmware image"},
        {words("--until 4s --vcd KEEP --send-file KEEP COPY"), 2, "it is the send file"},
        {words("--until 4s --gtkw KEEP --vcd v.vcd --send-file - COPY"), 2, "on standard input"},
        {words("--until 1ms --trace - --json /dev/stdout COPY"), 2, "both go to standard output"},
        {words("--until 1ms --json /dev/fd/1 --vcd - COPY"), 2, "both go to standard output"},
        {words("--until 4s --record COPY COPY"), 2, "it is the firmware image"},
        {words("--until 4s --record KEEP --send-file KEEP COPY"), 2, "it is the send file"},
        {words("--until 1ms --record KEEP --trace KEEP COPY"), 2, "cannot both go to"},
        {words("--until 1ms --record " + temp_path("new-tty") + " --pty " + temp_path("new-tty") +
               " COPY"),
         2, "cannot both go to"},
        // Endless or huge inputs are refused in bounded memory.
        {words("--send-file /dev/zero COPY"), 2, "/dev/zero:1: line longer than 65536"},
        // Echoed input cannot drive the terminal, and a NUL does not cut the message.
        {words("--send-file {} COPY", {controls}), 2, "'\\x1b]0;owned\\x07\\x1b[2Jab\\x00cd'"},
        {{"AS_NOBODY", "--until", "1ms", "--trace", "KEEP", ok}, 2, "Permission denied"},
        {words("FSIZE --until 4s --send 3s:02A5C301 --vcd KEEP {}", {ok}), 2, "File too large"},
        // Too little address space for the emulator's translator.
        {words("ASLIMIT --until 1ms --json KEEP {}", {ok}), 2, "no room for the emulator"},
        // Runs, but says why the check window is unknown.
        {{"--until", "1ms", without_section_headers(false)}, 0, "no symbol table"},
        {{"--until", "1ms", without_section_headers(true)}, 0, "no symbol table"},
        {words("--reading fifo-depth=8 --trace KEEP {}", {ok}), 2, "bad reading key 'fifo-depth'"},
        {words("--reading overrun-loses=newest {}", {ok}), 2, "expected overrun-loses=oldest|"},
        {words("--reading overrun-loses=oldest --reading overrun-loses=incoming {}", {ok}), 2,
         "--reading 'overrun-loses' given twice ('overrun-loses=oldest', then "
         "'overrun-loses=incoming')"},
        {{"--until", "1ms", ""}, 2, "FIRMWARE.elf: must not be empty"},
    };
    // An empty name is refused, not taken as "no such output".
    for (const char* option :
         {"--trace", "--vcd", "--json", "--gtkw", "--pty", "--gdb", "--send-file", "--record"})
        cases.push_back({{"--until", "1ms", option, "", ok}, 2, "must not be empty"});
    for (const auto& c : cases) {
        write_text(keep, sentinel);
        std::vector<std::string> args = c.args, prefix;
        std::string shown;
        bool as_nobody = false;
        for (std::string& a : args) {
            if (a == "KEEP") a = keep;
            if (a == "COPY") a = copy;
            if (a == "LINK") a = link;
            if (a == "AS_NOBODY")
                prefix = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
            if (a == "FSIZE") prefix = {"/usr/bin/prlimit", "--fsize=300", "--"};
            if (a == "NO_STDIN") prefix = {"/bin/sh", "-c", "exec \"$@\" <&-", "sh"};
            if (a == "NO_STDOUT") prefix = {"/bin/sh", "-c", "exec \"$@\" >&-", "sh"};
            if (a == "ASLIMIT") prefix = {"/usr/bin/prlimit", "--as=600000000", "--"};
            as_nobody |= a == "AS_NOBODY";
            shown += " " + a.substr(0, 80);
        }
        if (as_nobody && getuid() != 0) continue; // only root can become another user
#if defined(__SANITIZE_ADDRESS__)
        // AddressSanitizer's shadow memory alone is more than the limit.
        if (std::find(args.begin(), args.end(), "ASLIMIT") != args.end()) continue;
#endif
        std::erase_if(args, [](const std::string& a) {
            return a == "AS_NOBODY" || a == "FSIZE" || a == "NO_STDIN" || a == "NO_STDOUT" ||
                   a == "ASLIMIT";
        });
        if (as_nobody) chmod(keep.c_str(), 0444);
        Streams in_from_keep;
        in_from_keep.in_path = keep;
        std::vector<std::string> argv = prefix;
        argv.push_back(KELDRA_SIM);
        argv.insert(argv.end(), args.begin(), args.end());
        const Finished r = run_program(argv, temp_path("sim"), in_from_keep);
        chmod(keep.c_str(), 0644);
        EXPECT_EQ(r.status, c.status) << shown << ": " << r.err;
        EXPECT_EQ(count_lines(r.err), 1u) << shown << ": " << r.err;
        EXPECT_LT(r.err.size(), 600u) << shown;
        EXPECT_NE(r.err.find(c.err_has), std::string::npos) << shown << ": " << r.err;
        // Nothing a terminal would act on but the line's end.
        EXPECT_EQ(std::count_if(r.err.begin(), r.err.end(),
                                [](char ch) { return static_cast<unsigned char>(ch) < 0x20; }),
                  1)
            << shown << ": " << r.err;
        EXPECT_EQ(slurp(keep), sentinel) << shown;
        EXPECT_EQ(slurp(copy), image_bytes) << shown;
        EXPECT_TRUE(fs::is_symlink(link)) << shown;
        EXPECT_FALSE(fs::exists(fresh)) << shown;
    }
    // Nothing left behind beside the kept file.
    for (const auto& entry : fs::directory_iterator(fs::path(keep).parent_path()))
        EXPECT_EQ(entry.path().filename().string().find(".keldra-" + std::to_string(getpid())),
                  std::string::npos)
            << entry.path();
}

TEST(KeldraSim, TraceIntoAClosedPipeIsAWriteError) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    close(fds[0]);
    Streams s;
    s.out = fds[1];
    const Finished r = keldra_sim(words("--until 1ms --trace - {}", {test_image("timing")}), s);
    close(fds[1]);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("cannot write trace on standard output: Broken pipe"), std::string::npos)
        << r.err;
}

TEST(KeldraSim, FirmwareFaultGivesOneLineAndStatus1) {
    const std::string json = temp_path("fault.json");
    const Finished r = keldra_sim({"--json", json, test_image("fault_udf")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(count_lines(r.err), 1u) << r.err;
    EXPECT_NE(r.err.find("HardFault"), std::string::npos) << r.err;
    const auto summary = nlohmann::json::parse(slurp(json));
    EXPECT_EQ(summary["fault"]["cause"], "hard-fault");
    EXPECT_EQ(summary["fault"]["pc"].get<std::string>().rfind("0x", 0), 0u);
}

// Status 1 naming register and instruction; allowed, status 0 and still named.
TEST(KeldraSim, UnmodelledAccessIsStatus1UnlessAllowed) {
    const std::string json = temp_path("unmodelled.json");
    for (const bool allow : {false, true}) {
        SCOPED_TRACE(allow ? "allowed" : "refused");
        std::vector<std::string> args{"--until", "1ms", "--json", json};
        if (allow) args.push_back("--allow-unmodelled");
        args.push_back(test_image("bad_uart_offset"));
        const Finished r = keldra_sim(args);
        EXPECT_EQ(r.status, allow ? 0 : 1) << r.err;
        EXPECT_EQ(count_lines(r.err), 1u) << r.err;
        EXPECT_NE(r.err.find("UART0+0x1ff0 (0x40109ff0)"), std::string::npos) << r.err;
        const auto s = nlohmann::json::parse(slurp(json));
        ASSERT_EQ(s["unmodelled_accesses"].size(), 1u) << s;
        const auto& u = s["unmodelled_accesses"][0];
        EXPECT_EQ(u["register"], "UART0+0x1ff0");
        EXPECT_EQ(u["access"], "write");
        EXPECT_NE(r.err.find("pc " + u["pc"].get<std::string>()), std::string::npos) << r.err;
        EXPECT_EQ(s["fault"].is_null(), allow);
        EXPECT_EQ(s["unclaimed_accesses"], 0);
    }
}

TEST(KeldraSim, RunToTheLimitWritesTraceVcdAndJson) {
    const std::string vcd = temp_path("run.vcd"), json = temp_path("run.json");
    write_text(json, "an older summary, replaced\n");
    const Finished r =
        keldra_sim(words("--until 2ms --send 1ms:0102 --baud 9600 --trace - --vcd {} --json {} {}",
                         {vcd, json, test_image("timing")}));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, ""); // no progress line when standard error is not a terminal
    EXPECT_EQ(r.out.rfind("cycle,time_s,enable,open,close\n0,0.000000000,Z,Z,Z\n", 0), 0u) << r.out;
    EXPECT_NE(slurp(vcd).find("$enddefinitions"), std::string::npos);
    const auto s = nlohmann::json::parse(slurp(json));
    EXPECT_EQ(s["cycles"], 48000);
    EXPECT_EQ(s["stack_high_water_bytes"], 32);
    EXPECT_EQ(s["initial_sp"].get<std::string>().rfind("0x2000", 0), 0u) << s["initial_sp"];
    EXPECT_EQ(s["handlers"].at(0)["name"], "irq0");
    EXPECT_TRUE(s["fault"].is_null());
    EXPECT_EQ(s["interrupted"], false);
    EXPECT_TRUE(s["check_comparator"].is_null()); // the small image has none
    EXPECT_EQ(s["unmodelled_accesses"], nlohmann::json::array());
}

// The image's check comparator, or why it is unknown.
TEST(KeldraSim, SummaryShowsTheImagesCheckComparatorOrWhyNot) {
    std::ostringstream want;
    want << "0x" << std::hex << std::setw(8) << std::setfill('0') << KELDRA_CHECK_COMPARATOR;
    const struct {
        std::string image, comparator, unknown_has;
    } cases[] = {
        {KELDRA_IMAGE_ELF, want.str(), ""},
        {test_image("timing"), "", "defines no initialised check_comparator"},
        {without_section_headers(false), "", "no symbol table"},
    };
    for (const auto& c : cases) {
        const std::string json = temp_path("comparator.json");
        const Finished r = keldra_sim({"--until", "1ms", "--json", json, c.image});
        ASSERT_EQ(r.status, 0) << c.image << ": " << r.err;
        const auto s = nlohmann::json::parse(slurp(json));
        if (c.comparator.empty()) {
            EXPECT_TRUE(s["check_comparator"].is_null()) << c.image;
            EXPECT_NE(s.value("check_comparator_unknown", "").find(c.unknown_has),
                      std::string::npos)
                << c.image << ": " << s.dump();
        } else {
            EXPECT_EQ(s["check_comparator"], c.comparator);
            EXPECT_FALSE(s.contains("check_comparator_unknown")) << s.dump();
        }
    }
}

// Two sends at one instant follow each other on the line: the second start bit
// falls as the first frame's stop bit ends.
TEST(KeldraSim, OverlappingSendsAreQueued) {
    const std::string vcd = temp_path("overlap.vcd");
    const Finished r =
        keldra_sim(words("--until 3ms --baud 9600 --send 1ms:00 --send 1ms:00 --vcd {} {}",
                         {vcd, test_image("timing")}));
    ASSERT_EQ(r.status, 0) << r.err;
    const Cycle bit = CYCLES_PER_SECOND / 9600;
    const auto ns = [](Cycle c) { return "#" + std::to_string((c * 125 + 1) / 3) + "\n"; };
    const std::string text = slurp(vcd);
    for (const Cycle edge : {ms(1), ms(1) + 9 * bit, ms(1) + 10 * bit, ms(1) + 19 * bit})
        EXPECT_NE(text.find(ns(edge)), std::string::npos) << ns(edge) << text;
}

// A schedule file, from a path or standard input, is the same as its --send options.
TEST(KeldraSim, SendFileMatchesSendOptions) {
    const std::string file = temp_path("schedule.txt");
    write_text(file, "# accepted, then rejected\n\n  3s 02A5C301   # open-then-close\n"
                     "3500ms\t02A5C300\n");
    const std::vector<std::string> common{"--until", "4s", "--trace", "-", KELDRA_IMAGE_ELF};
    auto with = [&](std::vector<std::string> more) {
        more.insert(more.end(), common.begin(), common.end());
        return more;
    };
    const Finished options = keldra_sim(with({"--send", "3s:02A5C301", "--send", "3.5s:02A5C300"}));
    const Finished from_file = keldra_sim(with({"--send-file", file}));
    Streams from_stdin;
    from_stdin.in_path = file;
    const Finished piped = keldra_sim(with({"--send-file", "-"}), from_stdin);
    ASSERT_EQ(options.status, 0) << options.err;
    EXPECT_GT(count_lines(options.out), 5u);
    EXPECT_EQ(from_file.out, options.out) << from_file.err;
    EXPECT_EQ(piped.out, options.out) << piped.err;
}

// SIGINT, SIGTERM or SIGHUP in a long run: every output complete as of that
// moment, no temporary file left, and a live link removed.
TEST(KeldraSim, SignalEndsTheRunWithValidOutputs) {
    const struct {
        int signo;
        const char* name;
        bool pty; // a live link: the run is paced, and waits in the pacer
    } cases[] = {{SIGINT, "SIGINT", false}, {SIGTERM, "SIGTERM", false}, {SIGHUP, "SIGHUP", true}};
    for (const auto& c : cases) {
        const fs::path dir = temp_path(std::string("sig-") + c.name);
        fs::create_directories(dir);
        const std::string trace = dir / "sig.csv", vcd = dir / "sig.vcd", json = dir / "sig.json",
                          link = dir / "tty";
        write_text(trace, "an older trace\n");
        Streams s;
        s.err_path = temp_path("sig.err");
        std::vector<std::string> args{KELDRA_SIM,    "--until", "1000000s", "--send",
                                      "3s:02A5C301", "--trace", trace,      "--vcd",
                                      vcd,           "--json",  json,       KELDRA_IMAGE_ELF};
        if (c.pty) args.insert(args.begin() + 1, {"--pty", link});
        const pid_t pid = start(args, s);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        if (c.pty) {
            EXPECT_TRUE(fs::is_symlink(link)) << c.name;
        }
        kill(pid, c.signo);
        EXPECT_EQ(wait_for(pid), 128 + c.signo) << c.name;
        EXPECT_EQ(slurp(s.err_path), "");
        const auto summary = nlohmann::json::parse(slurp(json));
        EXPECT_EQ(summary["interrupted"], true);
        EXPECT_EQ(summary["stop_signal"], c.name);
        const uint64_t cycles = summary["cycles"];
        EXPECT_GT(cycles, 0u);
        EXPECT_LT(cycles, seconds(1'000'000));
        const std::string csv = slurp(trace);
        EXPECT_EQ(csv.rfind("cycle,time_s,enable,open,close\n0,", 0), 0u) << csv;
        EXPECT_EQ(csv.back(), '\n');
        // The last row is a change seen before the stop.
        const size_t last = csv.rfind('\n', csv.size() - 2) + 1;
        EXPECT_LE(std::stoull(csv.substr(last)), cycles) << csv;
        const std::string wave = slurp(vcd);
        EXPECT_NE(wave.find("$enddefinitions"), std::string::npos);
        EXPECT_NE(wave.rfind("#" + std::to_string((cycles * 125 + 1) / 3) + "\n"),
                  std::string::npos); // the waveform runs to the moment of the stop
        // The three outputs, and nothing else.
        EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 3)
            << c.name;
    }
}

// A signal while a write to standard output cannot go on: the write goes on
// once the reader takes it, and the run ends as stopped with every output whole.
TEST(KeldraSim, SignalWhileStandardOutputIsBlocked) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    fcntl(fds[1], F_SETFL, O_NONBLOCK);
    const std::string filler(4096, '.');
    size_t filled = 0;
    while (write(fds[1], filler.data(), filler.size()) > 0)
        filled += filler.size();
    fcntl(fds[1], F_SETFL, 0);
    const std::string json = temp_path("blocked.json");
    Streams s;
    s.out = fds[1];
    s.err_path = temp_path("blocked.err");
    const pid_t pid = start(
        {KELDRA_SIM, "--until", "1000000s", "--trace", "-", "--json", json, KELDRA_IMAGE_ELF}, s);
    close(fds[1]);
    std::this_thread::sleep_for(std::chrono::milliseconds(300)); // blocked on the trace's header
    kill(pid, SIGINT);
    std::string out;
    char buf[4096];
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;)
        out.append(buf, size_t(n));
    close(fds[0]);
    EXPECT_EQ(wait_for(pid), 130) << slurp(s.err_path);
    EXPECT_EQ(out.substr(filled).rfind("cycle,time_s,enable,open,close\n0,", 0), 0u);
    EXPECT_EQ(nlohmann::json::parse(slurp(json))["stop_signal"], "SIGINT");
}

// A stop signal while an output FIFO waits for a reader: stopped, not failed,
// and no file changed.
TEST(KeldraSim, SignalWhileAnOutputFifoHasNoReader) {
    const fs::path dir = temp_path("fifo");
    fs::remove_all(dir);
    fs::create_directories(dir);
    const std::string fifo = dir / "trace.fifo", json = dir / "run.json";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    write_text(json, "an older summary\n");
    for (const int signo : {SIGTERM, SIGINT}) {
        Streams s;
        s.err_path = temp_path("fifo.err");
        const pid_t pid = start(
            {KELDRA_SIM, "--until", "1s", "--json", json, "--trace", fifo, KELDRA_IMAGE_ELF}, s);
        std::this_thread::sleep_for(std::chrono::milliseconds(300)); // waiting in open
        kill(pid, signo);
        EXPECT_EQ(wait_for(pid), 128 + signo) << slurp(s.err_path);
        EXPECT_EQ(slurp(s.err_path), "");
        EXPECT_EQ(slurp(json), "an older summary\n");
        EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 2);
    }
}

// With standard output closed, files named on the command line get what is
// theirs and nothing else.
TEST(KeldraSim, ClosedStandardOutputTakesNoOutput) {
    const std::string trace = temp_path("closed.csv"), json = temp_path("closed.json");
    const Finished r = run_program({"/bin/sh", "-c", "exec \"$@\" >&-", "sh", KELDRA_SIM, "--until",
                                    "1ms", "--trace", trace, "--json", json, test_image("timing")},
                                   temp_path("closed"));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(nlohmann::json::parse(slurp(json))["cycles"], 24000);
    EXPECT_EQ(slurp(trace), "cycle,time_s,enable,open,close\n0,0.000000000,Z,Z,Z\n");
}

// The wall clock and the pacer over the whole range of --until, without waiting
// for it: a clock started as long ago as the latest TIME (and a sender's
// interval as long) counts the same cycles as the TIME itself.
TEST(KeldraSim, WallClockHoldsOverTheWholeRangeOfUntil) {
    using namespace std::chrono;
    for (const uint64_t s : {uint64_t{1}, uint64_t{768}, uint64_t{769}, uint64_t{800},
                             uint64_t{86'400}, cmdline::MAX_TIME_S, 2 * cmdline::MAX_TIME_S}) {
        EXPECT_EQ(cmdline::cycles_in(duration_cast<nanoseconds>(std::chrono::seconds(s))),
                  seconds(s))
            << s;
        EXPECT_EQ(cmdline::duration_of(seconds(s)), std::chrono::seconds(s)) << s;
    }
    // Rounded down, and back and forth exact at 125 ns (3 cycles).
    EXPECT_EQ(cmdline::cycles_in(nanoseconds(41)), 0u);
    EXPECT_EQ(cmdline::cycles_in(nanoseconds(42)), 1u);
    EXPECT_EQ(cmdline::cycles_in(cmdline::duration_of(cmdline::MAX_TIME - 3)),
              cmdline::MAX_TIME - 3);

    const auto ago =
        duration_cast<steady_clock::duration>(std::chrono::seconds(cmdline::MAX_TIME_S));
    const sim::WallClock clock(steady_clock::now() - ago);
    const Cycle now = clock.now();
    EXPECT_GE(now, cmdline::MAX_TIME);
    EXPECT_LT(now, cmdline::MAX_TIME + seconds(5));
    // At the end of the range the pacer still waits the right span: 20 ms.
    sim::Pacer pacer(clock, nullptr);
    const auto t0 = steady_clock::now();
    EXPECT_TRUE(pacer.before_slice(now, clock.now() + ms(20)));
    const duration<double> waited = steady_clock::now() - t0;
    EXPECT_GE(waited.count(), 0.019);
    EXPECT_LT(waited.count(), 2.0);
}

// Bytes from the live link land when they arrived on the wall clock, but
// never in the emulated past, and never after a lag the run has fallen behind
// by (a debugger's halt): a firmware waiting for them would have given up.
TEST(KeldraSim, LiveLinkBytesLandNearTheEmulatedPresent) {
    using namespace std::chrono;
    struct Case {
        const char* what;
        std::chrono::seconds wall_ago; // how long ago the wall clock started
        Cycle now;                     // the emulated present
        Cycle earliest, latest;
    };
    const Case cases[] = {
        {"in step with the wall clock", 0s, 0, 0, ms(20)},
        {"ahead of it: from the present", 0s, seconds(5), seconds(5), seconds(5)},
        {"30 s behind it: from the present", 30s, 0, 0, sim::PtyLink::LEAD_LIMIT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const sim::WallClock clock(steady_clock::now() - c.wall_ago);
        board::Sender sender;
        sim::InputLine input(sender);
        const std::string path = temp_path("link-tty");
        fs::remove(path);
        sim::PtyLink link(path, input, clock);
        const int client = open(path.c_str(), O_WRONLY | O_NOCTTY);
        ASSERT_GE(client, 0);
        const uint8_t bytes[] = {0xA1, 0xA2};
        ASSERT_EQ(write(client, bytes, sizeof bytes), ssize_t{sizeof bytes});
        for (int i = 0; i < 100 && link.bytes() < sizeof bytes; ++i) {
            link.before_slice(c.now, c.now + ms(1));
            if (link.bytes() < sizeof bytes) std::this_thread::sleep_for(10ms);
        }
        close(client);
        ASSERT_EQ(link.bytes(), sizeof bytes);
        const Cycle start = sender.next_falling_edge(0);
        EXPECT_GE(start, c.earliest);
        EXPECT_LE(start, c.latest);
    }
}

// Paced, emulated time never runs ahead of the wall clock.
TEST(KeldraSim, RealtimeRunTakesItsEmulatedTime) {
    const auto t0 = std::chrono::steady_clock::now();
    const Finished r = keldra_sim({"--realtime", "--until", "400ms", test_image("timing")});
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - t0;
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_GE(took.count(), 0.4);
}

TEST(KeldraSim, ProgressLineOnlyOnATerminal) {
    for (const bool quiet : {false, true}) {
        const int master = posix_openpt(O_RDWR | O_NOCTTY);
        ASSERT_GE(master, 0);
        ASSERT_EQ(grantpt(master) | unlockpt(master), 0);
        const int tty = open(ptsname(master), O_RDWR | O_NOCTTY);
        Streams s;
        s.err = tty;
        // Paced, so that the run outlasts the first second of wall time before
        // the line shows, however fast the emulator is.
        std::vector<std::string> args{KELDRA_SIM, "--realtime", "--until", "1.5s",
                                      KELDRA_IMAGE_ELF};
        if (quiet) args.insert(args.begin() + 1, "--quiet");
        const pid_t pid = start(args, s);
        close(tty);
        std::string shown;
        char buf[512];
        for (ssize_t n; (n = read(master, buf, sizeof buf)) > 0;) // ends when the child closes it
            shown.append(buf, size_t(n));
        close(master);
        EXPECT_EQ(wait_for(pid), 0);
        if (quiet) {
            EXPECT_EQ(shown, "");
        } else {
            // The image's own name for itself, then the progress.
            EXPECT_NE(shown.find("keldra-sim: image: keldra 0.1 ("), std::string::npos) << shown;
            EXPECT_NE(shown.find(" s emulated of 1.500 s ("), std::string::npos) << shown;
            EXPECT_NE(shown.find("x real time"), std::string::npos) << shown;
            EXPECT_EQ(shown.substr(shown.size() - 4), "\r\033[K"); // cleared at the end
        }
    }
}

// Bytes that reach the line while the firmware's receiver is off (it listens
// from about 2.7 s after reset) are lost: keldra-sim says so, once, unless quiet.
TEST(KeldraSim, BytesSentWhileTheReceiverIsOffAreNamed) {
    const struct {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"--send", "1s:02A5C301", "--send", "2s:02A5C301"},
         "keldra-sim: bytes reached the receive line at 1.000000 s while UART0's receiver was "
         "off: they are lost, as on the chip\n"},
        {{"--quiet", "--send", "1s:02A5C301"}, ""},
        {{"--send", "3s:02A5C301"}, ""},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args{"--until", "3500ms"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.push_back(KELDRA_IMAGE_ELF);
        const Finished r = keldra_sim(args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, c.err) << c.args.back();
    }
}

TEST(KeldraSim, HelpAndVersion) {
    const Finished help = keldra_sim({"--help"});
    EXPECT_EQ(help.status, 0);
    for (const char* text :
         {"--until", "--send", "TIME:HEX", "--send-file", "--baud", "--trace", "--vcd", "--json",
          "--pty", "--realtime", "--quiet", "--version", "s, ms or us", "1000000s", "queued",
          "cycle,time_s,enable,open,close", "Exit status", "130, 143 or 129"})
        EXPECT_NE(help.out.find(text), std::string::npos) << text;
    const Finished version = keldra_sim({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out.rfind("keldra-sim ", 0), 0u) << version.out;
    EXPECT_NE(version.out.find(") on Unicorn 2."), std::string::npos) << version.out;
    EXPECT_NE(version.out.find(" ("), std::string::npos) << version.out; // the commit
}

} // namespace
} // namespace keldra::systest
