# SPDX-License-Identifier: MIT
# The README's keldra-sim block is exactly what keldra-sim --help prints: the
# command line is described once, in the program.
# cmake -DSIM=keldra-sim -DREADME=README.md -P check_readme_usage.cmake
execute_process(COMMAND ${SIM} --help OUTPUT_VARIABLE help RESULT_VARIABLE status)
if(status)
    message(FATAL_ERROR "keldra-sim --help exited ${status}")
endif()
file(READ ${README} readme)
set(start "### `keldra-sim`\n\n```\n")
string(FIND "${readme}" "${start}" at)
if(at EQUAL -1)
    message(FATAL_ERROR "${README} has no keldra-sim block (a code block right after '### `keldra-sim`')")
endif()
string(LENGTH "${start}" n)
math(EXPR at "${at} + ${n}")
string(SUBSTRING "${readme}" ${at} -1 rest)
string(FIND "${rest}" "```\n" end)
string(SUBSTRING "${rest}" 0 ${end} block)
if(NOT block STREQUAL help)
    file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/keldra-sim-help.txt "${help}")
    file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/readme-block.txt "${block}")
    message(FATAL_ERROR "the README's keldra-sim block differs from keldra-sim --help: "
        "diff ${CMAKE_CURRENT_BINARY_DIR}/readme-block.txt ${CMAKE_CURRENT_BINARY_DIR}/keldra-sim-help.txt")
endif()
