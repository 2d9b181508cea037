// SPDX-License-Identifier: MIT
// Register-level set-ups shared by the board model's tests: what firmware would write.
#pragma once

#include "board.hpp"
#include "mspm0c110x_regs.h"
#include "wiring.hpp"

#include <cctype>
#include <cstdint>
#include <string>
#include <vector>

namespace keldra::board::test {

namespace m = mspm0;

// A test-case name from a description: letters and digits kept, the rest '_'.
inline std::string case_name(std::string s) {
    for (char& c : s) {
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    }
    return s;
}

inline void power_on(Board& b, uint32_t base) {
    b.bus().write(base + m::gprcm::PWREN, m::gprcm::PWREN_KEY | m::gprcm::PWREN_ENABLE);
}
inline void power_off(Board& b, uint32_t base) {
    b.bus().write(base + m::gprcm::PWREN, m::gprcm::PWREN_KEY);
}

inline void set_clock(Board& b, uint32_t freq, uint32_t mdiv) {
    b.bus().write(m::sysctl::BASE + m::sysctl::SYSOSCCFG, freq);
    b.bus().write(m::sysctl::BASE + m::sysctl::MCLKCFG, mdiv);
}

struct TimerSetup {
    uint32_t ratio = 0, pcnt = 3, load = 59999;
    uint32_t ctrctl = 1u << m::timer::CTRCTL_REPEAT_SHIFT | m::timer::CTRCTL_EN; // periodic down
    uint32_t clksel = m::timer::CLKSEL_BUSCLK;
    uint32_t cclkctl = m::timer::CCLKCTL_CLKEN;
    // Capture mode by default: CC0 then raises no compare event beside the zero.
    uint32_t ccctl0 = m::timer::CCCTL_COC, cc0 = 0;
    bool power = true;
};

inline void timer_reg(Board& b, uint32_t offset, uint32_t v) {
    b.bus().write(m::timer::TIMG14_BASE + offset, v);
}
inline uint32_t timer_read(Board& b, uint32_t offset) {
    return b.bus().read(m::timer::TIMG14_BASE + offset);
}

// The clock is enabled last, so counting starts with that write.
inline void start_timer(Board& b, const TimerSetup& s) {
    namespace t = m::timer;
    if (s.power) power_on(b, t::TIMG14_BASE);
    timer_reg(b, t::CLKSEL, s.clksel);
    timer_reg(b, t::CLKDIV, s.ratio);
    timer_reg(b, t::CPS, s.pcnt);
    timer_reg(b, t::LOAD, s.load);
    timer_reg(b, t::CC_01_0, s.cc0);
    timer_reg(b, t::CCCTL_01_0, s.ccctl0);
    timer_reg(b, t::CTRCTL, s.ctrctl);
    timer_reg(b, t::CCLKCTL, s.cclkctl);
}

inline constexpr uint32_t RX_PIN_WORD = m::iomux::INENA | m::iomux::PC | m::iomux::UART0_RX_PF;

struct UartSetup {
    uint32_t ratio = 0, ibrd = 39, fbrd = 4;
    uint32_t hse = 0;
    uint32_t ctl0 = m::uart::CTL0_ENABLE | m::uart::CTL0_RXE | m::uart::CTL0_FEN;
    uint32_t rxiflsel = 5;                          // full
    uint32_t lcrh = 3u << m::uart::LCRH_WLEN_SHIFT; // 8N1
    uint32_t pin = RX_PIN_WORD;
    uint32_t clksel = m::uart::CLKSEL_BUSCLK;
    bool power = true;
};

inline void uart_reg(Board& b, uint32_t offset, uint32_t v) {
    b.bus().write(m::uart::UART0_BASE + offset, v);
}
inline uint32_t uart_read(Board& b, uint32_t offset) {
    return b.bus().read(m::uart::UART0_BASE + offset);
}

inline void setup_uart(Board& b, const UartSetup& s) {
    namespace u = m::uart;
    b.bus().write(m::iomux::BASE + m::iomux::pincm_offset(wiring::UART0_RX_PINCM), s.pin);
    if (s.power) power_on(b, u::UART0_BASE);
    uart_reg(b, u::CLKSEL, s.clksel);
    uart_reg(b, u::CLKDIV, s.ratio);
    uart_reg(b, u::IBRD, s.ibrd);
    uart_reg(b, u::FBRD, s.fbrd);
    uart_reg(b, u::LCRH, s.lcrh);
    uart_reg(b, u::IFLS, s.rxiflsel << u::IFLS_RXIFLSEL_SHIFT);
    uart_reg(b, u::CTL0, s.ctl0 | s.hse << u::CTL0_HSE_SHIFT);
}

// Sends at the sender's baud from now on and runs until the last character's
// stop bit has ended.
inline void send_and_wait(Board& b, std::vector<uint8_t> bytes) {
    b.advance_to(b.sender().send(b.now(), bytes));
}

inline std::vector<uint32_t> drain_rx(Board& b) {
    std::vector<uint32_t> out;
    while (b.uart().rx_level() > 0) {
        out.push_back(uart_read(b, m::uart::RXDATA));
    }
    return out;
}

} // namespace keldra::board::test
