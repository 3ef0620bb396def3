// The tool cpu_testbed: runs guest code on the CPU without the rest of the machine.
#include "cpu/testbed/testbed_cli.h"

int main(int argc, char** argv) {
	return TESTBED_Main(argc, argv);
}
