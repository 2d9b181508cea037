// SPDX-License-Identifier: MIT
#include "image_harness.hpp"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "board.hpp"
#include "coverage_lcov.hpp"
#include "emulator.hpp"
#include "exception_state.hpp"
#include "mspm0c110x_regs.h"
#include "oracle.hpp"
#include "wiring.hpp"

namespace keldra::fuzz {

namespace {

namespace emu = emulator;

constexpr uint32_t RXDATA_ADDR = mspm0::uart::UART0_BASE + mspm0::uart::RXDATA;
constexpr uint32_t DOUTSET_ADDR = mspm0::gpio::GPIOA_BASE + mspm0::gpio::DOUTSET31_0;
constexpr unsigned PIN_CLOSE = board::wiring::MOTOR_CLOSE_PIN;
// Far more steps than the longest schedule's events: a run that makes no
// progress ends as a finding rather than a hang.
constexpr uint64_t MAX_STEPS = 10'000'000;
// Longer than any run of handlers (the longest takes a few hundred cycles).
constexpr Cycle HANDLERS_DONE = 100 * MS / 1000;
// Where exception entry stacks the return address, above the stack pointer.
constexpr uint32_t STACKED_PC = 6 * 4;

// The whole machine as it stands after start-up, one snapshot per reading of
// the board, taken the first time an input runs under it: each input then
// starts from a restore, with no board rebuilt and no start-up run again.
class BootedMachine {
  public:
    BootedMachine(board::Board& board, emu::Emulator& e, board::Cycle at)
        : board_(board), emu_(e), at_(at), reset_(e.snapshot()) {}
    void restore(const board::Readings& readings) {
        for (const auto& [r, booted] : booted_) {
            if (r == readings) return emu_.restore(*booted);
        }
        emu_.restore(*reset_);
        board_.restore(*board::Board::power_on(readings));
        if (emu_.run_until(at_) != emu::Outcome::ReachedUntil)
            throw std::runtime_error("start-up faulted: " + emu_.fault()->message);
        if (!emu_.asleep()) throw std::runtime_error("the core is not asleep after start-up");
        booted_.emplace_back(readings, emu_.snapshot());
    }

  private:
    board::Board& board_;
    emu::Emulator& emu_;
    board::Cycle at_;
    std::shared_ptr<const emu::MachineState> reset_;
    std::vector<std::pair<board::Readings, std::shared_ptr<const emu::MachineState>>> booted_;
};

uint32_t symbol(const emu::ElfImage& image, const char* name) {
    const auto a = image.symbol(name);
    if (!a) throw std::runtime_error(std::string("no symbol ") + name + " in " + image.path());
    return *a;
}

} // namespace

struct ImageTarget::Impl final : emu::Observer {
    explicit Impl(const std::string& elf)
        : image(emu::ElfImage::load(elf)), core(board, image, coverage_options()),
          motor_state(symbol(image, "motorState")), motor_timer(symbol(image, "motorTimer")),
          pending_close(symbol(image, "pendingClose")), stack_floor(symbol(image, "__bss_end")),
          frame_entry(symbol(image, "handle_uart_message") & ~1u) {
        for (unsigned i = 1; i < mspm0::VECTOR_COUNT; ++i)
            handler_entries.push_back(core.read_word(4 * i) & ~1u);
        // Before anything is translated, and for good: Unicorn 2.0.1 puts a
        // block hook into a block when it translates it (a block translated
        // before would never report), and a hook added or deleted later makes
        // it translate again.
        core.observe(this);
        booted.emplace(board, core, BOOTED);
        // Every reading's start-up first, its wait charged per block; no tight
        // loop runs after it, and one code hook is the cheapest clock there.
        under_each_reading([this](const board::Readings& r) {
            booted->restore(r);
            return RunStats{};
        });
        core.charge_per_instruction();
    }

    // scripts/coverage.sh: what the inputs ran, counted and written at the end.
    static emu::Options coverage_options() {
        emu::Options o;
        o.coverage = !emu::coverage_dir().empty();
        return o;
    }
    ~Impl() override {
        if (const std::string dir = emu::coverage_dir(); !dir.empty()) try {
                emu::write_coverage_file(dir, image.path(), core.coverage());
            } catch (const emu::ImageError&) {
                // an image without a line table: nothing to count on
            } catch (const std::exception& e) {
                std::fprintf(stderr, "coverage: %s\n", e.what());
            }
    }

    uint8_t byte_at(uint32_t addr) const {
        return uint8_t(core.read_word(addr & ~3u) >> 8 * (addr & 3u));
    }
    static MotorView motor(void* self) {
        const Impl& t = *static_cast<const Impl*>(self);
        return {t.byte_at(t.motor_state), t.core.read_word(t.motor_timer),
                t.byte_at(t.pending_close) != 0};
    }

    // Observer
    void block(uint32_t addr) override {
        if (counters) {
            // One counter per halfword of flash: a division only for code outside it.
            size_t i = addr >> 1;
            if (i >= counter_count) i %= counter_count;
            ++counters[i];
        }
        if (!oracle) return;
        // The receiver hands a frame on by calling the callback. Its first block
        // runs again when an interrupt was taken before its first instruction:
        // the block right after it is then a handler's entry whose stacked
        // return address is the callback's start, and the call the same one
        // resumed (taken later in the block, the call resumes inside it). It is
        // also reported twice in a row when the core bounds it (a board event
        // falls due inside it) and runs it again from its start: the same call too.
        const bool rerun = addr == frame_entry && last_block == frame_entry;
        last_block = addr;
        if (rerun) return;
        if (after_frame_entry && is_handler_entry(addr))
            frame_resumes = core.read_word(core.core_register(13) + STACKED_PC) == frame_entry;
        after_frame_entry = false;
        if (addr != frame_entry) return;
        if (frame_resumes) {
            frame_resumes = false;
            return;
        }
        after_frame_entry = true;
        oracle->on_frame(uint8_t(core.core_register(0)), core.core_register(1));
    }
    bool is_handler_entry(uint32_t addr) const {
        return std::find(handler_entries.begin(), handler_entries.end(), addr) !=
               handler_entries.end();
    }
    void bus_read(uint32_t addr, unsigned, uint32_t value) override {
        if (addr == RXDATA_ADDR && oracle)
            oracle->on_rx(uint8_t(value & mspm0::uart::RXDATA_DATA_MASK));
    }

    RunStats run(const std::vector<Burst>& schedule, const board::Readings& readings) {
        booted->restore(readings);
        Oracle o(board, motor, this);
        oracle = &o;
        after_frame_entry = frame_resumes = false;
        last_block = 0;
        o.check_booted();
        board.bus().on_access = [&o](const board::BusAccess& a) {
            if (!a.write && a.addr == RXDATA_ADDR) o.sync_arrivals(a.cycle);
            if (a.write && a.addr == DOUTSET_ADDR && (a.value & (1u << PIN_CLOSE)) != 0)
                o.on_close_write(a.cycle);
        };
        const Cycle end = o.send_schedule(schedule) + SETTLE;
        steps = 0;
        while (board.now() < end) {
            const Cycle t = o.next_stop();
            if (t == board::NEVER) break;
            step(o, std::min(t, end));
            o.check_between_events();
        }
        o.check_at_rest();
        const emu::RunStats s = core.stats();
        if (core.initial_sp() - s.stack_high_water < stack_floor) o.fail("stack overflow");
        board.bus().on_access = nullptr;
        oracle = nullptr;
        return o.stats();
    }

    // Runs to `t`, then on until the core sleeps with nothing pending (every
    // handler the events pended has run). Each run ends at or before the next
    // event, so the receive FIFO's new entries arrived at the cycle it ends at.
    void step(Oracle& o, Cycle t) {
        const auto level_before = unsigned(o.fifo_level());
        const unsigned overruns_before = board.uart().overruns();
        for (;;) {
            if (++steps == MAX_STEPS) o.fail("no progress");
            if (core.run_until(t) != emu::Outcome::ReachedUntil)
                o.fail(("fault: " + core.fault()->message).c_str());
            o.sync_rows();
            o.sync_arrivals(t);
            // Asleep with nothing that wakes it: the last event pended nothing.
            if (core.asleep() && !board.exceptions().wakes()) break;
            // On to the next event, or a while past the handlers' end when none
            // comes sooner.
            t = std::max(std::min(board.next_event(), core.now() + HANDLERS_DONE), core.now() + 1);
        }
        o.check_overruns(level_before, overruns_before);
    }

    board::Board board;
    emu::ElfImage image;
    emu::Emulator core;
    uint32_t motor_state, motor_timer, pending_close, stack_floor;
    uint32_t frame_entry;                  // the callback the receiver hands frames to
    std::vector<uint32_t> handler_entries; // the vector table's
    bool after_frame_entry = false, frame_resumes = false;
    uint32_t last_block = 0; // the block reported before this one
    std::optional<BootedMachine> booted;
    Oracle* oracle = nullptr;
    uint64_t steps = 0;
    uint8_t* counters = nullptr;
    size_t counter_count = 1;
};

ImageTarget::ImageTarget(const std::string& elf) : impl_(std::make_unique<Impl>(elf)) {}
ImageTarget::~ImageTarget() = default;

void ImageTarget::count_blocks(uint8_t* counters, size_t n) {
    impl_->counters = counters;
    impl_->counter_count = std::max<size_t>(n, 1);
}

RunStats ImageTarget::run(const uint8_t* data, size_t size, bool every_reading) {
    const std::vector<Burst> schedule = decode(data, size, Oracle::window());
    if (!every_reading) return impl_->run(schedule, board::Readings{});
    return under_each_reading(
        [&](const board::Readings& readings) { return impl_->run(schedule, readings); });
}

} // namespace keldra::fuzz
