// The receiver compiled into the native firmware library together with a read
// of its held bytes: its state is file-local to cmdlink.cpp, so the one unit
// that compiles it is this one (the chip's build compiles cmdlink.cpp itself).
#include "UART/cmdlink.cpp"

#include "native_firmware.hpp"

unsigned keldra::native::receiver_held_bytes() { return uart_rx_index; }
