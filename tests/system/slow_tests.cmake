# Included by ctest after the discovered tests: those that take a second or
# more get the label slow besides system, so `ctest -LE slow` leaves them out.
foreach(name
        firmware_system_tests.Commands.SecondFrameInEachState
        firmware_system_tests.Commands.EachActionFromRest
        firmware_system_tests.SerialLine.WrongBaudAtMostCloses
        keldra_sim_tests.KeldraSim.ProgressLineOnlyOnATerminal
        gdb_session_tests.RealImage/GdbSession.Runs/step_into_and_out_of_a_handler
        gdb_session_tests.RealImage/GdbSession.Runs/step_into_motor_open_and_watch
        live_link_tests.LiveLink.KeldraSendAndPyserialDriveTheEmulatedBoard)
    set_tests_properties(${name} PROPERTIES LABELS "system;slow")
endforeach()
