# cmake --install of the host build into a scratch prefix puts the programs and
# the image files there, and the installed keldra-sim runs.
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
message(STATUS "installed: ${expected}")
