# Core comparison: every guest program and state file of the CPU tests runs on cpu_testbed
# under the normal and the dynamic core, at the default slice and at slices 1 to 7, and
# core_compare.py compares what the runs leave (its header describes the "core-compare:"
# lines a program declares its runs and flag mask with). One test per folder.
function(tarvik_core_compare name)
  cmake_parse_arguments(ARG "" "" "PROGRAMS;CASES" ${ARGN})
  set(args "")
  while(ARG_PROGRAMS)
    list(POP_FRONT ARG_PROGRAMS binary source)
    list(APPEND args --program ${binary} ${source})
  endwhile()
  foreach(cases ${ARG_CASES})
    list(APPEND args --cases ${cases})
  endforeach()
  add_test(NAME cpu_core_compare_${name}
           COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/core_compare.py
                   --testbed $<TARGET_FILE:cpu_testbed> --work ${CMAKE_CURRENT_BINARY_DIR} --jobs 3 ${args})
  set_tests_properties(cpu_core_compare_${name} PROPERTIES PROCESSORS 3)
endfunction()

set(CPU_TESTS ${CMAKE_CURRENT_LIST_DIR})
set(guest_programs "")
foreach(program CPU_HELLO:hello CPU_CORE_GUEST:core_guest CPU_PM_SWITCH:pm_switch
        CPU_PM_RINGS:pm_rings CPU_PM_CALLGATE:pm_callgate CPU_PM_V86:pm_v86 CPU_PM_TASK:pm_task
        CPU_PM_IO:pm_io CPU_PM_TRIPLE:pm_triple CPU_SELF_MODIFY:self_modify
        CPU_SEGMENT_END:segment_end CPU_SIX_PREFIXES:six_prefixes)
  string(REPLACE ":" ";" parts ${program})
  list(GET parts 0 binary)
  list(GET parts 1 source)
  list(APPEND guest_programs ${TARVIK_GUEST_DIR}/${binary}.bin ${CPU_TESTS}/guest/${source}.asm)
endforeach()
tarvik_core_compare(guest PROGRAMS ${guest_programs})

file(GLOB compare_case_files ${CPU_TESTS}/cases/*.cases)
tarvik_core_compare(cases CASES ${compare_case_files})

tarvik_core_compare(paging PROGRAMS ${TARVIK_GUEST_DIR}/PM_PAGING.bin ${CPU_TESTS}/paging/pm_paging.asm
                    CASES ${CPU_TESTS}/paging/hostile.cases)

set(fpu_programs ${TARVIK_GUEST_DIR}/FPU_EXACT.BIN ${CPU_TESTS}/fpu/exact_cases.asm
                 ${TARVIK_GUEST_DIR}/FPU_INVALID.BIN ${CPU_TESTS}/fpu/invalid_opcode.asm)
file(GLOB fpu_group_bodies ${CPU_TESTS}/fpu/groups/*.inc)
foreach(body ${fpu_group_bodies})
  get_filename_component(group ${body} NAME_WE)
  list(APPEND fpu_programs ${TARVIK_GUEST_DIR}/FPU_${group}.BIN ${CPU_TESTS}/fpu/group_frame.asm)
endforeach()
tarvik_core_compare(fpu PROGRAMS ${fpu_programs})

tarvik_core_compare(testbed PROGRAMS ${TARVIK_GUEST_DIR}/TESTBED_CPU_OPS.bin ${CPU_TESTS}/testbed/guest/cpu_ops.asm)

# The comparison itself: a dynamic core whose port log, flags, memory or exit code differ
# (through a wrapper of the bench) must fail it, flags outside the mask must not.
add_test(NAME cpu_core_compare_catches_differences
         COMMAND ${Python3_EXECUTABLE} ${CPU_TESTS}/core_compare_test.py $<TARGET_FILE:cpu_testbed>
                 ${TARVIK_GUEST_DIR}/CPU_HELLO.bin ${CPU_TESTS}/guest/hello.asm)
set_tests_properties(cpu_core_compare_catches_differences PROPERTIES PROCESSORS 3)
