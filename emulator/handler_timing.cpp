// SPDX-License-Identifier: MIT
// The handlers' timing, kept in RunStats::handlers by exception number.
#include "handler_timing.hpp"

#include <algorithm>

namespace keldra::emulator {

HandlerStats& HandlerTiming::handler_stats(unsigned exception) {
    const auto of_exception = [&](const HandlerStats& h) { return h.exception == exception; };
    auto it = std::find_if(stats_.handlers.begin(), stats_.handlers.end(), of_exception);
    if (it != stats_.handlers.end()) return *it;
    stats_.handlers.push_back({exception, vectors_.handler_name(exception), 0, 0});
    std::sort(
        stats_.handlers.begin(), stats_.handlers.end(),
        [](const HandlerStats& a, const HandlerStats& b) { return a.exception < b.exception; });
    return *std::find_if(stats_.handlers.begin(), stats_.handlers.end(), of_exception);
}

} // namespace keldra::emulator
