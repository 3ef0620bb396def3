# End-to-end runs of CONFIG, MEM, LOADFIX, RESCAN and INTRO through the shell.
tarvik_guest(PSP guest/psp.asm)
tarvik_guest(MEMSTATE guest/memstate.asm)
set(programs_batch ${CMAKE_CURRENT_SOURCE_DIR}/batch)
set(programs_golden ${CMAKE_CURRENT_SOURCE_DIR}/golden)

# CONFIG values and changes, the shell's key shortcut, MEM around a probe of the memory
# state, LOADFIX around a program that prints its PSP, INTRO's pages.
tarvik_e2e(shell_programs_tools CONF "[cpu]" "cycles=20000"
  FILES ${programs_batch}/progs.bat ${programs_batch}/empty.txt
        ${TARVIK_GUEST_DIR}/PSP.COM ${TARVIK_GUEST_DIR}/MEMSTATE.COM
  ARGS -c "mount c @C@" -c "c:" -c "call progs.bat" -c exit
  EXPECT G.TXT=${programs_golden}/g7.txt C.TXT=${programs_golden}/c7.txt
         GS.TXT=${programs_golden}/config_get_errors.txt NONE.TXT=${programs_golden}/empty.txt
         USAGE.TXT=${programs_golden}/config_usage.txt F1.TXT=${programs_golden}/config_forms.txt
         CY.TXT=${programs_golden}/cycles.txt M.TXT=${programs_golden}/mem.txt
         LFK.TXT=${programs_golden}/loadfix_kept.txt LFBIG.TXT=${programs_golden}/loadfix_error.txt
         I.TXT=${programs_golden}/intro_mount.txt N.TXT=${programs_golden}/empty.txt
  CHECK "${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/check_programs.py"
  TIMEOUT 90)

# MEM without upper, extended and expanded memory prints only the conventional line.
tarvik_e2e(shell_programs_mem_plain CONF "[cpu]" "cycles=20000" "[dos]" "umb=false" "xms=false" "ems=false"
  ARGS -c "mount c @C@" -c "c:" -c "mem > m.txt" -c exit
  EXPECT M.TXT=${programs_golden}/mem_plain.txt
  TIMEOUT 60)

# CONFIG's files stay in the working directory: every other place is refused.
tarvik_e2e(shell_programs_confined CONF "[cpu]" "cycles=20000"
  FILES ${programs_batch}/confine.bat
  ARGS -c "mount c @C@" -c "c:" -c "call confine.bat @C@ @C@/../work" -c exit
  CHECK "${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/check_confined.py"
  TIMEOUT 60)

# The written configuration and language files load back and are written again unchanged.
tarvik_e2e(shell_programs_round_trip CONF "[cpu]" "cycles=20000"
  ARGS -c "config -writeconf c1.conf" -c "config -writelang l1.txt" -c exit
  CHECK "${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/check_round_trip.py $<TARGET_FILE:tarvik>"
  TIMEOUT 90)
