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
