// SPDX-License-Identifier: MIT
/* Memory map of the MSPM0C1104 [C] (C-series datasheet): plain macros, so that
   the register map (C++) and the linker scripts (chip/CMakeLists.txt writes
   mspm0c1104_memory.ld from them) share one source. */
#pragma once

#define MSPM0_FLASH_ORIGIN 0x00000000 /* 16 KB (8 KB on the C1103) */
#define MSPM0_FLASH_LENGTH 0x00004000
#define MSPM0_SRAM_ORIGIN 0x20000000 /* 1 KB */
#define MSPM0_SRAM_LENGTH 0x00000400
#define MSPM0_VECTOR_COUNT 48 /* [G] words of the vector table: SP, 15 exceptions, 32 IRQs */
