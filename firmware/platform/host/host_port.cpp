#include "host_core.h"

#include <cstdio>
#include <cstdlib>

namespace keldra::host {

namespace {
CoreBus* attached = nullptr;
}

void attach(CoreBus* core) { attached = core; }

CoreBus& core() {
    if (attached == nullptr) {
        std::fprintf(stderr, "keldra host: firmware touched the hardware with no core attached\n");
        std::abort();
    }
    return *attached;
}

} // namespace keldra::host
