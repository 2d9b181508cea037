# SPDX-License-Identifier: MIT
# Configure-time check of the check window's settings: a window that holds no
# 24-bit check value is refused with the reason, unless the build says it is
# meant to accept no command; usable windows and malformed literals as well.
set(cases
    # comparator  width        accepts_nothing  expected: ok, or a regex of the failure
    "0x00A5C300|0x00000100|OFF|ok"
    "0x00FFFFFD|2|OFF|ok"                       # one value: 0xFFFFFE
    "0|0xFFFFFFFF|OFF|ok"                       # up to 2^32 - 1, no wrap
    "0x00A5C300|0|OFF|WIDTH 0 leaves no value"
    "0x00A5C300|1|OFF|WIDTH 1 leaves no value"
    "0x00FFFFFF|0x100|OFF|at or above 0xFFFFFF"
    "0x01000000|0x100|OFF|at or above 0xFFFFFF"
    "0x00000010|0xFFFFFFF0|OFF|wraps past 2\\^32"   # upper bound exactly 2^32
    "0x00A5C300|0xFFFF0000|OFF|wraps past 2\\^32"
    "0x00A5C300|0|ON|ok"
    "0x00FFFFFF|0x100|ON|ok"
    "0x00A5C300|0xFFFF0000|ON|ok"
    "0x00A5C300|0x100000000|OFF|does not fit in 32 bits"
    # The comparator reads as keldra-send reads CHECK: hex, digits alone only
    # when one is significant; the width is a C integer literal.
    "A5C300|256|OFF|ok"
    "a5c300|0x100u|OFF|ok"
    "7|0x100|OFF|ok"
    "0100|0x100|OFF|ambiguous: 0x100 as hex, 0x64 \\(100\\) as decimal"
    "10863360|0x100|OFF|ambiguous: 0x10863360 as hex, 0xA5C300 \\(10863360\\) as decimal"
    "0x00A5C300u|0x100|OFF|not a check value"
    "banana|0x100|OFF|not a check value"
    "0x00A5C300|0100|OFF|not a decimal or hexadecimal integer")
set(failures 0)
foreach(case IN LISTS cases)
    string(REPLACE "|" ";" f "${case}")
    list(GET f 0 comparator)
    list(GET f 1 width)
    list(GET f 2 accepts)
    list(GET f 3 expected)
    execute_process(
        COMMAND ${CMAKE_COMMAND} -DKELDRA_CHECK_COMPARATOR=${comparator}
                -DKELDRA_CHECK_WINDOW_WIDTH=${width}
                -DKELDRA_CHECK_WINDOW_ACCEPTS_NOTHING=${accepts} -P ${CHECK_WINDOW}
        RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
    # CMake wraps its messages: compare with the whitespace folded.
    string(REGEX REPLACE "[ \t\n]+" " " err "${err}")
    set(what "comparator ${comparator}, width ${width}, accepts nothing ${accepts}")
    if(expected STREQUAL "ok")
        if(NOT rc EQUAL 0)
            message(SEND_ERROR "${what}: refused, expected accepted:\n${err}")
            math(EXPR failures "${failures} + 1")
        endif()
    elseif(rc EQUAL 0)
        message(SEND_ERROR "${what}: accepted, expected a failure matching '${expected}'")
        math(EXPR failures "${failures} + 1")
    elseif(NOT err MATCHES "${expected}")
        message(SEND_ERROR "${what}: failed without saying '${expected}':\n${err}")
        math(EXPR failures "${failures} + 1")
    endif()
endforeach()
if(failures GREATER 0)
    message(FATAL_ERROR "${failures} check-window cases failed")
endif()
