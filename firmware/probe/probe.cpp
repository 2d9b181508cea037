// SPDX-License-Identifier: MIT
// keldra-probe: settles, one at a time, the chip facts keldra relies on that no
// manual here confirms, and writes what it saw into the results table
// (probe_table.h). Run under a debugger by scripts/bringup.sh; the facts that
// need bytes on UART0's receive pin wait for them at a step.
//
// Cycle figures come from TIMG14 counting the CPU clock: each is the difference
// of two counter reads, less the cost of a read (measured here as well).
#include "probe_table.h"
#include "ti_msp_dl_config.h"

namespace {

using namespace keldra::probe;
namespace ur = mspm0::uart;
namespace tm = mspm0::timer;
namespace ci = mspm0::cpu_int;
using keldra::reg::read32;
using keldra::reg::write32;

constexpr uint32_t UART_BASE = mspm0::uart::UART0_BASE;
constexpr uint32_t TIMER_BASE = mspm0::timer::TIMG14_BASE;
constexpr uint32_t CTR_ADDR = TIMER_BASE + tm::CTR;
constexpr uint32_t COUNT_MASK = 0xFFFFu; // the measurements' period, LOAD 0xFFFF
constexpr uint32_t UART_EVENTS =
    ur::INT_RX | ur::INT_RTOUT | ur::INT_OVRERR | ur::INT_FRMERR | ur::INT_LINC0;
constexpr uint32_t UART_IRQ_BIT = 1u << mspm0::irq::UART0_INT;
constexpr uint32_t TIMER_IRQ_BIT = 1u << mspm0::irq::TIMG14_INT;
// The timer's zero events (one each 65536 cycles) a step waits for its bytes:
// about 20 s.
constexpr uint32_t WAKE_LIMIT = 20 * CPU_HZ / 65536;
// Polls for an event that follows an arrival within a few characters.
constexpr uint32_t EVENT_POLLS = 100000;

} // namespace

// The table itself, first in SRAM's zero-filled words; the probe's linker script
// checks that it lies at TABLE_ADDR.
extern "C" {
[[gnu::section(".bss.words.probe_results")]] uint32_t probe_results[WORD_COUNT];
}

namespace {

volatile uint32_t* table() { return probe_results; }

// The counter reads of one exception measurement.
uint32_t marks[5];
void put(Word w, uint32_t v) { table()[w] = v; }

uint32_t uart(uint32_t offset) { return read32(UART_BASE + offset); }
void uart(uint32_t offset, uint32_t v) { write32(UART_BASE + offset, v); }
uint32_t timer(uint32_t offset) { return read32(TIMER_BASE + offset); }
void timer(uint32_t offset, uint32_t v) { write32(TIMER_BASE + offset, v); }
uint32_t count() { return read32(CTR_ADDR); }
// Counts from `earlier` to `later` reads of the down-counting 16-bit span.
uint32_t elapsed(uint32_t earlier, uint32_t later) { return (earlier - later) & COUNT_MASK; }

// Periodic down count from LOAD at CPU_HZ / (prescale + 1), events cleared.
void timer_start(uint32_t load, uint32_t prescale) {
    timer(tm::CTRCTL, 0);
    timer(ci::IMASK, 0);
    timer(ci::ICLR, tm::INT_ZERO | tm::INT_LOAD | tm::INT_CCD0);
    timer(tm::CPS, prescale);
    timer(tm::LOAD, load);
    timer(tm::CTRCTL, uint32_t{DL_TIMER_TIMER_MODE_PERIODIC} | DL_TIMER_START);
}

bool rx_empty() { return DL_UART_isRXFIFOEmpty(UART0); }

// Empties the FIFO once the line has been quiet for a few characters.
void uart_drain() {
    DL_Common_delayCycles(8 * CHAR_CYCLES);
    while (!rx_empty())
        (void)uart(ur::RXDATA);
    uart(ci::IMASK, 0);
    uart(ci::ICLR, UART_EVENTS);
    write32(mspm0::nvic::ICPR, UART_IRQ_BIT);
}

} // namespace

extern "C" {

// The host's cue: scripts/bringup.sh stops here, reads the step word, sends the
// step's bytes and lets the probe go on.
[[gnu::noinline]] void probe_wait_host(void) { __asm volatile("" ::: "memory"); }
// Every fact is in the table.
[[gnu::noinline]] void probe_finished(void) { __asm volatile("" ::: "memory"); }

// The measurement handlers keep their counter reads in r4-r6, which exception
// entry and return leave alone; r0 holds the counter's address throughout.
[[gnu::naked]] void UART0_IRQHandler(void) {
    __asm volatile(".syntax unified\n"
                   "ldr r4, [r0]\n"
                   "ldr r5, [r0]\n"
                   "bx lr\n");
}

[[gnu::naked]] void TIMG14_IRQHandler(void) {
    __asm volatile(".syntax unified\n"
                   "ldr r6, [r0]\n"
                   "bx lr\n");
}

// Pends `lines` (r3) with one store to ISPR (r2) and records the counter (r1):
// out[0] before the store, out[1] and out[2] in UART0's handler, out[3] in
// TIMG14's, out[4] in the thread once both have returned.
[[gnu::naked, gnu::noinline]] void probe_measure_exception(uint32_t*, uint32_t, uint32_t,
                                                           uint32_t) {
    __asm volatile(".syntax unified\n"
                   "push {r4, r5, r6, r7, lr}\n"
                   "mov r12, r0\n"
                   "mov r0, r1\n"
                   "ldr r1, [r0]\n"
                   "str r3, [r2]\n"
                   "ldr r7, [r0]\n"
                   "mov r2, r12\n"
                   "str r1, [r2, #0]\n"
                   "str r4, [r2, #4]\n"
                   "str r5, [r2, #8]\n"
                   "str r6, [r2, #12]\n"
                   "str r7, [r2, #16]\n"
                   "pop {r4, r5, r6, r7, pc}\n");
}

} // extern "C"

namespace {

// Waits at a step for the host's bytes; the counter value at the first byte's
// arrival in the FIFO, or NOT_SEEN.
// Sleeps until UART0 raises RX with the receive FIFO at the threshold `ifls`
// selects, waking on the timer's zero events to give up after WAKE_LIMIT of
// them. Interrupts stay masked: a wake takes no handler. Sleeping lets an
// emulated board skip to the bytes, however far behind the wall clock it is.
bool sleep_until_rx(uint32_t ifls) {
    uart(ur::IFLS, ifls);
    uart(ci::IMASK, ur::INT_RX);
    timer(ci::IMASK, tm::INT_ZERO);
    for (uint32_t wakes = 0; wakes < WAKE_LIMIT;) {
        if (uart(ci::RIS) & ur::INT_RX) return true;
        __WFI();
        if (timer(ci::RIS) & tm::INT_ZERO) {
            timer(ci::ICLR, tm::INT_ZERO);
            write32(mspm0::nvic::ICPR, TIMER_IRQ_BIT);
            ++wakes;
        }
    }
    return false;
}

// Waits at a step for the host's bytes (see sleep_until_rx); the counter value
// once RX showed, or NOT_SEEN.
uint32_t await_bytes(uint32_t step, uint32_t ifls) {
    put(WORD_STEP, step);
    probe_wait_host();
    const bool seen = sleep_until_rx(ifls);
    const uint32_t at = count();
    put(WORD_STEP, 0);
    timer(ci::IMASK, 0);
    return seen ? at : NOT_SEEN;
}

// Polls RIS for `bits`; the counter value when they showed, or NOT_SEEN.
uint32_t await_event(uint32_t ris_addr, uint32_t bits) {
    for (uint32_t i = 0; i < EVENT_POLLS; ++i) {
        if (read32(ris_addr) & bits) return count();
    }
    return NOT_SEEN;
}

// The entries in the FIFO, read out at once: the next byte is a character away.
uint32_t drain_count() {
    uint32_t n = 0;
    while (!rx_empty()) {
        (void)uart(ur::RXDATA);
        ++n;
    }
    return n;
}

constexpr uint32_t rxiflsel(uint32_t code) { return code << ur::IFLS_RXIFLSEL_SHIFT; }

void probe_fill_level(uint32_t step, uint32_t code, Word level) {
    if (await_bytes(step, rxiflsel(code)) == NOT_SEEN) return;
    if (code == 1) {
        put(WORD_rx_ris, uart(ci::RIS));
        put(WORD_rx_iidx, uart(ci::IIDX));
    }
    if (code == 5) {
        uart(ci::ICLR, ur::INT_RX);
        put(WORD_rx_iclr_present, uart(ci::RIS) & ur::INT_RX);
    }
    put(level, drain_count());
    uart_drain();
}

// Waits at a step for its first byte: the counter value once the FIFO's empty
// flag cleared, or NOT_SEEN after WAKE_LIMIT of the timer's zero events. No
// receive event is needed, so no threshold's reading decides what is seen.
// (The step's bytes were sent while the host held the probe, so the wait is
// short and need not sleep.)
uint32_t await_first_byte(uint32_t step) {
    put(WORD_STEP, step);
    probe_wait_host();
    timer(ci::ICLR, tm::INT_ZERO);
    uint32_t at = NOT_SEEN;
    for (uint32_t zeros = 0; zeros < WAKE_LIMIT;) {
        if (!rx_empty()) {
            at = count();
            break;
        }
        if (timer(ci::RIS) & tm::INT_ZERO) {
            timer(ci::ICLR, tm::INT_ZERO);
            ++zeros;
        }
    }
    put(WORD_STEP, 0);
    return at;
}

// One byte under the full FIFO's threshold: what RIS raises after its arrival
// is the timeout's alone, whatever else (an early receive event) was raised
// with the byte.
void probe_rx_timeout() {
    constexpr uint32_t timeout = RX_TIMEOUT_BITS << ur::IFLS_RXTOSEL_SHIFT;
    uart(ur::IFLS, rxiflsel(5) | timeout);
    uart(ci::IMASK, ur::INT_RTOUT);
    const uint32_t arrived = await_first_byte(5);
    if (arrived != NOT_SEEN) {
        DL_Common_delayCycles(BIT_CYCLES / 4); // anything the arrival raises has risen
        const uint32_t before = uart(ci::RIS);
        for (uint32_t i = 0; i < EVENT_POLLS; ++i) {
            const uint32_t risen = uart(ci::RIS) & ~before;
            if (risen == 0) continue;
            const uint32_t event = count();
            put(WORD_rtout_ris, risen);
            put(WORD_rtout_iidx, uart(ci::IIDX));
            const uint32_t cycles = elapsed(arrived, event);
            put(WORD_rtout_cycles, cycles);
            put(WORD_rtout_bits, (cycles + BIT_CYCLES / 2) / BIT_CYCLES);
            break;
        }
    }
    uart(ur::IFLS, rxiflsel(5));
    uart_drain();
}

void probe_overrun() {
    if (await_bytes(6, rxiflsel(1)) == NOT_SEEN) return;
    DL_Common_delayCycles(8 * CHAR_CYCLES); // all six have come
    put(WORD_overrun_ris, uart(ci::RIS) & ur::INT_OVRERR);
    uint32_t kept = 0;
    for (unsigned i = 0; i < mspm0::uart::FIFO_DEPTH; ++i) {
        const uint32_t entry = uart(ur::RXDATA); // one word load per entry
        put(Word(WORD_overrun_rxdata0 + i), entry);
        kept |= (entry & ur::RXDATA_DATA_MASK) << (8 * i);
    }
    put(WORD_overrun_kept, kept);
    put(WORD_overrun_stat_after, uart(ur::STAT));
    uart_drain();
}

void probe_linc0() {
    put(WORD_linc0_idle, uart(ci::RIS) & ur::INT_LINC0);
    uart(ci::ICLR, UART_EVENTS);
    uart(ci::IMASK, ur::INT_LINC0);
    uart(ci::ISET, ur::INT_LINC0);
    put(WORD_linc0_iset_ris, uart(ci::RIS));
    put(WORD_linc0_iidx, uart(ci::IIDX));
    put(WORD_linc0_after_iidx, uart(ci::RIS));
    uart(ci::IMASK, 0);
    uart(ci::ICLR, UART_EVENTS);
}

void probe_ccd0() {
    timer(tm::CTRCTL, 0);
    timer(tm::CC_01_0, COUNT_MASK / 2);
    timer(tm::CCCTL_01_0, DL_TIMER_INTERM_INT_ENABLED);
    timer_start(COUNT_MASK, 0);
    timer(ci::IMASK, tm::INT_CCD0);
    const uint32_t at = await_event(TIMER_BASE + ci::RIS, tm::INT_CCD0 | tm::INT_ZERO);
    if (at != NOT_SEEN) {
        put(WORD_ccd0_ris, timer(ci::RIS));
        put(WORD_ccd0_iidx, timer(ci::IIDX));
        put(WORD_ccd0_count, at);
    }
    timer(ci::IMASK, 0);
}

// Counter values seen from one zero event to the next, each held for 256
// cycles, so every value is read at least once.
void probe_period() {
    timer_start(PERIOD_LOAD, PERIOD_PRESCALE);
    timer(ci::IMASK, tm::INT_ZERO);
    if (await_event(TIMER_BASE + ci::RIS, tm::INT_ZERO) == NOT_SEEN) return;
    put(WORD_zero_iidx, timer(ci::IIDX));
    timer(ci::IMASK, 0);
    timer(ci::ICLR, tm::INT_ZERO);
    uint32_t previous = count();
    uint32_t changes = 0;
    uint32_t after_zero = NOT_SEEN;
    for (uint32_t i = 0; i < EVENT_POLLS; ++i) {
        const bool zero_again = timer(ci::RIS) & tm::INT_ZERO;
        const uint32_t v = count();
        if (v != previous) {
            ++changes;
            if (previous == 0 && after_zero == NOT_SEEN) after_zero = v;
        }
        previous = v;
        if (zero_again) break;
    }
    put(WORD_period_counts, changes);
    put(WORD_value_after_zero, after_zero);
}

// Cycles from one counter read to the next read right after it: a read's cost.
uint32_t read_pair(uint32_t base) {
    uint32_t a = 0, b = 0;
    __asm volatile(".syntax unified\n"
                   "ldr %0, [%2]\n"
                   "ldr %1, [%2]\n"
                   : "=&l"(a), "=&l"(b)
                   : "l"(base)
                   : "memory");
    return elapsed(a, b);
}

// A load from or a store of 0 to `addr` between two counter reads: its cycles.
uint32_t load_cycles(uint32_t addr, uint32_t ldr) {
    uint32_t a = 0, b = 0, x = 0;
    __asm volatile(".syntax unified\n ldr %0, [%3]\n ldr %2, [%4]\n ldr %1, [%3]\n"
                   : "=&l"(a), "=&l"(b), "=&l"(x)
                   : "l"(CTR_ADDR), "l"(addr)
                   : "memory");
    return elapsed(a, b) - ldr;
}

uint32_t store_cycles(uint32_t addr, uint32_t ldr) {
    uint32_t a = 0, b = 0;
    __asm volatile(".syntax unified\n ldr %0, [%2]\n str %3, [%4]\n ldr %1, [%2]\n"
                   : "=&l"(a), "=&l"(b)
                   : "l"(CTR_ADDR), "l"(0u), "l"(addr)
                   : "memory");
    return elapsed(a, b) - ldr;
}

void probe_cycles() {
    timer_start(COUNT_MASK, 0);
    const uint32_t ldr = read_pair(CTR_ADDR);
    put(WORD_ldr_cycles, ldr);
    uint32_t scratch = 0;
    put(WORD_str_sram_cycles, store_cycles(uint32_t(reinterpret_cast<uintptr_t>(&scratch)), ldr));
    uint32_t a = 0, b = 0, x = 3;
    __asm volatile(".syntax unified\n ldr %0, [%3]\n muls %2, %2, %2\n ldr %1, [%3]\n"
                   : "=&l"(a), "=&l"(b), "+l"(x)
                   : "l"(CTR_ADDR)
                   : "cc", "memory");
    put(WORD_muls_cycles, elapsed(a, b) - ldr);
    const uint32_t gpio = mspm0::gpio::GPIOA_BASE;
    put(WORD_gpio_ldr_cycles, load_cycles(gpio + mspm0::gpio::DIN31_0, ldr));
    // A peripheral store, as the pend below is.
    const uint32_t str = store_cycles(gpio + mspm0::gpio::DOUTCLR31_0, ldr);
    put(WORD_gpio_str_cycles, str);

    // Exception entry and return, then a tail-chain: the pending store and a
    // BX LR each cost what an SRAM store and a branch do.
    constexpr uint32_t BX = 2;
    write32(mspm0::nvic::ISER, UART_IRQ_BIT | TIMER_IRQ_BIT);
    uint32_t* const t = marks;
    probe_measure_exception(t, CTR_ADDR, mspm0::nvic::ISPR, UART_IRQ_BIT);
    put(WORD_entry_cycles, elapsed(t[0], t[1]) - ldr - str);
    put(WORD_return_cycles, elapsed(t[2], t[4]) - ldr - BX);
    // Both at one priority: UART0, the lower number, first; then TIMG14 tail-chained.
    probe_measure_exception(t, CTR_ADDR, mspm0::nvic::ISPR, UART_IRQ_BIT | TIMER_IRQ_BIT);
    put(WORD_tailchain_cycles, elapsed(t[2], t[3]) - ldr - BX);

    // WFI with interrupts masked wakes on the timer's zero event without taking it.
    __disable_irq();
    while (count() < COUNT_MASK / 2) {
    }
    timer(ci::ICLR, tm::INT_ZERO);
    write32(mspm0::nvic::ICPR, TIMER_IRQ_BIT);
    timer(ci::IMASK, tm::INT_ZERO);
    uint32_t woke = 0;
    __asm volatile(".syntax unified\n"
                   "wfi\n"
                   "ldr %0, [%1]\n"
                   : "=&l"(woke)
                   : "l"(CTR_ADDR)
                   : "memory");
    put(WORD_wfi_count, woke);
    put(WORD_wfi_wake_cycles, elapsed(0, woke));
    timer(ci::IMASK, 0);
    timer(ci::ICLR, tm::INT_ZERO);
    write32(mspm0::nvic::ICER, UART_IRQ_BIT | TIMER_IRQ_BIT);
    write32(mspm0::nvic::ICPR, UART_IRQ_BIT | TIMER_IRQ_BIT);
    __set_PRIMASK(0);
}

// The firmware's own board configuration, then the probe's clocking of the
// timer (the CPU clock undivided) and the receiver quiet.
void setup() {
    SYSCFG_DL_init();
    uart(ci::IMASK, 0);
    timer_start(COUNT_MASK, 0);
    // One priority for both, so that a pend of both tail-chains in line order.
    __NVIC_SetPriority(UART0_INT_IRQn, 0);
    __NVIC_SetPriority(TIMG14_INT_IRQn, 0);
}

} // namespace

int main(void) {
    // The table's address for the linker script's check.
    __asm volatile(".global probe_table_address\n"
                   ".set probe_table_address, %c0\n" ::"i"(TABLE_ADDR));
    for (uint32_t w = 0; w < WORD_COUNT; ++w)
        table()[w] = NOT_SEEN;
    put(WORD_DONE, 0);
    put(WORD_STEP, 0);
    put(WORD_VERSION, MAGIC | VERSION);
    // Before anything writes SYSCTL.
    put(WORD_sysosccfg_reset, read32(mspm0::sysctl::BASE + mspm0::sysctl::SYSOSCCFG));
    setup();
    probe_cycles();
    probe_ccd0();
    probe_period();
    timer_start(COUNT_MASK, 0);
    __disable_irq();
    write32(mspm0::nvic::ISER, UART_IRQ_BIT | TIMER_IRQ_BIT);
    probe_fill_level(1, 1, WORD_rxiflsel1_level);
    probe_fill_level(2, 2, WORD_rxiflsel2_level);
    probe_fill_level(3, 3, WORD_rxiflsel3_level);
    probe_fill_level(4, 5, WORD_rxiflsel5_level);
    probe_rx_timeout();
    probe_overrun();
    write32(mspm0::nvic::ICER, UART_IRQ_BIT | TIMER_IRQ_BIT);
    write32(mspm0::nvic::ICPR, UART_IRQ_BIT | TIMER_IRQ_BIT);
    probe_linc0();
    put(WORD_DONE, DONE);
    probe_finished();
    for (;;) {
        __WFI();
    }
}
