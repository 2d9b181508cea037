# SPDX-License-Identifier: MIT
# Native build: the board model, the firmware compiled against it, the
# emulator that runs the cross-built image, the tools and all tests.
enable_testing()
find_package(GTest REQUIRED)
find_package(Threads REQUIRED)
find_package(CLI11 CONFIG REQUIRED)
find_package(nlohmann_json 3 CONFIG REQUIRED)

set(KELDRA_HOST_WARNINGS -Wall -Wextra -Werror)
# Whether this build links its compile commands at the repository root (below).
option(KELDRA_ROOT_COMPILE_COMMANDS "link the repository root's compile_commands.json to this build's" ON)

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

add_subdirectory(protocol)
add_subdirectory(firmware/platform/host)
add_subdirectory(board)
add_subdirectory(native)
add_subdirectory(emulator)
add_subdirectory(tools)
add_subdirectory(tests)
add_subdirectory(bench)

# cmake --install: the programs in bin/, the firmware image files in
# share/keldra/firmware (installed by the image's own build, which lists them).
include(GNUInstallDirs)
foreach(program keldra-sim keldra-send)
    if(TARGET ${program})
        install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    endif()
endforeach()
# The LaunchPad scripts, runnable from share/keldra/scripts (they find one
# another, what they source and the schedules beside them), and the debugger's
# command file.
file(GLOB keldra_python_scripts ${PROJECT_SOURCE_DIR}/scripts/*.py)
install(PROGRAMS ${PROJECT_SOURCE_DIR}/scripts/bringup.sh ${PROJECT_SOURCE_DIR}/scripts/hil.sh
    ${PROJECT_SOURCE_DIR}/scripts/check-window.sh ${keldra_python_scripts}
    DESTINATION ${CMAKE_INSTALL_DATADIR}/keldra/scripts)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/scripts/hil-schedules ${PROJECT_SOURCE_DIR}/scripts/lib
    DESTINATION ${CMAKE_INSTALL_DATADIR}/keldra/scripts)
install(FILES ${PROJECT_SOURCE_DIR}/emulator/gdb/keldra.gdb DESTINATION ${CMAKE_INSTALL_DATADIR}/keldra/gdb)
install(CODE "
    execute_process(COMMAND \"${CMAKE_COMMAND}\" --install \"${KELDRA_IMAGE_DIR}\"
                            --prefix \"\${CMAKE_INSTALL_PREFIX}\" RESULT_VARIABLE status)
    if(status)
        message(FATAL_ERROR \"installing the firmware image failed\")
    endif()")

# clangd finds the compile commands at the repository root: a link to one
# build's (git-ignored), made unless a file of that name is there already. One
# build owns it: the host-asan preset turns this off, so configuring that build
# leaves the link on the host build's.
set(compile_commands_link ${PROJECT_SOURCE_DIR}/compile_commands.json)
if(KELDRA_ROOT_COMPILE_COMMANDS AND (IS_SYMLINK ${compile_commands_link} OR NOT EXISTS ${compile_commands_link}))
    file(CREATE_LINK ${CMAKE_BINARY_DIR}/compile_commands.json ${compile_commands_link}
        SYMBOLIC RESULT compile_commands_link_status)
endif()

# Last: the labels of every test above.
add_subdirectory(tests/labels)
