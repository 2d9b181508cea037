# SPDX-License-Identifier: MIT
# Checks the disassembly of probe_set_pins: one store, no load other than the
# literal that holds the register address.
execute_process(COMMAND ${OBJDUMP} -d --no-show-raw-insn ${OBJECT}
                OUTPUT_VARIABLE dis RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "cannot disassemble ${OBJECT}")
endif()
string(REGEX MATCH "<probe_set_pins>:\n([^\n]+\n)+" body "${dis}")
message(STATUS "${body}")
string(REGEX MATCHALL "\tstr[bh]?\t" stores "${body}")
string(REGEX MATCHALL "\tldr[bh]?\t[^\n]*" loads "${body}")
list(LENGTH stores n_stores)
set(bad_loads "")
foreach(l IN LISTS loads)
    if(NOT l MATCHES "\\[pc, #")
        list(APPEND bad_loads "${l}")
    endif()
endforeach()
if(NOT n_stores EQUAL 1 OR bad_loads)
    message(FATAL_ERROR "DL_GPIO_setPins is not a single store: ${n_stores} stores, loads: ${bad_loads}")
endif()
