// SPDX-License-Identifier: MIT
#include "gtkw.hpp"

#include <cmath>
#include <cstdio>
#include <ostream>
#include <stdexcept>

namespace keldra::emulator {

double gtkw_zoom(uint64_t span, int pixels) {
    constexpr double PIXELS_PER_FRAME = 200;
    const double per_pixel =
        static_cast<double>(span == 0 ? 1 : span) / static_cast<double>(pixels > 0 ? pixels : 1);
    return -std::log2(per_pixel * PIXELS_PER_FRAME);
}

void write_gtkw(std::ostream& out, const std::string& vcd_path, const std::string& save_path,
                board::Cycle end, const GtkwLayout& layout) {
    // The zoom lies within about +-100 for any span and width: a wider one is a
    // fault here, never a cut-off number in the save file.
    char zoom[32];
    const int n = std::snprintf(zoom, sizeof zoom, "%.6f",
                                gtkw_zoom(board::waveform::time(end), layout.wave_pixels()));
    if (n < 0 || static_cast<size_t>(n) >= sizeof zoom)
        throw std::logic_error("GTKWave save: zoom wider than its buffer");

    out << "[*] keldra-sim: the motor lines and the receive line over the whole run\n"
        << "[dumpfile] \"" << vcd_path << "\"\n";
    if (!save_path.empty()) out << "[savefile] \"" << save_path << "\"\n";
    out << "[timestart] 0\n"
        << "[size] " << layout.width << ' ' << layout.height << '\n'
        << "[pos] -1 -1\n"
        // Zoom, then the primary marker and the 26 named markers, all unset.
        << '*' << zoom << " -1";
    for (int i = 0; i < 26; ++i)
        out << " -1";
    out << '\n'
        << "[treeopen] " << board::waveform::SCOPE << ".\n"
        << "[sst_width] " << layout.tree_width << '\n'
        << "[signals_width] " << layout.signals_width << '\n'
        << "[sst_expanded] 1\n"
        << "[sst_vpaned_height] 120\n"
        // Flags of a one-bit trace: binary, names right-justified.
        << "@28\n";
    for (const char* signal : board::waveform::SIGNALS)
        out << board::waveform::SCOPE << '.' << signal << '\n';
    out << "[pattern_trace] 1\n"
        << "[pattern_trace] 0\n";
}

} // namespace keldra::emulator
