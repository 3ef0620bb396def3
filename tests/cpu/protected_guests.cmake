# Protected-mode guest programs on the test bench: each port log must equal its expected file.
set(PM_GUEST_DIR ${CMAKE_CURRENT_SOURCE_DIR}/guest)
foreach(guest pm_switch pm_rings pm_callgate pm_v86 pm_task pm_io)
  string(TOUPPER ${guest} upper)
  tarvik_guest(CPU_${upper} ${PM_GUEST_DIR}/${guest}.asm EXT bin)
  add_test(NAME cpu_guest_${guest} COMMAND sh -c
    "$<TARGET_FILE:cpu_testbed> --load ${TARVIK_GUEST_DIR}/CPU_${upper}.bin@10000h --entry 1000:0000 --budget 1000000 --out ${guest}.log && cmp ${PM_GUEST_DIR}/${guest}.expected ${guest}.log"
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
endforeach()
