# The built-in file and control commands on fixed files (stamped_run.sh makes them with
# one time in DATA, mounted as C:; results land in OUT, mounted as D:). Listings whose entry
# order is the host's are compared as sorted lines.
set(cmds_dir ${CMAKE_CURRENT_SOURCE_DIR}/cmds)
set(cmds_golden ${CMAKE_CURRENT_SOURCE_DIR}/golden/cmds)
tarvik_e2e(shell_builtin_commands CONF "[cpu]" "cycles=20000"
  BINARY ${cmds_dir}/stamped_run.sh
  FILES ${cmds_dir}/run.bat=out/RUN.BAT ${cmds_dir}/keys.bin=out/KEYS.BIN
  ARGS -c "mount c @C@/data" -c "mount d @C@/out" -c "c:" -c "call d:\\run.bat" -c exit
  EXPECT
    out/CD.TXT=${cmds_golden}/cd.txt out/CHOICE.TXT=${cmds_golden}/choice.txt
    out/COPYONE.TXT=${cmds_golden}/copyone.txt out/DIR1.TXT=${cmds_golden}/dir1.txt
    out/DIRCMD.TXT=${cmds_golden}/dircmd.txt out/DIRSUB.TXT=${cmds_golden}/dirsub.txt
    out/DIRSW.TXT=${cmds_golden}/dirsw.txt out/DIRW.TXT=${cmds_golden}/dirw.txt
    out/DIRX.TXT=${cmds_golden}/dirx.txt out/HELP.TXT=${cmds_golden}/help.txt
    out/IFERR.TXT=${cmds_golden}/iferr.txt out/PATH.TXT=${cmds_golden}/path.txt
    out/SELF.TXT=${cmds_golden}/self.txt out/SET.TXT=${cmds_golden}/set.txt
    out/TYPE.TXT=${cmds_golden}/type.txt out/VER.TXT=${cmds_golden}/ver.txt
    out/NEW/C.DAT=${cmds_golden}/zeros1234.bin data/A.TXT=${cmds_golden}/hello.txt
    out/EDIT.TXT=${cmds_golden}/edit.txt out/SUBST.TXT=${cmds_golden}/subst.txt
  CHECK "${Python3_EXECUTABLE} ${cmds_dir}/check_sorted.py out/DIRSET.TXT=${cmds_golden}/dirset.txt out/DIRAD.TXT=${cmds_golden}/dirad.txt out/COPYSET.TXT=${cmds_golden}/copyset.txt out/ALL.TXT=${cmds_golden}/all.txt && cmp out/BIG.BIN data/set/big.bin && test $(grep -c '^F[0-9]*  *DAT  *0 05-03-2024 14:07$' out/DIRMANY.TXT) -eq 5000 && grep -qx ' 5000 File(s)                 0 Bytes.' out/DIRMANY.TXT && test $(grep -c '^Press any key to continue.$' out/DIRP.TXT) -eq 227"
  TIMEOUT 90)
set_tests_properties(e2e_shell_builtin_commands PROPERTIES ENVIRONMENT "SHELL_CMDS_BINARY=$<TARGET_FILE:tarvik>")

# The same commands on a FAT image: COPY of a file and into a directory, MD, DEL, and a
# COPY that does not fit, which prints the failure and leaves no partial file; mtools and
# fsck.fat judge the image afterwards.
tarvik_e2e(shell_builtin_commands_fat CONF "[cpu]" "cycles=20000"
  BINARY ${cmds_dir}/fat_run.sh
  FILES ${cmds_dir}/fat.bat=FAT.BAT
  ARGS -c "mount c @C@" -c "c:" -c "imgmount e c:\\f.img -t floppy" -c "call fat.bat" -c exit
  EXPECT FAIL.TXT=${cmds_golden}/fat_fail.txt
  CHECK "fsck.fat -n f.img && mtype -i f.img ::/A.TXT | cmp - a.txt && mtype -i f.img ::/DIR/MID.BIN | cmp - mid.bin && ! mdir -i f.img ::/BIG.BIN && ! mdir -i f.img ::/B.TXT"
  TIMEOUT 90)
set_tests_properties(e2e_shell_builtin_commands_fat PROPERTIES ENVIRONMENT "SHELL_CMDS_BINARY=$<TARGET_FILE:tarvik>")

# Devices in every directory, with any extension, on a host drive (C:) and a FAT image (E:):
# writes, a COPY onto SUB\NUL and SUB\CON.DAT create no files, IF EXIST DIR\NUL holds exactly
# for a directory that exists.
tarvik_e2e(shell_devices_in_directories CONF "[cpu]" "cycles=20000"
  BINARY ${cmds_dir}/fat_run.sh
  FILES ${cmds_dir}/devices.bat=DEVICES.BAT
  ARGS -c "mount c @C@" -c "c:" -c "imgmount e c:\\f.img -t floppy" -c "call devices.bat host.txt"
       -c "e:" -c "call c:\\devices.bat image.txt" -c exit
  EXPECT HOST.TXT=${cmds_golden}/devices.txt IMAGE.TXT=${cmds_golden}/devices.txt
  CHECK "test -d SUB && test -z \"$(ls SUB)\" && fsck.fat -n f.img && test -z \"$(mdir -b -i f.img ::/SUB)\""
  TIMEOUT 60)
set_tests_properties(e2e_shell_devices_in_directories PROPERTIES ENVIRONMENT "SHELL_CMDS_BINARY=$<TARGET_FILE:tarvik>")
