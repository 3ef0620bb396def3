# Guest programs on the test bench, each port log equal to its expected file: the
# protected-mode ones, then code that writes code, code at the end of conventional memory
# running into the video window, and instructions with six prefixes, whose logs are what a 486
# gives (the core comparison holds the dynamic core to the same).
set(PM_GUEST_DIR ${CMAKE_CURRENT_SOURCE_DIR}/guest)
foreach(guest pm_switch pm_rings pm_callgate pm_v86 pm_task pm_io self_modify segment_end six_prefixes)
  string(TOUPPER ${guest} upper)
  tarvik_guest(CPU_${upper} ${PM_GUEST_DIR}/${guest}.asm EXT bin)
  add_test(NAME cpu_guest_${guest} COMMAND sh -c
    "$<TARGET_FILE:cpu_testbed> --video-windows --load ${TARVIK_GUEST_DIR}/CPU_${upper}.bin@10000h --entry 1000:0000 --budget 1000000 --out ${guest}.log && cmp ${PM_GUEST_DIR}/${guest}.expected ${guest}.log"
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
endforeach()

# A triple fault ends in the shutdown state: exit code 5, one log line, nothing after it.
tarvik_guest(CPU_PM_TRIPLE ${PM_GUEST_DIR}/pm_triple.asm EXT bin)
add_test(NAME cpu_guest_pm_triple COMMAND sh -c
  "out=$($<TARGET_FILE:cpu_testbed> --load ${TARVIK_GUEST_DIR}/CPU_PM_TRIPLE.bin@10000h --entry 1000:0000 --budget 1000000 --out pm_triple.log 2>&1); rc=$?; echo \"$out\"; test $rc -eq 5 && test $(echo \"$out\" | grep -c 'triple fault') -eq 1 && printf 'OUT e9 4 1\\n' | cmp - pm_triple.log"
  WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
