# SPDX-License-Identifier: MIT
# cmake --install of the host build into a scratch prefix puts the programs, the
# image files, the LaunchPad scripts and the debugger's command file there, and
# the installed keldra-sim and hil.sh run.
# cmake -DBUILD=<host build> -DPREFIX=<scratch> [-DPROGRAMS=a;b] -P check_install.cmake
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${PREFIX}
    RESULT_VARIABLE status OUTPUT_QUIET)
if(status)
    message(FATAL_ERROR "cmake --install failed: ${status}")
endif()
set(expected)
foreach(program ${PROGRAMS})
    list(APPEND expected bin/${program})
endforeach()
foreach(file keldra.elf keldra.hex keldra.bin keldra.map cmdlink.o memory-report.txt)
    list(APPEND expected share/keldra/firmware/${file})
endforeach()
foreach(file scripts/bringup.sh scripts/hil.sh scripts/check-window.sh scripts/hil_compare.py
        scripts/plot_trace.py scripts/hil-schedules/actions.send gdb/keldra.gdb)
    list(APPEND expected share/keldra/${file})
endforeach()
foreach(file ${expected})
    if(NOT EXISTS ${PREFIX}/${file})
        message(FATAL_ERROR "not installed: ${file}")
    endif()
endforeach()
execute_process(COMMAND ${PREFIX}/bin/keldra-sim --until 3s --trace -
                        ${PREFIX}/share/keldra/firmware/keldra.elf
    RESULT_VARIABLE status OUTPUT_VARIABLE trace)
if(status OR NOT trace MATCHES "^cycle,time_s,enable,open,close\n")
    message(FATAL_ERROR "the installed keldra-sim did not run the installed image: ${status}")
endif()
# hil.sh runs from where it is installed, on the installed programs and image,
# with keldra-sim's own run of a schedule standing in for the board's capture.
set(share ${PREFIX}/share/keldra)
execute_process(COMMAND bash ${share}/scripts/check-window.sh ${share}/firmware/keldra.elf
                        ${share}/scripts/hil-schedules/actions.send
    OUTPUT_FILE ${PREFIX}/board.send RESULT_VARIABLE status)
if(NOT status)
    execute_process(COMMAND ${PREFIX}/bin/keldra-sim --quiet --until 25s --send-file ${PREFIX}/board.send
                            --vcd ${PREFIX}/board.vcd ${share}/firmware/keldra.elf RESULT_VARIABLE status)
endif()
if(status)
    message(FATAL_ERROR "the installed check-window.sh or keldra-sim failed: ${status}")
endif()
execute_process(COMMAND bash ${share}/scripts/hil.sh --capture-vcd ${PREFIX}/board.vcd
                        --schedule ${share}/scripts/hil-schedules/actions.send
                        --sim ${PREFIX}/bin/keldra-sim --image ${share}/firmware/keldra.elf
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(status OR NOT err MATCHES "the board agrees with the emulator on 1 schedule")
    message(FATAL_ERROR "the installed hil.sh did not run: ${status}\n${out}${err}")
endif()
message(STATUS "installed: ${expected}")
