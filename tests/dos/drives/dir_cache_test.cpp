// Short names, labels, listings and path expansion of the directory cache.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>

#include "dos/drives/dir_cache.h"
#include "dos/drives/host_root.h"
#include "dos/drives/drive_test_util.h"

namespace {

// The short names a directory of these host names gets, in host-name order.
std::vector<std::string> ShortNames(std::vector<std::string> names)
{
	// Numbers are handed out in the order of the Add calls, so sorting first fixes which name gets
	// which number. LONGFILENAME.DOC sorts before LONGFILENAME.TXT and takes ~1, leaving ~2 for
	// the other.
	std::sort(names.begin(), names.end());
	DirCacheEntry directory;
	std::vector<std::string> result;
	for (const std::string& name : names) result.push_back(directory.Add(name, false)->short_name);
	return result;
}

struct ShortCase {
	std::vector<std::string> names; // any order
	// Byte order puts capitals before small letters: README.TXT comes before readme.txt, so it
	// keeps its plain name and the small-letter twin becomes README~1.TXT.
	std::vector<std::string> expected; // for the names in byte order
};

TEST(DirCacheShortNames, Table)
{
	const std::vector<ShortCase> cases = {
	    {{"Long File Name.text"}, {"LONGFI~1.TEX"}},
	    {{"readme.txt", "README.TXT"}, {"README.TXT", "README~1.TXT"}},
	    {{".profile"}, {"PROFIL~1"}},
	    {{"a b"}, {"AB~1"}},
	    {{"My Document.doc"}, {"MYDOCU~1.DOC"}},
	    {{"Program Files"}, {"PROGRA~1"}},
	    {{"archive.tar.gzip"}, {"ARCHIV~1.GZI"}},
	    {{"FOO."}, {"FOO"}},
	    {{"a.b.x"}, {"A.B.X"}},
	    {{"LONGFILENAME.TXT", "LONGFILENAME.DOC"}, {"LONGFI~1.DOC", "LONGFI~2.TXT"}},
	    // A literal tilde name already there pushes the generated one on.
	    {{"Long File.txt", "LONGFI~1.TXT"}, {"LONGFI~1.TXT", "LONGFI~2.TXT"}},
	    // Bytes DOS cannot show are mapped and always give a tilde name.
	    {{"a\\b", "x:y", "c*d?e"}, {"A_B~1", "C_D_E~1", "X_Y~1"}},
	    {{"tab\there.txt"}, {"TAB_HE~1.TXT"}},
	};
	for (const ShortCase& c : cases) {
		SCOPED_TRACE(c.names.front());
		EXPECT_EQ(ShortNames(c.names), c.expected);
	}
}

TEST(DirCacheShortNames, TenthOfOneStemShrinks)
{
	// The ten names differ at the thirteenth character, far beyond the part a short name keeps, so
	// they all compete for one stem. Result i carries the number i + 1.
	std::vector<std::string> names;
	for (int i = 0; i < 10; ++i) names.push_back("longfilename" + std::string(1, char('a' + i)) + ".txt");
	const std::vector<std::string> result = ShortNames(names);
	EXPECT_EQ(result[0], "LONGFI~1.TXT");
	EXPECT_EQ(result[8], "LONGFI~9.TXT");
	// A two-digit number needs one more place within the eight characters, so the stem drops from
	// LONGFI to LONGF.
	EXPECT_EQ(result[9], "LONGF~10.TXT");
}

TEST(DirCacheLabel, Table)
{
	// A label is put in capitals and shaped like an 8.3 name. The twelve letters of "mydiskvolume"
	// split after the eighth, and the rest is cut to three: MYDISKVO.LUM. A final dot with nothing
	// behind it is dropped.
	const std::pair<const char*, const char*> cases[] = {
	    {"games", "GAMES"}, {"mydiskvolume", "MYDISKVO.LUM"}, {"a.bcdef", "A.BCD"}, {"C_DRIVE", "C_DRIVE"},
	    {"", ""}, {"name.", "NAME"},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.first);
		EXPECT_EQ(DirCache::MakeLabel(c.first), c.second);
	}
}

TEST(DirCacheLabel, FixedLabelSurvivesFlushAndLaterCalls)
{
	DirCache cache;
	// With false the label is fixed: neither the flush nor the later call with true may replace
	// it. Labels given with true replace each other, as the second cache shows.
	cache.AssignLabel("x", false);
	cache.Flush();
	cache.AssignLabel("other", true);
	EXPECT_EQ(cache.Label(), "X");
	DirCache open;
	open.AssignLabel("c_drive", true);
	open.AssignLabel("games", true);
	EXPECT_EQ(open.Label(), "GAMES");
}

// Reads a whole listing through one find record. A directory that cannot be searched gives an
// empty list, and each successful call uses up a record number, which matters to tests that check
// those numbers.
std::vector<std::string> Listing(DirCache& cache, const std::string& directory)
{
	std::vector<std::string> names;
	uint16_t record = 0;
	if (!cache.BeginFind(directory, record)) return names;
	DirCacheFound found;
	while (cache.NextFind(record, found)) names.push_back(found.short_name);
	return names;
}

// Random long names mixed with literal tilde names, created in two orders: every listing
// has unique short names and both orders list the same.
TEST(DirCacheProperty, UniqueAndIndependentOfCreationOrder)
{
	// A fixed seed makes every run try the same names, so a failure can be repeated.
	std::mt19937 random(1234);
	const std::string alphabet = "abcdefgh ABC.~12";
	for (int round = 0; round < 20; ++round) {
		std::set<std::string> names;
		// The set drops duplicates, so the loop counts distinct names and goes on until there are
		// 60.
		while (names.size() < 60) {
			std::string name;
			const int length = 1 + int(random() % 14);
			for (int i = 0; i < length; ++i) name += alphabet[random() % alphabet.size()];
			// About a quarter of the draws become one of three literal tilde names, which collide
			// with each other and stand in the way of generated ones.
			if (random() % 4 == 0) name = "LONGFI~" + std::to_string(1 + random() % 3) + ".TXT";
			// These two always exist in a host directory and cannot be written as files.
			if (name == "." || name == "..") continue;
			names.insert(name);
		}
		std::vector<std::string> order(names.begin(), names.end());
		TempDir first, second;
		for (const std::string& name : order) WriteHostFile(first / name, "x");
		std::shuffle(order.begin(), order.end(), random);
		for (const std::string& name : order) WriteHostFile(second / name, "x");
		// The caches get plain pointers to the roots, so the roots are declared first and are
		// destroyed last.
		std::unique_ptr<HostRoot> root1(HostRoot::Open(first.path)), root2(HostRoot::Open(second.path));
		DirCache cache1(root1.get()), cache2(root2.get());
		const std::vector<std::string> list1 = Listing(cache1, ""), list2 = Listing(cache2, "");
		// Equal sizes show that no host file was lost; the set comparison below then shows that no
		// short name was given twice.
		ASSERT_EQ(list1.size(), names.size());
		EXPECT_EQ(std::set<std::string>(list1.begin(), list1.end()).size(), list1.size());
		EXPECT_EQ(list1, list2);
	}
}

TEST(DirCacheHost, ExpandsToLongNamesAndPassesUnknownNames)
{
	TempDir dir;
	mkdir((dir / "My Games").c_str(), 0777);
	WriteHostFile(dir / "My Games/Save Game.dat", "s");
	std::unique_ptr<HostRoot> root(HostRoot::Open(dir.path));
	DirCache cache(root.get());
	std::string host;
	ASSERT_TRUE(cache.HostPathOf("MYGAME~1\\SAVEGA~1.DAT", host));
	EXPECT_EQ(host, "My Games/Save Game.dat");
	// The known directory is still translated to its long name; just the last element, which has
	// no host file, passes through as typed.
	ASSERT_TRUE(cache.HostPathOf("MYGAME~1\\NEW.TXT", host));
	EXPECT_EQ(host, "My Games/NEW.TXT");
	ASSERT_TRUE(cache.HostPathOf("NOWHERE\\DEEP\\X.TXT", host));
	EXPECT_EQ(host, "NOWHERE/DEEP/X.TXT");
	// A DOS name can never reach the host as "..".
	EXPECT_FALSE(cache.HostPathOf("..\\X", host));
}

TEST(DirCacheHost, HostChangesShowAfterFlushAndCaseIsMatched)
{
	TempDir dir;
	WriteHostFile(dir / "one.txt", "1");
	std::unique_ptr<HostRoot> root(HostRoot::Open(dir.path));
	DirCache cache(root.get());
	EXPECT_EQ(Listing(cache, ""), std::vector<std::string>({"ONE.TXT"}));
	WriteHostFile(dir / "readme.txt", "r");
	// The listing comes from the cache, so the file just written stays out of it until Flush.
	EXPECT_EQ(Listing(cache, ""), std::vector<std::string>({"ONE.TXT"}));
	// Opening the new name by its DOS form finds the host file instead of a twin.
	std::string host;
	ASSERT_TRUE(cache.HostPathOf("README.TXT", host));
	EXPECT_EQ(host, "readme.txt");
	cache.Flush();
	EXPECT_EQ(Listing(cache, ""), std::vector<std::string>({"ONE.TXT", "README.TXT"}));
}

TEST(DirCacheHost, FindRecordsRotateAndSubdirectoriesListDots)
{
	TempDir dir;
	mkdir((dir / "sub").c_str(), 0777);
	WriteHostFile(dir / "sub/file", "f");
	std::unique_ptr<HostRoot> root(HostRoot::Open(dir.path));
	DirCache cache(root.get());
	EXPECT_EQ(Listing(cache, "SUB"), std::vector<std::string>({".", "..", "FILE"}));
	EXPECT_EQ(Listing(cache, ""), std::vector<std::string>({"SUB"}));
	uint16_t first = 0, other = 0;
	// This record is never read, so it still has SUB to return. The failure of NextFind below can
	// therefore come from the wrap alone.
	ASSERT_TRUE(cache.BeginFind("", first));
	EXPECT_EQ(first, 2) << "the two listings above took 0 and 1";
	for (uint32_t i = 3; i <= DirCache::FindRecordCount; ++i) ASSERT_TRUE(cache.BeginFind("", other));
	EXPECT_EQ(other, 0) << "number 2048 starts again at 0";
	DirCacheFound found;
	EXPECT_FALSE(cache.NextFind(first, found)) << "the wrap deletes every earlier record";
	EXPECT_FALSE(cache.BeginFind("MISSING", other));
	// Record numbers run from 0 to FindRecordCount - 1, so this is the first one out of range.
	EXPECT_FALSE(cache.NextFind(DirCache::FindRecordCount, found));
}

TEST(DirCacheHost, CacheWithoutRootStaysEmpty)
{
	DirCache cache;
	cache.Flush();
	uint16_t record = 0;
	// Without a host root even the root directory cannot be searched.
	EXPECT_FALSE(cache.BeginFind("", record));
}

} // namespace
