// The whole device layer.
#pragma once

#include "cmsis_core.h"
#include "dl_common.h"
#include "dl_gpio.h"
#include "dl_sysctl.h"
#include "dl_timer.h"
#include "dl_uart.h"
#include "interrupt_lock.h"
