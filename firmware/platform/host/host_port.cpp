#include "host_port.h"

#include <cstdio>
#include <cstdlib>

namespace keldra::host {

namespace {
Port* attached = nullptr;
}

void attach(Port* core) { attached = core; }

Port& core() {
    if (attached == nullptr) {
        std::fprintf(stderr, "keldra host: firmware touched the hardware with no core attached\n");
        std::abort();
    }
    return *attached;
}

} // namespace keldra::host
