# SPDX-License-Identifier: MIT
# Cross toolchain for the MSPM0C1104 (Cortex-M0+). Every code-generation flag
# of the firmware is set here, once.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR arm)

set(CMAKE_C_COMPILER arm-none-eabi-gcc)
set(CMAKE_CXX_COMPILER arm-none-eabi-g++)
set(CMAKE_ASM_COMPILER arm-none-eabi-gcc)
set(CMAKE_OBJCOPY arm-none-eabi-objcopy CACHE FILEPATH "")
set(CMAKE_SIZE arm-none-eabi-size CACHE FILEPATH "")
set(CMAKE_NM arm-none-eabi-nm CACHE FILEPATH "")
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

set(KELDRA_CPU_FLAGS "-mcpu=cortex-m0plus -mthumb")
set(KELDRA_COMMON_FLAGS "${KELDRA_CPU_FLAGS} -Os -g -ffreestanding -ffunction-sections -fdata-sections -Wall -Wextra -Werror -fstack-usage")
set(CMAKE_C_FLAGS_INIT "${KELDRA_COMMON_FLAGS}")
set(CMAKE_CXX_FLAGS_INIT "${KELDRA_COMMON_FLAGS} -fno-exceptions -fno-rtti -fno-threadsafe-statics -fno-use-cxa-atexit -fno-unwind-tables -fno-asynchronous-unwind-tables")
set(CMAKE_ASM_FLAGS_INIT "${KELDRA_CPU_FLAGS} -g")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${KELDRA_CPU_FLAGS} -nostdlib -nostartfiles -Wl,--gc-sections")

# The build type must not override -Os.
set(CMAKE_C_FLAGS_MINSIZEREL_INIT "")
set(CMAKE_CXX_FLAGS_MINSIZEREL_INIT "")
set(CMAKE_C_FLAGS_RELEASE_INIT "")
set(CMAKE_CXX_FLAGS_RELEASE_INIT "")
set(CMAKE_C_FLAGS_DEBUG_INIT "-g")
set(CMAKE_CXX_FLAGS_DEBUG_INIT "-g")

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
