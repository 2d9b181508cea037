// SPDX-License-Identifier: MIT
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
        // About to abort: a failed write has nowhere to be reported.
        (void)std::fputs("keldra host: firmware touched the hardware with no core attached\n",
                         stderr);
        std::abort();
    }
    return *attached;
}

} // namespace keldra::host
