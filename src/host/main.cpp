// Program entry. Until the machine is assembled, only the version query works.
#include <cstdio>
#include <cstring>

int main(int argc, char* argv[])
{
	for (int i = 1; i < argc; ++i) {
		if (!strcmp(argv[i], "-version") || !strcmp(argv[i], "--version")) {
			printf("0.65\n");
			return 0;
		}
	}
	fprintf(stderr, "tarvik: the emulated machine is not built yet\n");
	return 1;
}
