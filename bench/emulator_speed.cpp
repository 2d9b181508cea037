// SPDX-License-Identifier: MIT
// How fast the emulator runs the real image: emulated seconds per wall-clock
// second for an idle hour and a busy ten minutes, and instructions per second
// through the start-up busy wait.
#include "board.hpp"
#include "build_window.hpp"
#include "emulator.hpp"
#include "keldra_protocol.hpp"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

using keldra::board::Cycle;
using keldra::board::CYCLES_PER_SECOND;
namespace emu = keldra::emulator;

constexpr uint32_t ACCEPTED = keldra::protocol::BUILD_WINDOW.inside();

const emu::ElfImage& image() {
    static const emu::ElfImage img = emu::ElfImage::load(KELDRA_IMAGE_ELF);
    return img;
}

// One run of `seconds` emulated seconds, with a frame every `frame_every`
// cycles after start-up (0: none). Reports rates of emulated time and
// instructions against wall time.
void run_image(benchmark::State& state, Cycle seconds, Cycle frame_every,
               emu::Options options = {}) {
    double emulated = 0, instructions = 0, awake = 0;
    for (auto _ : state) {
        keldra::board::Board board;
        if (frame_every) {
            uint8_t action = 0;
            for (Cycle t = 3 * CYCLES_PER_SECOND; t < seconds * CYCLES_PER_SECOND;
                 t += frame_every) {
                board.sender().send(t, keldra::protocol::frame_bytes(action, ACCEPTED));
                action = (action + 1) % 3;
            }
        }
        emu::Emulator e(board, image(), options);
        if (e.run_until(seconds * CYCLES_PER_SECOND) != emu::Outcome::ReachedUntil) {
            state.SkipWithError(e.fault()->message.c_str());
            return;
        }
        const emu::RunStats s = e.stats();
        emulated += double(s.cycles) / CYCLES_PER_SECOND;
        instructions += double(s.instructions);
        awake = double(s.cycles - s.asleep_cycles) / double(s.cycles);
    }
    state.counters["emulated_s_per_s"] = benchmark::Counter(emulated, benchmark::Counter::kIsRate);
    state.counters["insn_per_s"] = benchmark::Counter(instructions, benchmark::Counter::kIsRate);
    state.counters["awake_fraction"] = awake;
}

void IdleHour(benchmark::State& state) { run_image(state, 3600, 0); }
void BusyTenMinutes(benchmark::State& state) {
    run_image(state, 600, CYCLES_PER_SECOND / 20); // a frame every 50 ms
}
// Almost all of it is the 64,000,000-cycle busy wait, every pass of it run:
// raw instruction speed.
void StartUpBusyWait(benchmark::State& state) {
    emu::Options every_pass;
    every_pass.skip_delay_loops = false;
    run_image(state, 2, 0, every_pass);
}

// The whole machine after start-up with a frame's bytes on the line: one
// snapshot, and one restore of it into the same emulator.
struct AtRest {
    keldra::board::Board board;
    emu::Emulator e{board, image()};
    AtRest() {
        board.sender().send(3 * CYCLES_PER_SECOND, keldra::protocol::frame_bytes(0, ACCEPTED));
        e.run_until(3 * CYCLES_PER_SECOND + CYCLES_PER_SECOND / 2000);
    }
};
void Snapshot(benchmark::State& state) {
    AtRest m;
    for (auto _ : state)
        benchmark::DoNotOptimize(m.e.snapshot());
}
void Restore(benchmark::State& state) {
    AtRest m;
    const auto snap = m.e.snapshot();
    for (auto _ : state)
        m.e.restore(*snap);
}

BENCHMARK(IdleHour)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BusyTenMinutes)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(StartUpBusyWait)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(Snapshot)->Unit(benchmark::kMicrosecond);
BENCHMARK(Restore)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
