#!/usr/bin/env bash
# The host CPU share of an idle machine: the real binary, headless, for 5 s each at the shell
# prompt, in a guest waiting in INT 16h AH=00h, in a guest HLT loop and in a guest that waits
# 1 s at a time through INT 15h AH=86h, at cycles=3000 and cycles=max. Prints one line per case: the share of one core the process used.
# usage: bench/loop/idle_share.sh [path/to/tarvik] [seconds]
set -euo pipefail
binary=$(realpath "${1:-build/tarvik}")
seconds=${2:-5}
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
mkdir -p "$root/c" "$root/home"

# The guests: a key wait and a halt loop (interrupts on), as .COM programs.
printf 'org 100h\nmov ah, 0\nint 16h\nmov ax, 4C00h\nint 21h\n' > "$root/keywait.asm"
printf 'org 100h\nsti\nidle:\nhlt\njmp idle\n' > "$root/hltloop.asm"
printf 'org 100h\nagain:\nmov ah, 86h\nmov cx, 0Fh\nmov dx, 4240h\nint 15h\njmp again\n' > "$root/delay.asm"
nasm -f bin -o "$root/c/KEYWAIT.COM" "$root/keywait.asm"
nasm -f bin -o "$root/c/HLTLOOP.COM" "$root/hltloop.asm"
nasm -f bin -o "$root/c/DELAY.COM" "$root/delay.asm"

# Host CPU seconds (user + system) of a process from /proc, in clock ticks.
cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }

run_case() {  # name, cycles, autoexec line (empty: the prompt)
	local name=$1 cycles=$2 command=$3
	cat > "$root/run.conf" <<CONF
[sdl]
waitonerror=false
priority=normal
output=surface
[cpu]
cycles=$cycles
[autoexec]
mount c $root/c
c:
$command
CONF
	(cd "$root" && HOME="$root/home" SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy \
		exec "$binary" -noconsole -conf "$root/run.conf" > /dev/null 2>&1) &
	local pid=$!
	sleep 1  # past the start-up
	local start end hz
	start=$(cpu_ticks $pid)
	sleep "$seconds"
	end=$(cpu_ticks $pid)
	kill $pid 2>/dev/null || true
	wait $pid 2>/dev/null || true
	hz=$(getconf CLK_TCK)
	printf '%-24s cycles=%-5s %5.1f%% of a core\n' "$name" "$cycles" \
		"$(echo "($end - $start) * 100 / $hz / $seconds" | bc -l)"
}

for cycles in 3000 max; do
	run_case "shell prompt" $cycles ""
	run_case "INT 16h AH=00h wait" $cycles "KEYWAIT.COM"
	run_case "HLT loop" $cycles "HLTLOOP.COM"
	run_case "INT 15h AH=86h waits" $cycles "DELAY.COM"
done
