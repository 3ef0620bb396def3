# End-to-end runs of the real binary through the shell: "@C@" stands for the run's drive C:.
set(shell_golden ${CMAKE_CURRENT_SOURCE_DIR}/golden)
set(shell_conf CONF "[cpu]" "cycles=fixed 20000")

# A program named as the first argument, with -exit: the AUTOEXEC.BAT builder mounts its
# directory, changes to C: and runs it.
tarvik_e2e(shell_first_argument ${shell_conf}
  PROGRAM ${TARVIK_GUEST_DIR}/HELLO.COM
  EXPECT HELLO.TXT=${shell_golden}/hello.txt
  TIMEOUT 60)

# The same through -c commands, and output redirection into a new file.
tarvik_e2e(shell_c_commands ${shell_conf}
  FILES ${TARVIK_GUEST_DIR}/HELLO.COM
  ARGS -c "mount c @C@" -c "c:" -c "hello" -c "echo hi > hi.txt" -c exit
  EXPECT HELLO.TXT=${shell_golden}/hello.txt HI.TXT=${shell_golden}/hi.txt
  TIMEOUT 60)
