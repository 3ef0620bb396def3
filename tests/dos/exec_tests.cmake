# Program loading and termination, the multiplex interrupt, country data and FCB calls.
foreach(guest exec_tiny exec_entry exec_tsr exec_nest exec_mz exec_fcb)
  string(TOUPPER ${guest} upper)
  tarvik_guest(${upper} ${CMAKE_CURRENT_SOURCE_DIR}/guest/${guest}.asm EXT BIN)
endforeach()
tarvik_test(dos_exec_test SOURCES dos_exec_test.cpp int10_stubs.cpp LIBS tarvik_dos_drives tarvik_dos tarvik_video ${TARVIK_PLATFORM_HARNESS_LIBS})
tarvik_test(dos_services_test SOURCES dos_services_test.cpp int10_stubs.cpp LIBS ${dos_libs})
foreach(test dos_exec_test dos_services_test)
  set_tests_properties(${test} PROPERTIES TIMEOUT 60)
endforeach()
tarvik_test(dos_fcb_test SOURCES dos_fcb_test.cpp int10_stubs.cpp LIBS ${dos_libs})
set_tests_properties(dos_fcb_test PROPERTIES TIMEOUT 60)
tarvik_test(dos_ioctl_test SOURCES dos_ioctl_test.cpp int10_stubs.cpp LIBS ${dos_libs})
set_tests_properties(dos_ioctl_test PROPERTIES TIMEOUT 60)

# The real binary runs a program from C: that starts an MZ child and writes its return code
# through FCB calls.
tarvik_guest(EXEC_E2E ${CMAKE_CURRENT_SOURCE_DIR}/guest/exec_e2e.asm)
tarvik_e2e(dos_exec_and_fcb CONF "[cpu]" "cycles=fixed 20000"
  PROGRAM ${TARVIK_GUEST_DIR}/EXEC_E2E.COM
  FILES ${TARVIK_GUEST_DIR}/EXEC_MZ.BIN=CHILD.EXE
  EXPECT RESULT.TXT=${CMAKE_CURRENT_SOURCE_DIR}/golden/exec_result.txt
  TIMEOUT 60)

# Calls third-party programs rely on, each a table judged by calls_e2e.py: line input from a
# redirected file, drive parameters and allocation data against mtools' minfo, the country
# tables, the BIOS date and the UMB link, the handle count with files open.
foreach(guest redirected_lines:LINES drive_params:DRVPARAM country_tables:COUNTRY machine_probe:MACHINE
              handle_count:HANDLES)
  string(REPLACE ":" ";" pair ${guest})
  list(GET pair 0 source)
  list(GET pair 1 name)
  tarvik_guest(${name} ${CMAKE_CURRENT_SOURCE_DIR}/guest/${source}.asm)
endforeach()
foreach(case lines drives country machine handles)
  add_test(NAME e2e_dos_calls_${case}
           COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/calls_e2e.py $<TARGET_FILE:tarvik>
                   ${TARVIK_GUEST_DIR} ${case})
  set_tests_properties(e2e_dos_calls_${case} PROPERTIES LABELS e2e TIMEOUT 120)
endforeach()
