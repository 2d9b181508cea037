// The handlers' timing, kept in RunStats::handlers by exception number.
#include "handler_timing.hpp"

#include <algorithm>

namespace keldra::emulator {

void HandlerTiming::entered(unsigned exception, Cycle at, unsigned depth) {
    entered_.push_back(at);
    stats_.max_nesting = std::max(stats_.max_nesting, depth);
    ++handler_stats(exception).entries;
}

void HandlerTiming::ran(unsigned exception, Cycle entered, Cycle now) {
    HandlerStats& hs = handler_stats(exception);
    hs.max_cycles = std::max(hs.max_cycles, now - entered);
}

HandlerStats& HandlerTiming::handler_stats(unsigned exception) {
    auto it = std::find_if(stats_.handlers.begin(), stats_.handlers.end(),
                           [&](const HandlerStats& h) { return h.exception == exception; });
    if (it != stats_.handlers.end()) return *it;
    stats_.handlers.push_back({exception, vectors_.handler_name(exception), 0, 0});
    std::sort(
        stats_.handlers.begin(), stats_.handlers.end(),
        [](const HandlerStats& a, const HandlerStats& b) { return a.exception < b.exception; });
    return *std::find_if(stats_.handlers.begin(), stats_.handlers.end(),
                         [&](const HandlerStats& h) { return h.exception == exception; });
}

} // namespace keldra::emulator
