# The driver clients as DOS programs under the real binary at memsize=16: 3820 free 4 KB pages
# once the VCPI tables have their 16 KB (15280 KB, 955 EMS pages).
set(check_records "${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/check_records.py RESULT.BIN 3")
tarvik_e2e(xms_client PROGRAM ${TARVIK_GUEST_DIR}/XMSCLNT.COM CONF "[tarvik]" "memsize=16"
  CHECK "${check_records} 0.al=0x80 2.ax=0x300 2.bx=0x301 2.dx=0 3.ax=15280 3.dx=15280 5.dx=5 5.bl=48 10.bl=0xAA 12.bl=0xAB 13.bl=0xAB 15.ax=1 17.bl=0xA7 18.bl=0xA4 19.bl=0xA7 20.dx=1 22.ax=15280 22.dx=15280 23.bl=0x80 24.bl=0x90 25.ax=1 26.ax=0"
  TIMEOUT 60)
tarvik_e2e(ems_client PROGRAM ${TARVIK_GUEST_DIR}/EMSCLNT.COM CONF "[tarvik]" "memsize=16"
  CHECK "${check_records} 0.dx=0xC080 1.bx=4 2.bx=0xE000 3.dx=1024 3.bx=955 4.al=0x40 5.ah=0x89 6.ah=0 7.bx=0xAAAA 8.bx=0x2222 11.ah=0x8D 12.ah=0x83 13.ah=0x8B 14.al=16 15.dx=1 16.ah=0x92 17.ah=0x97 18.ah=0x96 19.ah=0xA2 21.bx!=0x5A5A 22.ah=0 23.ah=0xA0 24.ax=1 25.bx=2 26.bx=4 27.al=20 28.bx=200 29.bx=4 30.ah=0x84 31.ah=0x83"
  TIMEOUT 60)
# The VCPI client at memsize=32 with the low 16 MB held by an XMS block: the round trip
# through its own tables, then the monitor's services in virtual-8086 mode; on each core.
set(vcpi_checks "0.ah=0x84 1.ah=0 1.bx=0x100 2.ah=0 2.bx=0x400 2.dx=0x11 3.ax=0x67 3.bx=16 3.dx=1 4.ax=0x1F50 4.bx!=0 4.dx=1 5.al=2 5.bx=1 5.dx=1 6.ah=0 6.bx=0x100 7.ax=0xFFFF 7.bx=0xFFFF 7.dx=1 8.ax=0xFFFF 8.bx=0xFFFF 8.dx=1 9.ax=0xFFFF 9.bx=0xFFFF 9.dx=1 10.ax=1 10.bx=0x5A5A 11.ah=0x8A 11.dx=1 12.ax=1 13.ah=0x8A 14.ah=0 14.bx=0x0005 14.dx=0x8A05 15.ah=0x8B 15.bx=0x8B06 16.bx=8 16.dx=0x70 17.ax=0")
foreach(core normal simple full)
  tarvik_e2e(vcpi_client_${core} PROGRAM ${TARVIK_GUEST_DIR}/VCPICLNT.COM
    CONF "[tarvik]" "memsize=32" "[cpu]" "core=${core}"
    CHECK "${check_records} ${vcpi_checks}"
    TIMEOUT 60)
endforeach()
# The driver re-created while DOS runs in virtual-8086 mode under the tables: the shell goes
# back to real mode and the EMS client finds the first start's free pages.
tarvik_e2e(vcpi_recreated FILES ${TARVIK_GUEST_DIR}/VCPICLNT.COM ${TARVIK_GUEST_DIR}/EMSCLNT.COM
  CONF "[tarvik]" "memsize=16"
  ARGS -c "mount c @C@" -c "c:" -c "vcpiclnt" -c "config -set dos ems=true" -c "config -set dos xms=true"
       -c "config -set dos ems=true" -c "emsclnt" -c exit
  CHECK "grep -q 'V86 monitor: opcode 0f' ../work/stdout.txt && ${check_records} 3.dx=1024 3.bx=955 6.ah=0 7.bx=0xAAAA 15.dx=1 22.ah=0"
  TIMEOUT 60)
# Re-creation of both drivers by CONFIG while a program holds handles, 132 times: the free
# counts come back to those of the first start, compared inside the run.
tarvik_guest(RECREATE ${CMAKE_CURRENT_SOURCE_DIR}/guest/recreate.asm)
tarvik_e2e(driver_recreation PROGRAM ${TARVIK_GUEST_DIR}/RECREATE.COM CONF "[tarvik]" "memsize=16"
  CHECK "${check_records} 12.ax=1 12.bx=1 12.dx=0"
  TIMEOUT 60)
# INT 13h keeps every register but AX and the flags, on a floppy and a hard-disk image; a
# boot sector that moves BX itself between three reads loads its file whole.
tarvik_guest(DISKREGS ${CMAKE_CURRENT_SOURCE_DIR}/guest/disk_regs.asm)
tarvik_guest(BOOT_LOAD ${CMAKE_CURRENT_SOURCE_DIR}/guest/boot_load.asm EXT BIN)
add_test(NAME e2e_bios_disk_registers
         COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/disk_e2e.py $<TARGET_FILE:tarvik>
                 ${TARVIK_GUEST_DIR}/DISKREGS.COM ${TARVIK_GUEST_DIR}/BOOT_LOAD.BIN)
set_tests_properties(e2e_bios_disk_registers PROPERTIES LABELS e2e TIMEOUT 120)
