#!/bin/sh
# Starts the emulator for the built-in command runs on fixed input: the run's drive C: gets a
# DATA directory of files with known sizes and one fixed time, and an OUT directory for the
# results; DATA\MANY holds 5,000 empty files. The emulator binary comes from SHELL_CMDS_BINARY.
set -e
export TZ=UTC
c=../c
mkdir -p "$c/data/sub" "$c/data/set" "$c/out"
printf 'hello\r\n' > "$c/data/a.txt"
printf 'hello\r\n' > "$c/data/a2.txt"
printf 'xb' > "$c/data/k.key"
printf 'raw\032bytes\r\n' > "$c/data/raw.txt"
printf 'hello\r\n' > "$c/data/set/a.txt"
head -c 1234 /dev/zero > "$c/data/set/b.dat"
head -c 1233326 /dev/zero > "$c/data/set/big.bin"
mkdir -p "$c/data/many"
(cd "$c/data/many" && seq -f 'f%04g.dat' 1 5000 | xargs touch)
find "$c/data" -exec touch -d '2024-03-05 14:07' {} +
exec "$SHELL_CMDS_BINARY" "$@"
