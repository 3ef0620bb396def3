# The driver clients as DOS programs under the real binary at memsize=16: 3824 free 4 KB pages
# (15296 KB, 956 EMS pages).
set(check_records "${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/check_records.py RESULT.BIN 3")
tarvik_e2e(xms_client PROGRAM ${TARVIK_GUEST_DIR}/XMSCLNT.COM CONF "[tarvik]" "memsize=16"
  CHECK "${check_records} 0.al=0x80 2.ax=0x300 2.bx=0x301 2.dx=0 3.ax=15296 3.dx=15296 5.dx=5 5.bl=48 10.bl=0xAA 12.bl=0xAB 13.bl=0xAB 15.ax=1 17.bl=0xA7 18.bl=0xA4 19.bl=0xA7 20.dx=1 22.ax=15296 22.dx=15296 23.bl=0x80 24.bl=0x90 25.ax=1 26.ax=0"
  TIMEOUT 60)
tarvik_e2e(ems_client PROGRAM ${TARVIK_GUEST_DIR}/EMSCLNT.COM CONF "[tarvik]" "memsize=16"
  CHECK "${check_records} 0.dx=0xC080 1.bx=4 2.bx=0xE000 3.dx=1024 3.bx=956 4.al=0x40 5.ah=0x89 6.ah=0 7.bx=0xAAAA 8.bx=0x2222 11.ah=0x8D 12.ah=0x83 13.ah=0x8B 14.al=16 15.dx=1 16.ah=0x92 17.ah=0x97 18.ah=0x96 19.ah=0xA2 21.bx!=0x5A5A 22.ah=0 23.ah=0xA0 24.ax=1 25.bx=1 26.bx=4 27.al=20 28.bx=200 29.bx=4 30.ah=0x84 31.ah=0x83"
  TIMEOUT 60)
