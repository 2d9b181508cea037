# SPDX-License-Identifier: MIT
# The receiver object may reference Motor_Close and nothing else: no C++
# runtime, guard variables or helper functions.
execute_process(COMMAND ${NM} -u ${OBJECT} OUTPUT_VARIABLE undefined RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "cannot read ${OBJECT} with ${NM}")
endif()
string(REGEX REPLACE "[ \t]*U[ \t]+" "" undefined "${undefined}")
string(STRIP "${undefined}" undefined)
if(NOT undefined STREQUAL "Motor_Close")
    message(FATAL_ERROR "cmdlink.o must reference only Motor_Close, but references: ${undefined}")
endif()
execute_process(COMMAND ${NM} -g --defined-only ${OBJECT} OUTPUT_VARIABLE defined)
foreach(sym cmdlink_init uart_set_rx_callback UART0_IRQHandler)
    if(NOT defined MATCHES "[ \t]T[ \t]+${sym}\n")
        message(FATAL_ERROR "cmdlink.o must define ${sym} with C linkage")
    endif()
endforeach()
