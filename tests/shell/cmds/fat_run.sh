#!/bin/sh
# Starts the emulator for the file commands on a FAT floppy image: the run's drive C: gets
# F.IMG (made by mkfs.fat, A.TXT put in by mcopy) and the files to copy onto it, BIG.BIN
# too large for what is left. The emulator binary comes from SHELL_CMDS_BINARY.
set -e
c=../c
mkfs.fat -C "$c/f.img" 1440 > /dev/null
printf 'hello\r\n' > "$c/a.txt"
mcopy -i "$c/f.img" "$c/a.txt" ::A.TXT
head -c 30000 /dev/zero | tr '\0' 'm' > "$c/mid.bin"
head -c 1450000 /dev/zero | tr '\0' 'b' > "$c/big.bin"
exec "$SHELL_CMDS_BINARY" "$@"
