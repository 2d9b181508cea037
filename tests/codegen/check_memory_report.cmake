# The memory report names the version and the check window the image was built
# with: the comparator as read from the image equals the build setting.
# cmake -DREPORT=memory-report.txt -DCOMPARATOR=.. -DWIDTH=.. -DVERSION=.. -P check_memory_report.cmake
file(READ ${REPORT} report)
if(NOT report MATCHES "\n  version: keldra ${VERSION}\n")
    message(FATAL_ERROR "no version line for ${VERSION} in ${REPORT}:\n${report}")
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
