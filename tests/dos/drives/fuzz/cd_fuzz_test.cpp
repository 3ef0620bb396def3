// Fixed-seed corpus runs of the CD fuzz targets: seeds that reach every branch, each mutated
// by byte flips, insertions and cuts. Meant for the sanitizer build; passing means nothing
// crashed or read out of bounds.
#include <random>
#include <string>
#include <vector>

#include "cd_fuzz_targets.h"
#include "dos/dos_fixture.h"

namespace {

std::vector<std::string> CueSeeds()
{
	return {
		"REM\nFILE \"a b.bin\" BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\nTRACK 02 AUDIO\n"
		"INDEX 00 03:00:00\nINDEX 01 03:02:00\nTRACK 03 MODE1/2352\nPREGAP 00:02:00\nINDEX 01 06:30:00\n",
		"CATALOG 1234567890123\nFILE x.bin BINARY\nTRACK 1 MODE2/2336\nINDEX 1 0:0:0\n"
		"FILE yy.bin BINARY\nTRACK 2 MODE1/2048\nINDEX 0 0:0:1\nINDEX 1 0:2:0\n",
		"FILE \"C:\\..\\z.bin\" BINARY\nTRACK 01 MODE2/2352\nINDEX 01 99:59:74\n",
	};
}

std::string Mutate(std::string input, std::mt19937& rng)
{
	const int edits = 1 + int(rng() % 3);
	for (int i = 0; i < edits && !input.empty(); ++i) {
		const size_t at = rng() % input.size();
		switch (rng() % 4) {
		case 0: input[at] = char(rng()); break;
		case 1: input.insert(at, 1, "0123456789: \n\"\\/.;"[rng() % 18]); break;
		case 2: input.erase(at, 1 + rng() % 8); break;
		default: input.insert(at, input.substr(rng() % input.size(), rng() % 40)); break;
		}
	}
	return input;
}

template <typename Target>
void RunCorpus(const std::vector<std::string>& seeds, unsigned runs, unsigned seed, Target target)
{
	std::mt19937 rng(seed);
	for (const std::string& input : seeds) target(reinterpret_cast<const uint8_t*>(input.data()), input.size());
	for (unsigned i = 0; i < runs; ++i) {
		const std::string input = Mutate(seeds[i % seeds.size()], rng);
		target(reinterpret_cast<const uint8_t*>(input.data()), input.size());
	}
}

// A directory sector: records of every length, names with versions, and damage.
std::string Directory()
{
	std::string sector;
	auto record = [&](const std::string& name, uint8_t extra) {
		std::string r(33 + name.size() + (name.size() % 2 == 0) + extra, '\0');
		r[0] = char(r.size());
		r[2] = 19;
		r[10] = char(0x10);
		r[25] = name == "SUB" ? 2 : 0;
		r[32] = char(name.size());
		r.replace(33, name.size(), name);
		sector += r;
	};
	record(std::string(1, '\0'), 0);
	record(std::string(1, '\1'), 0);
	record("README.TXT;1", 0);
	record("SUB", 120); // system-use data
	record("NOEXT.;1", 0);
	record("A LONG NAME THAT IS NOT DOS.TXT;1", 0);
	sector.resize(2048, '\0');
	return sector;
}

TEST(CdFuzzTest, CueSheetCorpus)
{
	RunCorpus(CueSeeds(), 3000, 1, FUZZ_CueSheet);
	EXPECT_GT(FUZZ_CueAccepted, 50u);
}

TEST(CdFuzzTest, DirRecordCorpus) { RunCorpus({Directory()}, 300, 2, FUZZ_DirRecord); }

class CdFindFuzzTest : public MscdexKernelTest {};

TEST_F(CdFindFuzzTest, FindDirEntryCorpus)
{
	// Two directory sectors, then paths that reach them.
	std::string disc = Directory() + Directory();
	disc[0] = 8; // a 4096-byte root
	disc[1] = 0;
	RunCorpus({disc + "README.TXT", disc + "SUB\\NOEXT", disc + "SUB\\SUB\\A LONG NAME"}, 400, 3, FUZZ_FindDirEntry);
}

} // namespace
