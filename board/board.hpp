// The board model: the single model of keldra's hardware (MSPM0C110x peripherals
// the firmware uses, the Cortex-M0+ NVIC and SCB, the motor driver lines and the
// sending device). Plain C++; the native tests and the emulator both drive it.
//
// Time is an event clock in reference cycles of 24 MHz ("cycles"). Peripheral
// behaviour follows only from the registers the firmware wrote.
//
// The board is the firmware's judge: it keeps its own register facts (the
// *_regs.hpp tables, never the firmware's chip/ header) and refuses, as a fault
// of the run, every access it does not implement (registers.hpp). What the
// manuals leave open is a Readings value (readings.hpp) fixed at construction:
// Board b({.overrun_loses = Readings::OverrunLoses::Incoming}).
//
// Its state is one value (save(), restore()): each model keeps its state in a
// plain struct apart from its wiring, which the board file connects once.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "readings.hpp"
#include "registers.hpp"
#include "scs_regs.hpp"

namespace keldra::board {

using Cycle = uint64_t;
inline constexpr Cycle NEVER = UINT64_MAX;
inline constexpr uint64_t CYCLES_PER_SECOND = 24'000'000;

enum class Level : uint8_t { Low, High, Z };
char level_char(Level l); // '0', '1', 'Z'

struct BusAccess {
    Cycle cycle;
    uint32_t addr;
    bool write;
    unsigned size;
    uint32_t value; // written value, or 0 for reads
};

// An access the board model does not carry out as the chip would, or does not
// model at all: a fault of the run (see registers.hpp).
struct Unmodelled {
    BusAccess access{};
    std::string reg; // "UART0.STAT", "UART0+0x1ff0", or the address outside every block
    std::string why; // e.g. "sets read-only bits 0x00000044"
    // One line: "write of 0x00000044 to UART0.STAT (0x40109108): sets read-only bits ...".
    std::string describe() const;
};

class Board;

// ---- GPIOA ------------------------------------------------------------------------
class Gpio {
  public:
    uint32_t dout() const { return dout_; }
    uint32_t doe() const { return doe_; }
    bool powered() const { return powered_; }
    Level level(unsigned pin) const; // Z while the pin's output driver is off

  private:
    friend class BoardImpl; // the board file sets it from the GPIO's pin outputs
    uint32_t dout_ = 0, doe_ = 0;
    bool powered_ = false;
};

// ---- the interrupt controller ---------------------------------------------------------
// Level-sensitive lines from the peripherals; enable, pending, two-bit priorities
// and the set of active interrupts. The exception state (exception_state.hpp)
// asks best_pending() and calls enter()/leave() around a handler, for whichever
// runner runs the core (native runner or emulator).
class Nvic {
  public:
    void set_line(unsigned irq, bool high);
    bool line(unsigned irq) const { return (lines_ >> irq) & 1u; }
    bool enabled(unsigned irq) const { return (enabled_ >> irq) & 1u; }
    bool pending(unsigned irq) const { return (pending_ >> irq) & 1u; }
    bool active(unsigned irq) const { return (active_ >> irq) & 1u; }
    uint32_t enabled_mask() const { return enabled_; }
    uint32_t pending_mask() const { return pending_; }
    uint32_t active_mask() const { return active_; }
    uint8_t priority(unsigned irq) const { return prio_[irq]; } // as stored: 0x00/0x40/0x80/0xC0

    // Enabled and pending IRQ with the lowest priority value (lowest number on a
    // tie), or -1.
    int best_pending() const;
    // Lowest priority value among the active IRQs, or 256 when none is active.
    int active_priority() const;
    // True when best_pending() would pre-empt code running at `execution_priority`
    // (256 for thread mode) with the given PRIMASK.
    bool would_preempt(int execution_priority, bool primask) const;

    void enter(unsigned irq); // exception entry: pending -> active
    void leave(unsigned irq); // exception return; re-pends while the line is still high

    // Register interface (word accesses at the NVIC addresses).
    uint32_t read(uint32_t addr) const;
    void write(uint32_t addr, uint32_t value);

  private:
    uint32_t lines_ = 0, enabled_ = 0, pending_ = 0, active_ = 0;
    uint8_t prio_[reg::nvic::IRQ_COUNT] = {};
};

// ---- system control block (SCR, SHPR2/3, ICSR's read side) ---------------------------------
class Scb {
  public:
    bool sleep_on_exit() const;
    bool sleep_deep() const;
    bool sev_on_pend() const;
    uint32_t scr() const { return scr_; }
    uint8_t system_priority(unsigned exception) const; // SVCall 11, PendSV 14, SysTick 15
    uint32_t read(uint32_t addr) const;
    void write(uint32_t addr, uint32_t value);

  private:
    uint32_t scr_ = 0, shpr2_ = 0, shpr3_ = 0;
};

// ---- the sending device on UART0's receive line ------------------------------------------
// Bit n of a burst starts at start + ceil(n * CYCLES_PER_SECOND / baud): exact
// integer arithmetic, no drift over long bursts.
struct SenderBurst {
    Cycle start = 0;
    uint32_t baud = 0;
    std::vector<uint8_t> bytes;
    Cycle bit_start(uint64_t n) const;
    uint64_t bit_at(Cycle t) const; // index of the bit in force at t >= start
    Cycle end() const { return bit_start(10 * bytes.size()); }
    bool bit_high(uint64_t n) const;
};

// Every burst sent, those on the line or still to come included.
struct SenderState {
    uint32_t baud_ = 38400;
    std::vector<SenderBurst> bursts_;
    mutable size_t hint_ = 0; // where burst_at() found the last one
};

class Sender : private SenderState {
  public:
    Sender() = default;
    Sender(const Sender&) = delete;
    Sender& operator=(const Sender&) = delete;
    const SenderState& state() const { return *this; }
    void restore(const SenderState& s) {
        static_cast<SenderState&>(*this) = s;
        changed_();
    }

    void set_baud(uint32_t baud); // default 38400
    uint32_t baud() const { return baud_; }
    // Queues bytes to go out back to back (8N1) from `start` on; a send that
    // would overlap the previous one begins when that one ends. Returns the
    // cycle at which the last stop bit ends.
    Cycle send(Cycle start, std::span<const uint8_t> bytes);
    Level line_at(Cycle t) const; // High when idle
    // First falling edge (start bit) at or after t, NEVER if none.
    Cycle next_falling_edge(Cycle t) const;
    Cycle busy_until() const;
    // Every level change of the line, for the VCD.
    struct Edge {
        Cycle cycle;
        bool high;
    };
    std::vector<Edge> edges() const;
    // Told of every change of what the line will do (a send, a restore); the
    // board file connects it.
    void on_change(std::function<void()> to) { on_change_ = std::move(to); }

  private:
    using Burst = SenderBurst;
    const Burst* burst_at(Cycle t) const; // the burst whose span holds t, or the next one
    void changed_() const {
        if (on_change_) on_change_();
    }
    std::function<void()> on_change_;
};

// ---- motor lines: trace and invariant watch ---------------------------------------------
struct MotorLines {
    Level enable, open, close;
    bool operator==(const MotorLines&) const = default;
};

struct TraceRow {
    Cycle cycle;
    MotorLines lines;
};

struct Violation {
    Cycle cycle;
    std::string what; // e.g. "open and close high together"
};

class MotorTrace {
  public:
    const std::vector<TraceRow>& rows() const { return rows_; } // first row at reset
    MotorLines at(Cycle t) const;                               // levels in force at t
    const std::optional<Violation>& first_violation() const { return violation_; }
    // CSV: "cycle,time_s,enable,open,close", one row at reset, one per change.
    static constexpr const char* CSV_HEADER = "cycle,time_s,enable,open,close";
    void write_csv(std::ostream& out) const;
    // The rows from index `from` on, without the header, for writing as the run
    // goes; returns the index to continue from.
    size_t write_csv_rows(std::ostream& out, size_t from) const;
    // VCD of the three motor lines and the receive line, up to `end`.
    void write_vcd(std::ostream& out, const Sender& rx, Cycle end) const;
    // The VCD's scope, its signals in order, and the time stamp (ns) of a cycle:
    // what a viewer's save file refers to.
    static constexpr const char* VCD_SCOPE = "keldra";
    static constexpr std::array<const char*, 4> VCD_SIGNALS = {"motor_enable", "motor_open",
                                                               "motor_close", "uart0_rx"};
    static uint64_t vcd_time(Cycle c);
    void record(Cycle t, MotorLines lines); // called by the board on every pin change
    // A trace with these rows and first violation (a saved state's).
    static MotorTrace from(std::vector<TraceRow> rows, std::optional<Violation> violation) {
        MotorTrace t;
        t.rows_ = std::move(rows);
        t.violation_ = std::move(violation);
        return t;
    }

  private:
    std::vector<TraceRow> rows_;
    std::optional<Violation> violation_;
};

struct UnmodelledAccess : std::runtime_error {
    explicit UnmodelledAccess(const Unmodelled& u) : std::runtime_error(u.describe()) {}
};

// ---- the board ------------------------------------------------------------------
class Board {
  public:
    // `readings` settles what the manuals leave open (readings.hpp); the
    // defaults are the model's own reading.
    explicit Board(const Readings& readings = {});
    ~Board();
    Board(const Board&) = delete;
    Board& operator=(const Board&) = delete;

    // Bus: size 1, 2 or 4. Claims the five peripherals and the SCS (NVIC, SCB).
    // An access the model does not implement (outside every block, misaligned, an
    // offset no register holds, a register not modelled, a write setting read-only
    // or reserved bits or lacking its key) is recorded and handed to
    // on_unmodelled; without a handler it throws UnmodelledAccess, so that no
    // test runs past one. Run on, it reads as 0 and the write is dropped (the
    // offending bits only, where the register exists).
    uint32_t read(uint32_t addr, unsigned size = 4);
    void write(uint32_t addr, uint32_t value, unsigned size = 4);
    bool claims(uint32_t addr) const;
    const std::vector<BusAccess>& unclaimed() const; // the accesses outside every block
    const std::vector<Unmodelled>& unmodelled() const;
    std::function<void(const Unmodelled&)> on_unmodelled;
    // A debugger's accesses are not the firmware's: while one of these exists, a
    // refused access throws UnmodelledAccess and is neither recorded nor reported.
    class DebugAccess {
      public:
        explicit DebugAccess(Board& b) : b_(b) { ++b_.debug_accesses_; }
        ~DebugAccess() { --b_.debug_accesses_; }
        DebugAccess(const DebugAccess&) = delete;
        DebugAccess& operator=(const DebugAccess&) = delete;

      private:
        Board& b_;
    };
    // Called before every bus access is carried out (tests inject events here).
    std::function<void(const BusAccess&)> on_access;
    // The board's outputs to the core that runs the firmware: what is pending
    // in the NVIC may have changed (a line, an enable, a priority; with the
    // interrupts newly pending, as a mask), and the main clock's reference
    // cycles per CPU cycle. Null disconnects.
    void on_pending_change(std::function<void(uint32_t newly_pending)> to);
    void on_cpu_clock(std::function<void(uint32_t)> to);

    // The whole board as one immutable value (every model, the sender's
    // bursts, the trace, the refused accesses, the readings), and back. A
    // restore tells no listener: the core restores its own side with it.
    std::shared_ptr<const struct BoardState> save() const;
    void restore(const BoardState& state);
    // The board at power-on under `readings`: a fresh board's value.
    static std::shared_ptr<const BoardState> power_on(const Readings& readings);
    // The chip's system reset: every model (peripherals, NVIC, SCB, the
    // exception state) back to power-on. The sending device, the trace, time
    // and the refused accesses run on; the pins' new levels are traced.
    void reset_system();
    // The value's byte form (state_io.hpp), and back; decode throws
    // StateError for bytes that are no board's state.
    static void encode(const BoardState& state, class StateWriter& out);
    static std::shared_ptr<const BoardState> decode(class StateReader& in);

    // Time.
    Cycle now() const;
    // Earliest scheduled peripheral event, NEVER if none. Kept until the bus,
    // time, a raised timer event or the sender's schedule changes.
    Cycle next_event() const;
    void advance_to(Cycle t); // carries out every event due at or before t; now() = t
    const Readings& readings() const;
    // Reference cycles per CPU cycle (the main clock): 1 at 24 MHz.
    uint32_t cpu_cycle_length() const;

    Gpio& gpioa();
    Nvic& nvic();
    Scb& scb();
    class ExceptionState& exceptions(); // see exception_state.hpp
    Sender& sender();
    MotorTrace& trace();
    const MotorTrace& trace() const;

    // Peripheral views for tests and reports.
    uint32_t pincm(unsigned index0) const; // pin-mux word of IOMUX_PINCM<index0+1>
    // PINCM.HYSTEN: input hysteresis on, where the pin has it (the 5 V-tolerant
    // open-drain pins only).
    bool hysteresis_enabled(unsigned index0) const;
    uint32_t mclk_hz() const;
    uint32_t bor_level() const;
    // Enabled, clocked (bus clock) and powered, in a down-count mode (the only ones
    // modelled).
    bool timer_counting() const;
    Cycle timer_period() const;    // cycles between zero events; 0 when not counting or one-shot
    Cycle timer_next_zero() const; // NEVER when not counting
    // A hardware event: sets RIS bits (e.g. zero = 1); an unpowered timer raises none.
    void timer_raise(uint32_t events);
    // Receiver bit time from clock, latched divisors and oversampling; 0 if off.
    double uart_bit_cycles() const;
    bool uart_receiving() const;    // powered, enabled, receiver on, pin routed
    unsigned uart_rx_level() const; // entries waiting in the receive FIFO
    unsigned uart_overruns() const; // characters lost because the FIFO was full
    unsigned uart_frame_errors() const;

  private:
    void refuse(const BusAccess& a, std::string reg, std::string why);
    const reg::Register* checked(const BusAccess& a, const reg::BlockFacts*& block);
    std::unique_ptr<class BoardImpl> impl_;
    unsigned debug_accesses_ = 0;
    Cycle compute_next_event() const;
};

} // namespace keldra::board
