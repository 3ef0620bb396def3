/*
 * Compares directory listings with what the host's own ls reports: the same names in the same
 * order, dot entries included. A fixture fills a temporary directory with awkward names, and the
 * tests open a handle, read until null and close it. Reading two handles in turn shows that each
 * keeps its own position.
 */
#include "frame/hostdir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "frame/temp_dir.h"

namespace {

using Names = std::vector<std::string>;

// Starts wherever the handle stands, so a full list needs a fresh or rewound handle.
Names ReadAll(HostDir* dir)
{
	Names names;
	while (const std::string* name = HostDir_Read(dir))
		names.push_back(*name);
	return names;
}

// The host's own listing in directory order, one name a line.
Names ListWithLs(const std::string& path)
{
	Names names;
	// The -f option turns sorting off and includes the dot entries; the quotes protect blanks in
	// the path.
	FILE* pipe = popen(("ls -f '" + path + "'").c_str(), "r");
	if (!pipe)
		return names;
	std::string line;
	for (int c; (c = fgetc(pipe)) != EOF;) {
		if (c == '\n') {
			names.push_back(line);
			line.clear();
		} else {
			line += static_cast<char>(c);
		}
	}
	pclose(pipe);
	return names;
}

class HostDirTest : public testing::Test {
protected:
	void SetUp() override
	{
		const std::string& root = tmp.path();
		ASSERT_FALSE(root.empty());
		// The names cover blanks, UTF-8 bytes, a leading dot, upper case and 255 bytes, the usual
		// limit for a file name.
		for (const std::string& name :
		     {std::string("with blanks .txt"), std::string("gr\xc3\xbc\xc3\x9f" "e.txt"),
		      std::string(".hidden"), std::string(255, 'n'), std::string("UPPER.EXE")})
			std::ofstream(root + "/" + name) << "x";
		ASSERT_EQ(mkdir((root + "/subdir").c_str(), 0755), 0);
		// A link without a target is still listed, although it cannot be opened.
		ASSERT_EQ(symlink("nowhere", (root + "/dangling").c_str()), 0);
	}

	TempDir tmp;
};

TEST_F(HostDirTest, ListsWhatTheHostListsInItsOrder)
{
	const Names expected = ListWithLs(tmp.path());
	// Also catches a failed ls, whose empty list would prove nothing.
	ASSERT_EQ(expected.size(), 9u); // the seven entries plus "." and ".."
	for (const std::string& path : {tmp.path(), tmp.path() + "/"}) {
		SCOPED_TRACE(path);
		HostDir* dir = HostDir_Open(path);
		ASSERT_NE(dir, nullptr);
		EXPECT_EQ(ReadAll(dir), expected);
		EXPECT_EQ(HostDir_Read(dir), nullptr); // stays at the end
		HostDir_Close(dir);
	}
}

TEST_F(HostDirTest, MissingPathGivesNull)
{
	EXPECT_EQ(HostDir_Open(tmp.path() + "/absent"), nullptr);
	EXPECT_EQ(HostDir_Open(tmp.path() + "/dangling"), nullptr);
	EXPECT_EQ(HostDir_Open(""), nullptr);
	HostDir_Close(nullptr);
	// A path that exists but is no directory opens and lists nothing.
	HostDir* file = HostDir_Open(tmp.path() + "/UPPER.EXE");
	ASSERT_NE(file, nullptr);
	EXPECT_EQ(HostDir_Read(file), nullptr);
	HostDir_Close(file);
}

TEST_F(HostDirTest, TwoListingsAtOnceAndRewind)
{
	const Names expected = ListWithLs(tmp.path());
	const Names sub_expected = ListWithLs(tmp.path() + "/subdir");
	HostDir* outer = HostDir_Open(tmp.path());
	HostDir* inner = HostDir_Open(tmp.path() + "/subdir");
	ASSERT_NE(outer, nullptr);
	ASSERT_NE(inner, nullptr);
	Names outer_names;
	while (const std::string* name = HostDir_Read(outer)) {
		outer_names.push_back(*name);
		// The inner handle is rewound and read to its end between any two outer reads, so shared
		// state would spoil the outer list.
		HostDir_Rewind(inner);
		EXPECT_EQ(ReadAll(inner), sub_expected);
	}
	EXPECT_EQ(outer_names, expected);
	HostDir_Rewind(outer);
	ASSERT_NE(HostDir_Read(outer), nullptr);
	HostDir_Rewind(outer); // in the middle of a listing
	EXPECT_EQ(ReadAll(outer), expected);
	HostDir_Close(inner);
	HostDir_Close(outer);
}

} // namespace
