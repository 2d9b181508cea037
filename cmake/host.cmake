# Native build: the board model, the firmware compiled against it, the
# emulator that runs the cross-built image, the tools and all tests.
enable_testing()
find_package(GTest REQUIRED)
find_package(Threads REQUIRED)

set(KELDRA_HOST_WARNINGS -Wall -Wextra -Werror)

# The firmware image, cross-built by the firmware preset's settings, for the
# emulator and the system tests.
include(ExternalProject)
set(KELDRA_IMAGE_DIR ${CMAKE_BINARY_DIR}/firmware-image)
ExternalProject_Add(firmware_image
    SOURCE_DIR ${PROJECT_SOURCE_DIR}
    BINARY_DIR ${KELDRA_IMAGE_DIR}
    CMAKE_ARGS
        --toolchain ${PROJECT_SOURCE_DIR}/cmake/arm-none-eabi.cmake
        -DCMAKE_BUILD_TYPE=MinSizeRel
        ${KELDRA_CHECK_WINDOW_CACHE_ARGS}
    INSTALL_COMMAND ""
    BUILD_ALWAYS ON
    BUILD_BYPRODUCTS ${KELDRA_IMAGE_DIR}/firmware/keldra.elf)
set(KELDRA_IMAGE_ELF ${KELDRA_IMAGE_DIR}/firmware/keldra.elf)

add_subdirectory(firmware/platform/host)
add_subdirectory(board)
add_subdirectory(native)
add_subdirectory(emulator)
add_subdirectory(tests)
add_subdirectory(bench)
