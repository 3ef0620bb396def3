// The command line of the tool cpu_testbed, usable in-process by tests:
//   cpu_testbed [--core normal|simple|full|dynamic] [--memsize MB] [--load FILE@PHYSADDR]...
//               [--entry SEG:OFF | --state FILE] [--budget N] [--slice N] [--step]
//               [--out LOG] [--in SCRIPT] [--dump FILE]
// Returns the exit code (TestbedExit); messages go to standard error.
#pragma once

int TESTBED_Main(int argc, char** argv);
