/*
 * Checks the two reporting calls, LOG_Message on stdout and FatalError through the exception it
 * throws. Both format their arguments like printf, add a line feed and keep long texts whole. The
 * log can be silenced by a flag that outlives a test, so a test that sets it has to clear it
 * again.
 */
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

TEST(Reporting, LongTextsArePrintedAndThrownWhole)
{
	// The length is there to overrun a fixed buffer, and the percent signs at 0, 97, 194 and so on
	// would be garbled if the text were formatted twice.
	std::string long_text(5000, 'x');
	for (size_t i = 0; i < long_text.size(); i += 97)
		long_text[i] = '%';
	testing::internal::CaptureStdout();
	LOG_Message("%s", long_text.c_str());
	EXPECT_EQ(testing::internal::GetCapturedStdout(), long_text + "\n");
	try {
		FatalError("%s", long_text.c_str());
		FAIL() << "FatalError returned";
	} catch (const FatalErrorException& e) {
		EXPECT_EQ(e.text, long_text + "\n");
	}
}

TEST(Reporting, SuppressionSilencesLogLines)
{
	LOG_SetSuppressed(true);
	EXPECT_TRUE(LOG_IsSuppressed());
	testing::internal::CaptureStdout();
	LOG_Message("%s", "hidden");
	LOG_Message("%d", 5);
	const std::string printed = testing::internal::GetCapturedStdout();
	LOG_SetSuppressed(false);
	EXPECT_EQ(printed, "");
	testing::internal::CaptureStdout();
	LOG_Message("shown %d", 1);
	EXPECT_EQ(testing::internal::GetCapturedStdout(), "shown 1\n");
}
