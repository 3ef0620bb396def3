# End-to-end runs of the real binary through the shell: "@C@" stands for the run's drive C:.
set(shell_golden ${CMAKE_CURRENT_SOURCE_DIR}/golden)
set(shell_conf CONF "[cpu]" "cycles=20000")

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

# Batch files: parameters and % forms, CR LF lines and a last line without LF, labels found
# by GOTO (also indented), SHIFT, CALL nesting, ECHO OFF restored after the batch, a
# recursive CALL that runs out of handles, and a batch started without CALL ending its caller.
set(batch_dir ${CMAKE_CURRENT_SOURCE_DIR}/batch)
tarvik_e2e(shell_batch ${shell_conf}
  FILES ${batch_dir}/t.bat ${batch_dir}/sub.bat ${batch_dir}/self.bat ${batch_dir}/a.bat ${batch_dir}/b.bat
  ARGS -c "mount c @C@" -c "c:" -c "call t.bat one two" -c "echo > state.txt" -c "call self.bat" -c "a.bat"
  EXPECT OUT.TXT=${shell_golden}/batch_out.txt STATE.TXT=${shell_golden}/echo_on.txt
  TIMEOUT 60)

# Redirection: creating, truncating and appending, no blank before ">", a quoted ">", the
# console as a file, standard input from a file into a program, pipes, attributes of the
# created files, and a redirected COMMAND /C whose batch redirects a line of its own.
tarvik_e2e(shell_redirection ${shell_conf}
  FILES ${TARVIK_GUEST_DIR}/CAT.COM ${TARVIK_GUEST_DIR}/ATTR.COM ${batch_dir}/r.bat ${batch_dir}/t2.bat
        ${batch_dir}/in.txt ${batch_dir}/trunc.txt
  ARGS -c "mount c @C@" -c "c:" -c "call r.bat" -c exit
  EXPECT APP.TXT=${shell_golden}/append.txt TRUNC.TXT=${shell_golden}/hi.txt IN2.TXT=${shell_golden}/in.txt
         LOG.TXT=${shell_golden}/two.txt OTHER.TXT=${shell_golden}/one.txt
  CHECK "grep -q 'SHELL:Multiple command on 1 line not supported' ../work/stdout.txt && test ! -e b && test ! -e B && grep -qE '^[0-9A-F]{3}[014589CD]$' ATTR.TXT"
  TIMEOUT 60)

# Program search and start: COMMAND at the end of redirected input, CONFIG found on Z:, its
# stub file, command tails and FCBs, COMMAND /C without banner, .COM before .BAT in the
# current directory, and PATH set in a batch file.
tarvik_e2e(shell_programs ${shell_conf}
  FILES ${batch_dir}/misc.bat ${batch_dir}/foo.bat ${batch_dir}/empty.txt ${TARVIK_GUEST_DIR}/CAT.COM
        ${TARVIK_GUEST_DIR}/ARGS.COM ${TARVIK_GUEST_DIR}/EXECCMD.COM ${TARVIK_GUEST_DIR}/HELLO.COM=FOO.COM ${TARVIK_GUEST_DIR}/ARGS.COM=DOS/BAR.COM
  ARGS -c "mount c @C@" -c "c:" -c "call misc.bat" -c exit
  EXPECT NOB.TXT=${shell_golden}/x.txt
  CHECK "${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/check_misc.py && test -e NESTED.TXT && grep -q 'Config tool:' CFG.TXT"
  TIMEOUT 60)

# "%" in a host path and in a -c command runs literally.
tarvik_e2e(shell_percent ${shell_conf}
  FILES ${shell_golden}/x.txt=100%dir/X.TXT
  ARGS -c "mount d @C@/100%dir" -c "d:" -c "echo 50% > pct.txt" -c "c:" -c exit
  EXPECT 100%dir/PCT.TXT=${shell_golden}/pct.txt
  TIMEOUT 60)

# MOUNT as a program sees it (AH=36h): a floppy-type drive has one 512-byte sector per
# cluster and 2847 free clusters; -freesize 250 gives 4031 free clusters.
tarvik_e2e(shell_mount ${shell_conf}
  FILES ${TARVIK_GUEST_DIR}/DRVINFO.COM
  ARGS -c "mount c @C@" -c "mount a @C@ -t floppy" -c "mount d @C@ -freesize 250" -c "c:"
       -c "drvinfo a > floppy.txt" -c "drvinfo d > free.txt" -c exit
  EXPECT FLOPPY.TXT=${shell_golden}/floppy.txt FREE.TXT=${shell_golden}/freesize.txt
  TIMEOUT 60)

# A program leaves the shell's input on an empty file: at its prompt the shell takes the
# keyboard back and reads the "exit" the program typed (no -exit: a spinning shell times out).
tarvik_guest(STDINEOF ${CMAKE_CURRENT_SOURCE_DIR}/guest/stdin_eof.asm)
tarvik_e2e(shell_input_end_at_prompt ${shell_conf}
  FILES ${TARVIK_GUEST_DIR}/STDINEOF.COM
  ARGS -c "mount c @C@" -c "c:" -c "stdineof"
  TIMEOUT 30)
