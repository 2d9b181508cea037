# Native build: the board model, the firmware compiled against it, the
# emulator that runs the cross-built image, the tools and all tests.
enable_testing()
find_package(GTest REQUIRED)
find_package(Threads REQUIRED)

set(KELDRA_HOST_WARNINGS -Wall -Wextra -Werror)

# Register map and firmware headers, shared by the firmware, the board model
# and the emulator.
add_library(keldra_headers INTERFACE)
target_include_directories(keldra_headers INTERFACE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/firmware)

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
        -DKELDRA_CHECK_COMPARATOR=${KELDRA_CHECK_COMPARATOR}
        -DKELDRA_CHECK_WINDOW_WIDTH=${KELDRA_CHECK_WINDOW_WIDTH}
    INSTALL_COMMAND ""
    BUILD_ALWAYS ON
    BUILD_BYPRODUCTS ${KELDRA_IMAGE_DIR}/firmware/keldra.elf)
set(KELDRA_IMAGE_ELF ${KELDRA_IMAGE_DIR}/firmware/keldra.elf)

add_subdirectory(firmware/platform/host)
add_subdirectory(board)
add_subdirectory(tests/unit)
add_subdirectory(tests/codegen)
foreach(dir emulator tools tests/system tests/fuzz bench)
    if(EXISTS ${PROJECT_SOURCE_DIR}/${dir}/CMakeLists.txt)
        add_subdirectory(${dir})
    endif()
endforeach()
