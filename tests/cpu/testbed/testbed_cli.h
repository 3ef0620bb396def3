// The command line of the tool cpu_testbed, usable in-process by tests:
//   cpu_testbed [--core normal|simple|full|dynamic] [--memsize MB] [--load FILE@PHYSADDR]...
//               [--entry SEG:OFF | --state FILE] [--budget N] [--slice N] [--step]
//               [--out LOG] [--in SCRIPT] [--dump FILE] [--dump-pages] [--video-windows]
// --dump-pages adds the memory digest (TESTBED_DumpPages) to each state in the dump;
// --video-windows maps A0000h-BFFFFh as video windows (TESTBED_MapVideoWindows).
// Returns the exit code (TestbedExit); messages go to standard error.
#pragma once

int TESTBED_Main(int argc, char** argv);
