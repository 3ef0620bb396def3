// opl_render: plays a script of port writes through the OPL module and writes what the
// "FM" channel received as raw signed 16-bit stereo (for sox).
//
//   opl_render --mode opl2|dualopl2|opl3 --rate HZ --script FILE --out FILE.raw
//              [--capture-dir DIR] [--prefix NAME]
//
// Script lines: "w PORT VALUE" (hex), "r PORT" (hex), "wait MS", "capture" (the capture
// hot key), "#" comments.
#include "capture/capture.h"
#include "sound/opl.h"
#include "sound/opl_harness.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace {

int Usage()
{
	fprintf(stderr, "usage: opl_render --mode opl2|dualopl2|opl3 --rate HZ --script FILE "
	                "--out FILE [--capture-dir DIR] [--prefix NAME]\n");
	return 2;
}

std::string prefix = "tarvik";

} // namespace

int main(int argc, char** argv)
{
	CAPTURE_NameSource = [] { return prefix; };
	std::string mode_name = "opl2", script, out;
	int rate = 22050;
	for (int i = 1; i + 1 < argc; i += 2) {
		const std::string key = argv[i];
		if (key == "--mode") mode_name = argv[i + 1];
		else if (key == "--rate") rate = atoi(argv[i + 1]);
		else if (key == "--script") script = argv[i + 1];
		else if (key == "--out") out = argv[i + 1];
		else if (key == "--capture-dir") CAPTURE_SetDirectory(argv[i + 1]);
		else if (key == "--prefix") prefix = argv[i + 1];
		else return Usage();
	}
	if (argc % 2 == 0 || script.empty() || out.empty())
		return Usage();
	const int mode = mode_name == "opl2" ? OPL_MODE_OPL2
	               : mode_name == "dualopl2" ? OPL_MODE_DUALOPL2
	               : mode_name == "opl3" ? OPL_MODE_OPL3 : 0;
	if (!mode)
		return Usage();
	std::ifstream in(script);
	if (!in) {
		fprintf(stderr, "opl_render: cannot read %s\n", script.c_str());
		return 2;
	}
	OplHarness harness(mode, rate);
	std::string line, error;
	for (int number = 1; std::getline(in, line); ++number)
		if (!harness.RunLine(line, error)) {
			fprintf(stderr, "%s:%d: %s\n", script.c_str(), number, error.c_str());
			return 2;
		}
	// A capture still running is closed as the hot key would.
	if (OPL_State().capture.file)
		harness.RunLine("capture", error);
	FILE* file = fopen(out.c_str(), "wb");
	if (!file)
		return 1;
	const size_t n = harness.frames.size();
	const bool ok = fwrite(harness.frames.data(), sizeof(int16_t), n, file) == n;
	return fclose(file) == 0 && ok ? 0 : 1;
}
