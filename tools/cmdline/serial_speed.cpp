// SPDX-License-Identifier: MIT
#include "cmdline/serial_speed.hpp"

namespace keldra::cmdline {
namespace {

constexpr struct {
    uint32_t baud;
    speed_t speed;
} SPEEDS[] = {{300, B300},         {600, B600},         {1200, B1200},       {2400, B2400},
              {4800, B4800},       {9600, B9600},       {19200, B19200},     {38400, B38400},
              {57600, B57600},     {115200, B115200},   {230400, B230400},   {460800, B460800},
              {500000, B500000},   {576000, B576000},   {921600, B921600},   {1000000, B1000000},
              {1152000, B1152000}, {1500000, B1500000}, {2000000, B2000000}, {3000000, B3000000},
              {4000000, B4000000}};

} // namespace

speed_t speed_for(uint32_t baud) {
    for (const auto& e : SPEEDS)
        if (e.baud == baud) return e.speed;
    return B0;
}

uint32_t baud_of(speed_t speed) {
    for (const auto& e : SPEEDS)
        if (e.speed == speed) return e.baud;
    return 0;
}

} // namespace keldra::cmdline
