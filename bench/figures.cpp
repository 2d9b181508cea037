// SPDX-License-Identifier: MIT
// The firmware's figures on the emulator: cycles of each interrupt handler for
// each action from each motor state, the tick on each of its paths, flash,
// static SRAM and the stack high-water of the deepest nesting. A report, not a
// test: it prints a Markdown table. With --budget FILE it also fails (exit 1)
// when a figure the budget names (cycles of the accepted open, of the worst
// action and of the tick, flash, static SRAM, the worst stack) exceeds it.
//
// Usage: figures FIRMWARE.elf [--budget FILE]
#include "board.hpp"
#include "emulator.hpp"
#include "keldra_lines.hpp"

#include "build_window.hpp"
#include "keldra_protocol.hpp"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using keldra::board::Cycle;
using keldra::board::CYCLES_PER_SECOND;
namespace emu = keldra::emulator;

using keldra::test::ms;
using keldra::test::us;
constexpr Cycle AT_REST = 3 * CYCLES_PER_SECOND;
using namespace keldra::protocol;
constexpr Cycle FRAME = FRAME_BYTES * 10 * CYCLES_PER_SECOND / 38400;
constexpr uint32_t ACCEPTED = BUILD_WINDOW.inside();
const auto frame = frame_bytes;

struct Run {
    explicit Run(const emu::ElfImage& image) : emulator(board, image) {}
    keldra::board::Board board;
    emu::Emulator emulator;
    void to(Cycle t) {
        if (emulator.run_until(t) != emu::Outcome::ReachedUntil)
            throw std::runtime_error("the firmware faulted: " + emulator.fault()->message);
    }
    Cycle awake() const {
        const auto s = emulator.stats();
        return s.cycles - s.asleep_cycles;
    }
    uint64_t entries(const std::string& name) const {
        for (const auto& h : emulator.stats().handlers)
            if (h.name == name) return h.entries;
        return 0;
    }
    // Cycles the core ran in [from, to): the handlers that ran there, entry to return.
    Cycle awake_in(Cycle from, Cycle until) {
        to(from);
        const Cycle a = awake();
        to(until);
        return awake() - a;
    }
};

class Figures {
  public:
    explicit Figures(const std::string& elf) : image_(emu::ElfImage::load(elf)) { calibrate(); }

    // A fresh run brought to rest, with `setup` frames at AT_REST.
    std::unique_ptr<Run> run(const std::vector<uint8_t>& setup = {}) {
        auto r = std::make_unique<Run>(image_);
        if (!setup.empty()) r->board.sender().send(AT_REST, setup);
        return r;
    }

    // The receive handler for a frame sent `after` AT_REST, with its last byte
    // half-way between two ticks.
    Cycle frame_cycles(const std::vector<uint8_t>& setup, Cycle after,
                       const std::vector<uint8_t>& bytes) {
        auto r = run(setup);
        r->to(AT_REST + after);
        const Cycle end = r->board.timer().next_zero() + ms(5);
        r->board.sender().send(end - 10 * bytes.size() * CYCLES_PER_SECOND / 38400, bytes);
        return handler(*r, end - us(100), end + us(100), "UART0_IRQHandler");
    }
    // Everything that runs from a tick on (the tick and what it leads to).
    Cycle tick_cycles(Run& r, Cycle tick) { return handler(r, tick - us(20), tick + us(200), ""); }

    Cycle handler(Run& r, Cycle from, Cycle until, const std::string& name) {
        const uint64_t before = name.empty() ? 0 : r.entries(name);
        const Cycle c = r.awake_in(from, until);
        if (!name.empty() && r.entries(name) != before + 1)
            throw std::runtime_error("expected one entry of " + name);
        return c - overhead_;
    }

    const emu::ElfImage& image() const { return image_; }

  private:
    // Awake cycles around one handler minus the emulator's entry-to-return count of
    // it (the only receive interrupt of the run): the exception entry and what the
    // core does before it sleeps again.
    void calibrate() {
        auto r = run();
        r->to(AT_REST);
        const Cycle end = r->board.timer().next_zero() + ms(5);
        r->board.sender().send(end - FRAME, frame(OPEN, ACCEPTED));
        const Cycle a = r->awake_in(end - us(100), end + us(100));
        for (const auto& h : r->emulator.stats().handlers)
            if (h.name == "UART0_IRQHandler" && h.entries == 1) {
                overhead_ = a - h.max_cycles;
                return;
            }
        throw std::runtime_error("cannot calibrate on one receive interrupt");
    }
    emu::ElfImage image_;
    Cycle overhead_ = 0;
};

uint32_t symbol(const emu::ElfImage& image, const std::string& name) {
    const auto v = image.symbol(name);
    if (!v) throw std::runtime_error("no symbol " + name);
    return *v;
}

struct Budget {
    std::map<std::string, uint64_t> limits;
    static Budget load(const std::string& path) {
        std::ifstream in(path);
        if (!in) throw std::runtime_error("cannot read budget " + path);
        Budget b;
        std::string line;
        while (std::getline(in, line)) {
            if (line.empty() || line[0] == '#') continue;
            std::istringstream ls(line);
            std::string key;
            uint64_t value;
            if (!(ls >> key >> value)) throw std::runtime_error("bad budget line: " + line);
            b.limits[key] = value;
        }
        return b;
    }
};

int run_figures(const std::string& elf, const std::string& budget_path) {
    Figures f(elf);
    struct Row {
        std::string figure;
        uint64_t value;
    };
    std::vector<Row> rows;

    // Receive handler: each action, and a rejected frame, from each state.
    const struct {
        const char* state;
        std::vector<uint8_t> setup;
        Cycle after;
    } states[] = {
        {"idle", {}, 0},
        {"opening", frame(OPEN, ACCEPTED), ms(100)},
        {"waiting", frame(OPEN_THEN_CLOSE, ACCEPTED), ms(2000)},
        {"closing", frame(CLOSE, ACCEPTED), ms(100)},
    };
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
    } actions[] = {
        {"open", frame(OPEN, ACCEPTED)},
        {"close", frame(CLOSE, ACCEPTED)},
        {"open-then-close", frame(OPEN_THEN_CLOSE, ACCEPTED)},
        {"rejected", frame(OPEN, 0)},
    };
    uint64_t worst_action = 0, accepted_open = 0;
    for (const auto& a : actions)
        for (const auto& s : states) {
            const Cycle c = f.frame_cycles(s.setup, s.after, a.bytes);
            rows.push_back({std::string("UART0_IRQHandler, ") + a.name + " frame, " + s.state, c});
            if (std::strcmp(a.name, "rejected") != 0 && c > worst_action) worst_action = c;
            if (std::strcmp(a.name, "open") == 0 && c > accepted_open) accepted_open = c;
        }
    rows.push_back({"UART0_IRQHandler, worst of the three actions", worst_action});

    // A partial frame: taken on the receive timeout, and dropped at its deadline on
    // the tick timer (the timer's handler hands it on to the receive handler).
    {
        auto r = f.run();
        r->to(AT_REST);
        const Cycle end = r->board.timer().next_zero() + ms(3);
        r->board.sender().send(end - 3 * FRAME / 4, std::vector<uint8_t>{OPEN, 0x12, 0x34});
        rows.push_back({"UART0_IRQHandler, 3 bytes then silence (receive timeout)",
                        f.handler(*r, end - us(50), end + us(800), "UART0_IRQHandler")});
        rows.push_back({"deadline of a partial frame: TIMG14 hands on, UART0 drops it",
                        f.handler(*r, end + us(800), end + ms(4), "UART0_IRQHandler")});
    }

    // The tick on each path.
    uint64_t tick_idle = 0, tick_worst = 0;
    {
        auto r = f.run();
        r->to(AT_REST);
        tick_idle = f.tick_cycles(*r, r->board.timer().next_zero());
        rows.push_back({"TIMG14_IRQHandler, idle", tick_idle});
    }
    {
        auto r = f.run(frame(OPEN_THEN_CLOSE, ACCEPTED));
        r->to(AT_REST + ms(100));
        rows.push_back(
            {"TIMG14_IRQHandler, counting down", f.tick_cycles(*r, r->board.timer().next_zero())});
        // Step tick by tick to the ends of the opening drive, the hold and the closing drive.
        const char* ends[] = {"TIMG14_IRQHandler, end of a drive, hold follows",
                              "TIMG14_IRQHandler, end of a hold -> closing drive",
                              "TIMG14_IRQHandler, end of the closing drive"};
        uint64_t worst = 0;
        unsigned found = 0;
        uint64_t opens = 0;
        for (int i = 0; i < 700 && found < 3; i++) {
            const auto lines_before = r->board.trace().rows().size();
            const Cycle c = f.tick_cycles(*r, r->board.timer().next_zero());
            if (c > worst) worst = c;
            if (r->board.trace().rows().size() != lines_before) {
                rows.push_back({ends[found++], c});
            }
            (void)opens;
        }
        rows.push_back({"TIMG14_IRQHandler, worst", worst});
        tick_worst = worst;
    }

    // Memory.
    const auto& img = f.image();
    uint64_t flash = 0;
    for (const auto& s : img.segments())
        if (s.load_addr < 0x20000000u) flash += s.bytes.size();
    const uint64_t sram = symbol(img, "__bss_end") - symbol(img, "__data_start");
    rows.push_back({"flash (vectors + text + data), bytes", flash});
    rows.push_back({"static SRAM (.data + .bss), bytes", sram});

    // Stack: frames whose handler starts around a tick, so that the tick pre-empts
    // the receive path at every point of it; full frames and partial ones.
    uint64_t stack = 0;
    for (const bool partial : {false, true}) {
        auto r = f.run();
        r->to(AT_REST);
        const Cycle period = r->board.timer().period();
        Cycle base = r->board.timer().next_zero() + 4 * period;
        unsigned n = 0;
        for (int offset = -60; offset <= 400; offset += 2, ++n) {
            const Cycle at = base + 3 * n * period + Cycle(int64_t(offset));
            if (partial)
                r->board.sender().send(at - us(390) - 3 * FRAME / 4,
                                       std::vector<uint8_t>{OPEN, 1, 2});
            else
                r->board.sender().send(at - FRAME, frame(OPEN, ACCEPTED));
        }
        r->to(base + 3 * (n + 1) * period);
        const auto s = r->emulator.stats();
        if (s.stack_high_water > stack) stack = s.stack_high_water;
    }
    rows.push_back({"stack high-water, worst nesting (emulator), bytes", stack});

    std::printf("| figure | value |\n|---|---|\n");
    for (const Row& row : rows)
        std::printf("| %s | %llu |\n", row.figure.c_str(), (unsigned long long)row.value);

    if (budget_path.empty()) return 0;
    const Budget b = Budget::load(budget_path);
    const std::pair<const char*, uint64_t> checked[] = {{"accepted_open", accepted_open},
                                                        {"worst_action", worst_action},
                                                        {"tick_worst", tick_worst},
                                                        {"tick_idle", tick_idle},
                                                        {"flash", flash},
                                                        {"static_sram", sram},
                                                        {"stack", stack}};
    int status = 0;
    for (const auto& [key, value] : checked) {
        const auto it = b.limits.find(key);
        if (it == b.limits.end()) {
            std::fprintf(stderr, "figures: budget has no %s\n", key);
            status = 1;
        } else if (value > it->second) {
            std::fprintf(stderr, "figures: %s is %llu, over the budget of %llu\n", key,
                         (unsigned long long)value, (unsigned long long)it->second);
            status = 1;
        }
    }
    return status;
}

} // namespace

int main(int argc, char** argv) {
    std::string elf, budget;
    for (int i = 1; i < argc; i++) {
        if (std::strcmp(argv[i], "--budget") == 0 && i + 1 < argc) {
            budget = argv[++i];
        } else if (argv[i][0] != '-' && elf.empty()) {
            elf = argv[i];
        } else {
            std::fprintf(stderr, "usage: figures FIRMWARE.elf [--budget FILE]\n");
            return 2;
        }
    }
    if (elf.empty()) {
        std::fprintf(stderr, "usage: figures FIRMWARE.elf [--budget FILE]\n");
        return 2;
    }
    try {
        return run_figures(elf, budget);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "figures: %s\n", e.what());
        return 2;
    }
}
