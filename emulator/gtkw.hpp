// SPDX-License-Identifier: MIT
// A GTKWave save file for keldra-sim's VCD: the four signals in the wave pane
// and the whole run in view, so the waveform opens ready to read instead of
// with an empty signal pane zoomed to a few nanoseconds.
#pragma once

#include "board.hpp"

#include <cstdint>
#include <iosfwd>
#include <string>

namespace keldra::emulator {

// The window the save file asks for, and the part of it the waveform gets.
struct GtkwLayout {
    int width = 1200, height = 480;
    int tree_width = 280;    // signal search tree (GTKWave keeps it at least this wide)
    int signals_width = 150; // signal names
    // Scroll bars, borders and a little room at the right end, so the end of
    // the run stays inside the pane.
    int margin = 60;
    int wave_pixels() const { return width - tree_width - signals_width - margin; }
};

// GTKWave's zoom that puts `span` VCD time units across `pixels` pixels: it
// shows 2^-zoom time units per frame of 200 pixels. A span of 0 counts as 1.
double gtkw_zoom(uint64_t span, int pixels);

// The save file for the VCD at `vcd_path`, which covers cycles 0 to `end`.
// `save_path` is where the save file itself goes; GTKWave uses it to find the
// VCD by relative path when the pair has been moved together; empty when the
// save file goes to standard output.
void write_gtkw(std::ostream& out, const std::string& vcd_path, const std::string& save_path,
                board::Cycle end, const GtkwLayout& layout = {});

} // namespace keldra::emulator
