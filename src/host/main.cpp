// Program entry. Exit codes: 0 after a normal end, a window close or the shutdown key; 1
// after a fatal error or an unexpected exception.
#include "frame/sections.h"
#include "host/entry.h"

extern char** environ;

int main(int argc, char* argv[])
{
	return TARVIK_Main(argc, argv, environ, TARVIK_RegisterAllSections);
}
