#include "frame/support.h"

#include <gtest/gtest.h>

TEST(FatalError, ThrowsTextWithLineFeed)
{
	try {
		FatalError("CALLBACK:Can't allocate handler %d.", 7);
		FAIL() << "FatalError returned";
	} catch (const FatalErrorException& e) {
		EXPECT_EQ(e.text, "CALLBACK:Can't allocate handler 7.\n");
	}
}

TEST(LogMessage, PercentInArgumentIsPrintedVerbatim)
{
	testing::internal::CaptureStdout();
	LOG_Message("%s", "50%.txt");
	EXPECT_EQ(testing::internal::GetCapturedStdout(), "50%.txt\n");
}
