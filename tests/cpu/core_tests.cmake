# The normal core. The decimal adjusts exist only in 32-bit mode: a 32-bit host program
# answers their table.
set(CORE_TEST_LIBS tarvik_cpu tarvik_platform tarvik_frame)
set(BCD_ORACLE ${CMAKE_CURRENT_BINARY_DIR}/bcd_oracle32.bin)
add_custom_command(OUTPUT ${BCD_ORACLE}
  COMMAND gcc -m32 -O1 -o ${BCD_ORACLE} ${CMAKE_CURRENT_SOURCE_DIR}/bcd_oracle32.c
  DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/bcd_oracle32.c
  COMMENT "gcc -m32 bcd_oracle32"
  VERBATIM)
add_custom_target(cpu_bcd_oracle32 DEPENDS ${BCD_ORACLE})
tarvik_test(cpu_core_oracle_test SOURCES core_oracle_test.cpp core_machine.cpp LIBS ${CORE_TEST_LIBS})
add_dependencies(cpu_core_oracle_test cpu_bcd_oracle32)
target_compile_definitions(cpu_core_oracle_test PRIVATE TARVIK_BCD_ORACLE="${BCD_ORACLE}")
tarvik_test(cpu_core_contract_test SOURCES core_contract_test.cpp core_machine.cpp LIBS ${CORE_TEST_LIBS})

# State-file case tables, one file per instruction family, run by the test bench.
file(GLOB CORE_CASE_FILES ${CMAKE_CURRENT_SOURCE_DIR}/cases/*.cases)
foreach(cases ${CORE_CASE_FILES})
  get_filename_component(family ${cases} NAME_WE)
  add_test(NAME cpu_core_cases_${family} COMMAND cpu_testbed --state ${cases})
endforeach()

# Guest programs on the test bench: each run's port log must equal the expected one.
tarvik_guest(CPU_HELLO ${CMAKE_CURRENT_SOURCE_DIR}/guest/hello.asm EXT bin)
tarvik_guest(CPU_CORE_GUEST ${CMAKE_CURRENT_SOURCE_DIR}/guest/core_guest.asm EXT bin)
set(CORE_GUEST_DIR ${CMAKE_CURRENT_SOURCE_DIR}/guest)
add_test(NAME cpu_core_hello COMMAND sh -c
  "$<TARGET_FILE:cpu_testbed> --load ${TARVIK_GUEST_DIR}/CPU_HELLO.bin@10000h --entry 1000:0000 --out hello.log && printf 'OUT e9 1 34\\n' | cmp - hello.log"
  WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
foreach(slice 10 100000)
  add_test(NAME cpu_core_guest_slice_${slice} COMMAND sh -c
    "$<TARGET_FILE:cpu_testbed> --slice ${slice} --load ${TARVIK_GUEST_DIR}/CPU_CORE_GUEST.bin@10000h --entry 1000:0000 --in ${CORE_GUEST_DIR}/core_guest.in --out core_guest_${slice}.log && cmp ${CORE_GUEST_DIR}/core_guest.expected core_guest_${slice}.log"
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
endforeach()
tarvik_test(cpu_core_strings_test SOURCES core_strings_test.cpp core_machine.cpp LIBS ${CORE_TEST_LIBS})
tarvik_test(cpu_core_fuzz_test SOURCES core_fuzz_test.cpp core_machine.cpp LIBS ${CORE_TEST_LIBS})

# A DOS program identifies the processor as identification utilities do (FLAGS bits, AC, the
# ID flag, CPUID) under the real binary, on each interpreter core and the recompiler.
tarvik_guest(CPUPROBE ${CMAKE_CURRENT_SOURCE_DIR}/guest/cpu_probe.asm)
foreach(core normal simple full dynamic)
  tarvik_e2e(cpu_probe_${core} PROGRAM ${TARVIK_GUEST_DIR}/CPUPROBE.COM CONF "[cpu]" "core=${core}"
    EXPECT CPU.TXT=${CMAKE_CURRENT_SOURCE_DIR}/guest/cpu_probe.expected TIMEOUT 60)
endforeach()
