# SPDX-License-Identifier: MIT
cmake_minimum_required(VERSION 3.25)
# The memory report names the version and the check window the image was built
# with: the comparator as read from the image equals the build setting.
# Every function its stack chains name is one of the image's own (a call graph of
# another image built beside it must not join them).
# cmake -DREPORT=memory-report.txt -DCOMPARATOR=.. -DWIDTH=.. -DVERSION=.. -DNM=.. -DELF=..
#       -P check_memory_report.cmake
file(READ ${REPORT} report)
# The version and the commit it was built from (12 hex digits, -dirty with
# uncommitted changes; unknown outside a git checkout).
string(REPLACE "." "[.]" version_pattern "${VERSION}")
if(NOT report MATCHES "\n  version: keldra ${version_pattern} \\(([0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f](-dirty)?|unknown)\\)\n")
    message(FATAL_ERROR "no version line for ${VERSION} and a commit in ${REPORT}:\n${report}")
endif()
if(NOT report MATCHES "\n  check window: comparator (0x[0-9A-F]+), width (0x[0-9A-F]+)")
    message(FATAL_ERROR "no check window line in ${REPORT}:\n${report}")
endif()
math(EXPR reported_comparator "${CMAKE_MATCH_1}")
math(EXPR reported_width "${CMAKE_MATCH_2}")
math(EXPR comparator "${COMPARATOR}")
math(EXPR width "${WIDTH}")
if(NOT reported_comparator EQUAL comparator OR NOT reported_width EQUAL width)
    message(FATAL_ERROR "report says comparator ${CMAKE_MATCH_1} width ${CMAKE_MATCH_2}, "
                        "the build has ${COMPARATOR} and ${WIDTH}")
endif()

execute_process(COMMAND ${NM} ${ELF} OUTPUT_VARIABLE symbols RESULT_VARIABLE nm_status)
if(NOT nm_status EQUAL 0)
    message(FATAL_ERROR "${NM} ${ELF} failed")
endif()
string(REGEX MATCHALL "[^ \n]+\n" defined "${symbols}")
string(REPLACE "\n" "" defined "${defined}")
string(REGEX MATCHALL "\n    [^\n]+ B  [^\n]+" chains "${report}")
foreach(chain IN LISTS chains)
    string(REGEX REPLACE "^.* B  " "" chain "${chain}")
    string(REGEX REPLACE " \\([0-9]+ B\\)$" "" chain "${chain}")
    string(REPLACE " > " ";" functions "${chain}")
    foreach(f IN LISTS functions)
        if(NOT f IN_LIST defined)
            message(FATAL_ERROR "the stack chain '${chain}' names ${f}, which ${ELF} does not define")
        endif()
    endforeach()
endforeach()
