# SPDX-License-Identifier: MIT
# The command path's check window from one place: its two build settings are
# checked here and reach the code only as the generated header check_window.h
# of an INTERFACE target. The firmware, the tests, the bench and the demo all
# take them from such a target.
#
# A window that holds no 24-bit check value makes the firmware ignore every
# command. That is refused at configure time unless the deployer says the
# build is meant to accept no command (KELDRA_CHECK_WINDOW_ACCEPTS_NOTHING).
#
# Script mode checks settings alone:
#   cmake -DKELDRA_CHECK_COMPARATOR=C -DKELDRA_CHECK_WINDOW_WIDTH=W
#         [-DKELDRA_CHECK_WINDOW_ACCEPTS_NOTHING=ON] -P check_window.cmake
include_guard(GLOBAL)

set(KELDRA_CHECK_WINDOW_DIR ${CMAKE_CURRENT_LIST_DIR})

# The value of a C integer literal (decimal or hexadecimal, optional u suffix)
# that fits in 32 bits: the width.
function(keldra_check_window_value out name literal)
    if(literal MATCHES "^0[xX]0*([0-9a-fA-F]*)[uU]?$")
        set(digits "${CMAKE_MATCH_1}")
        string(LENGTH "${digits}" n)
        if(n GREATER 8)
            message(FATAL_ERROR "${name} ${literal} does not fit in 32 bits")
        endif()
        if(n EQUAL 0)
            set(digits 0)
        endif()
        math(EXPR v "0x${digits}")
    elseif(literal MATCHES "^([1-9][0-9]*|0)[uU]?$")
        set(digits "${CMAKE_MATCH_1}")
        string(LENGTH "${digits}" n)
        if(n GREATER 10)
            message(FATAL_ERROR "${name} ${literal} does not fit in 32 bits")
        endif()
        math(EXPR v "${digits}")
    else()
        message(FATAL_ERROR
            "${name} '${literal}' is not a decimal or hexadecimal integer (for example 0x00A5C300)")
    endif()
    if(v GREATER 4294967295)
        message(FATAL_ERROR "${name} ${literal} does not fit in 32 bits")
    endif()
    set(${out} ${v} PARENT_SCOPE)
endfunction()

# The value of a check value as keldra-send reads CHECK, that fits in 32 bits:
# the comparator. Hex: 0x and hex digits, or hex digits with a letter among
# them; digits alone only when one is significant (7, 007), since others read
# one way as hex and another as decimal.
function(keldra_check_value out name literal)
    if(literal MATCHES "^0[xX]([0-9a-fA-F]+)$")
        set(digits "${CMAKE_MATCH_1}")
    elseif(literal MATCHES "^[0-9a-fA-F]*[a-fA-F][0-9a-fA-F]*$")
        set(digits "${literal}")
    elseif(literal MATCHES "^0*([0-9]?)$")
        set(digits "0${CMAKE_MATCH_1}")
    elseif(literal MATCHES "^0*([0-9]+)$")
        set(digits "${CMAKE_MATCH_1}")
        string(LENGTH "${digits}" n)
        if(n GREATER 10)
            message(FATAL_ERROR "${name} ${literal} does not fit in 32 bits, read as hex or as decimal")
        endif()
        math(EXPR decimal "${digits}" OUTPUT_FORMAT HEXADECIMAL)
        string(TOUPPER "${decimal}" decimal)
        string(REPLACE "0X" "0x" decimal "${decimal}")
        message(FATAL_ERROR
            "${name} '${literal}' is ambiguous: 0x${digits} as hex, ${decimal} (${digits}) as "
            "decimal; write it with 0x")
    else()
        message(FATAL_ERROR
            "${name} '${literal}' is not a check value: 0x and hex digits (0x00A5C300) or hex "
            "digits with a letter among them (A5C300)")
    endif()
    string(REGEX REPLACE "^0+" "" significant "${digits}")
    string(LENGTH "${significant}" n)
    if(n GREATER 8)
        message(FATAL_ERROR "${name} ${literal} does not fit in 32 bits")
    endif()
    math(EXPR v "0x0${significant}")
    set(${out} ${v} PARENT_SCOPE)
endfunction()

# Fails when the window holds no 24-bit check value, unless accepts_nothing;
# says so when it is the deployment's window (`who` names it), quiet for the
# test images' windows that are empty on purpose. Sets KELDRA_CHECK_WINDOW_EMPTY
# in the caller's scope.
function(keldra_check_window_validate comparator width accepts_nothing who)
    keldra_check_value(c KELDRA_CHECK_COMPARATOR "${comparator}")
    keldra_check_window_value(w KELDRA_CHECK_WINDOW_WIDTH "${width}")
    math(EXPR end "${c} + ${w}")
    set(why "")
    if(w LESS_EQUAL 1)
        set(why "KELDRA_CHECK_WINDOW_WIDTH ${width} leaves no value strictly between the bounds")
    elseif(c GREATER_EQUAL 16777215)
        set(why "KELDRA_CHECK_COMPARATOR ${comparator} is at or above 0xFFFFFF, the largest 24-bit check value")
    elseif(end GREATER 4294967295)
        set(why "KELDRA_CHECK_COMPARATOR ${comparator} + KELDRA_CHECK_WINDOW_WIDTH ${width} wraps past 2^32, which leaves the window empty")
    endif()
    if(why STREQUAL "")
        set(KELDRA_CHECK_WINDOW_EMPTY OFF PARENT_SCOPE)
        return()
    endif()
    set(KELDRA_CHECK_WINDOW_EMPTY ON PARENT_SCOPE)
    if(accepts_nothing)
        if(who STREQUAL "deployment")
            message(STATUS "check window: ${why}; the build accepts no command, as KELDRA_CHECK_WINDOW_ACCEPTS_NOTHING asks")
        endif()
    else()
        message(FATAL_ERROR
            "check window holds no check value: ${why}, so the firmware would carry out no "
            "command. Choose other settings, or set KELDRA_CHECK_WINDOW_ACCEPTS_NOTHING=ON if "
            "this build is meant to accept no command.")
    endif()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
    keldra_check_window_validate("${KELDRA_CHECK_COMPARATOR}" "${KELDRA_CHECK_WINDOW_WIDTH}"
        "${KELDRA_CHECK_WINDOW_ACCEPTS_NOTHING}" deployment)
    return()
endif()

# keldra_check_window(NAME COMPARATOR c WIDTH w [ACCEPTS_NOTHING]): the INTERFACE
# target NAME, whose consumers include "check_window.h" for these settings.
function(keldra_check_window name)
    cmake_parse_arguments(PARSE_ARGV 1 arg "ACCEPTS_NOTHING" "COMPARATOR;WIDTH" "")
    if(name STREQUAL "keldra_check_window")
        set(who deployment)
    else()
        set(who "test image ${name}")
    endif()
    keldra_check_window_validate("${arg_COMPARATOR}" "${arg_WIDTH}" "${arg_ACCEPTS_NOTHING}" "${who}")
    set(KELDRA_CHECK_WINDOW_EMPTY ${KELDRA_CHECK_WINDOW_EMPTY} PARENT_SCOPE)
    set(dir ${CMAKE_BINARY_DIR}/check_window/${name})
    # As C literals, whatever form the settings took.
    keldra_check_value(c KELDRA_CHECK_COMPARATOR "${arg_COMPARATOR}")
    keldra_check_window_value(w KELDRA_CHECK_WINDOW_WIDTH "${arg_WIDTH}")
    math(EXPR KELDRA_CHECK_COMPARATOR_VALUE "${c}" OUTPUT_FORMAT HEXADECIMAL)
    math(EXPR KELDRA_CHECK_WINDOW_WIDTH_VALUE "${w}" OUTPUT_FORMAT HEXADECIMAL)
    string(APPEND KELDRA_CHECK_COMPARATOR_VALUE u)
    string(APPEND KELDRA_CHECK_WINDOW_WIDTH_VALUE u)
    configure_file(${KELDRA_CHECK_WINDOW_DIR}/check_window.h.in ${dir}/check_window.h @ONLY)
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${dir})
endfunction()

# The deployment's settings, as cache variables (see the README).
set(KELDRA_CHECK_COMPARATOR "0x00A5C300" CACHE STRING
    "Start value of check_comparator: the lower bound of the check window, outside it (hex, as keldra-send reads CHECK)")
set(KELDRA_CHECK_WINDOW_WIDTH "0x00000100" CACHE STRING
    "Width of the check window, added to check_comparator modulo 2^32 (C integer literal)")
option(KELDRA_CHECK_WINDOW_ACCEPTS_NOTHING
    "Allow a check window that holds no check value: the firmware then carries out no command" OFF)
# The same settings for a nested build of this project (the host build's image).
set(KELDRA_CHECK_WINDOW_CACHE_ARGS
    -DKELDRA_CHECK_COMPARATOR=${KELDRA_CHECK_COMPARATOR}
    -DKELDRA_CHECK_WINDOW_WIDTH=${KELDRA_CHECK_WINDOW_WIDTH}
    -DKELDRA_CHECK_WINDOW_ACCEPTS_NOTHING=${KELDRA_CHECK_WINDOW_ACCEPTS_NOTHING})

if(KELDRA_CHECK_WINDOW_ACCEPTS_NOTHING)
    set(accepts ACCEPTS_NOTHING)
else()
    set(accepts "")
endif()
keldra_check_window(keldra_check_window
    COMPARATOR ${KELDRA_CHECK_COMPARATOR} WIDTH ${KELDRA_CHECK_WINDOW_WIDTH} ${accepts})
# Tests that send accepted commands need a window that accepts some.
set(KELDRA_DEPLOYED_WINDOW_EMPTY ${KELDRA_CHECK_WINDOW_EMPTY})
