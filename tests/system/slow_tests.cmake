# Included by ctest after the discovered tests: those that take a second or
# more get the label slow besides system, so `ctest -LE slow` leaves them out.
foreach(name
        firmware_system_tests.Commands.SecondFrameInEachState
        firmware_system_tests.Commands.EachActionFromRest
        firmware_system_tests.SerialLine.WrongBaudAtMostCloses)
    set_tests_properties(${name} PROPERTIES LABELS "system;slow")
endforeach()
