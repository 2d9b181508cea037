// SPDX-License-Identifier: MIT
// Readings: how the board model settles a behaviour that the manuals leave
// open. One value fixes every choice at Board construction; the defaults are the
// model's own reading (the manuals' where they speak). A receiver rewrite can be run
// against each alternative, and a bring-up probe can set the board to what the
// silicon turns out to do.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace keldra::board {

struct Readings {
    // When the receive threshold fires. 0: at the RXIFLSEL level (the register's
    // own meaning). 1 or 2: with the FIFO on, the receive event is raised as soon
    // as it holds that many entries, whatever level RXIFLSEL selects.
    unsigned rx_early_level = 0;

    // Where the receive timeout starts counting RXTOSEL bit periods.
    enum class TimeoutFrom : uint8_t {
        StopBit,  // the last character's stop-bit sample
        StartBit, // the falling edge of the last character's start bit
    };
    TimeoutFrom rx_timeout_from = TimeoutFrom::StopBit;

    // Which character a receive overrun loses. The UART's FIFO section: the oldest
    // entry is overwritten with the received one. The RXDATA.OVRERR field text
    // reads as the incoming character being lost instead.
    enum class OverrunLoses : uint8_t {
        Oldest,   // the oldest entry is overwritten; the new one carries OVRERR
        Incoming, // the FIFO keeps its contents; the next stored entry carries OVRERR
    };
    OverrunLoses overrun_loses = OverrunLoses::Oldest;

    // The IIDX value read for UART0's receive event (RIS bit 10) and TIMG14's zero
    // event (RIS bit 0). Other events read bit + 1.
    uint32_t uart_rx_iidx = 11;
    uint32_t timer_zero_iidx = 1;

    // Whether a software write of LINC0 (bit 7) to UART0's ISET raises the event
    // (the bring-up probe writes it); false: ISET leaves that bit alone.
    bool uart_iset_linc0 = true;

    // Whether a write to ICLR leaves an event pending while its condition is still
    // present (the receive FIFO still at its threshold); false: ICLR clears it.
    bool iclr_keeps_present = true;

    bool operator==(const Readings&) const = default;

    // Sets one reading from "KEY=VALUE". Throws std::invalid_argument with a
    // one-line message naming the key or value that does not read.
    void set(std::string_view key_value);
    // The keys and the values each takes, one "KEY=V1|V2 (default V1)" a line.
    static std::string describe();
};

} // namespace keldra::board
