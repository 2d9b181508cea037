// SPDX-License-Identifier: MIT
// The whole device layer.
#pragma once

#include "dl_common.h"
#include "dl_gpio.h"
#include "dl_interrupts.h"
#include "dl_sysctl.h"
#include "dl_timer.h"
#include "dl_uart.h"
#include "interrupt_lock.h"
