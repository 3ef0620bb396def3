/*
 * Checks how port accesses of one, two and four bytes reach handlers installed per port and width,
 * and what ports without a handler answer. The recording functions append to the shared `calls`
 * log, so the tests can compare both the value and the order in which a wide access was split. The
 * table test starts each case from fresh port tables and an empty log. The remaining tests cover
 * the handle objects, which own their installed entries until Uninstall or destruction.
 */
#include "platform/io_ports.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frame/support.h"

namespace {

// A recording device: every call lands in the log; reads answer from the port number.
std::vector<std::string> calls;

uint32_t RecordRead(uint32_t port, unsigned width)
{
	calls.push_back(FormatText("in %x/%u", port, width));
	// The port's low byte is repeated in all four bytes, so a combined value tells which port
	// supplied which part: 0xc9c8 means 3c9h gave the high byte and 3c8h the low one.
	return (port & 0xff) * 0x01010101u;
}

void RecordWrite(uint32_t port, uint32_t value, unsigned width)
{
	calls.push_back(FormatText("out %x/%u=%x", port, width, value));
}

uint32_t OtherRead(uint32_t, unsigned)
{
	// A constant that differs from RecordRead's answer at the tested port (0x21 at 221h) shows
	// which of the two handlers replied.
	return 0x42;
}

class PortTest : public testing::Test {
protected:
	void SetUp() override
	{
		IO_Init();
		calls.clear();
	}
	// Resetting again removes the recording functions from the global tables before other tests
	// run.
	void TearDown() override { IO_Init(); }
};

} // namespace

TEST_F(PortTest, AccessTable)
{
	// The lambdas capture nothing, so they convert to plain function pointers. Cases that only
	// write return 0 as their value.
	struct Case {
		const char* name;
		void (*setup)();
		uint32_t (*access)();
		uint32_t value;
		std::vector<std::string> log;
	} cases[] = {
	    {"IN AL,80h unclaimed", [] {}, [] { return IO_InB(0x80); }, 0xff, {}},
	    {"IN AX,80h unclaimed", [] {}, [] { return IO_InW(0x80); }, 0xffff, {}},
	    {"IN EAX,80h unclaimed", [] {}, [] { return IO_InD(0x80); }, 0xffffffff, {}},
	    {"IN AX on byte-only handlers",
	     [] { IO_SetReadHandlers(0x3c8, RecordRead, IO_WidthByte, 2); },
	     [] { return IO_InW(0x3c8); }, 0xc9c8, {"in 3c9/1", "in 3c8/1"}},
	    {"IN EAX on byte-only handlers",
	     [] { IO_SetReadHandlers(0x3c8, RecordRead, IO_WidthByte, 4); },
	     [] { return IO_InD(0x3c8); }, 0xcbcac9c8,
	     {"in 3cb/1", "in 3ca/1", "in 3c9/1", "in 3c8/1"}},
	    {"IN EAX on word handlers",
	     [] { IO_SetReadHandlers(0x1f0, RecordRead, IO_WidthWord, 4); },
	     [] { return IO_InD(0x1f0); }, 0xf2f2f0f0, {"in 1f2/2", "in 1f0/2"}},
	    {"handler of all widths sees the width",
	     [] { IO_SetReadHandlers(0x300, RecordRead, IO_WidthAll); },
	     [] { return IO_InB(0x300) + IO_InW(0x300) + IO_InD(0x300); }, 0x00 * 3,
	     {"in 300/1", "in 300/2", "in 300/4"}},
	    {"OUT DX,AX on a byte-only handler",
	     [] { IO_SetWriteHandlers(0x3c8, RecordWrite, IO_WidthByte, 2); },
	     [] {
		     // Split writes go from the low port upwards, whereas the split reads above start at
		     // the highest port.
		     IO_OutW(0x3c8, 0x1234);
		     return 0u;
	     },
	     0, {"out 3c8/1=34", "out 3c9/1=12"}},
	    {"OUT DX,EAX on byte-only handlers",
	     [] { IO_SetWriteHandlers(0x3c8, RecordWrite, IO_WidthByte, 4); },
	     [] {
		     IO_OutD(0x3c8, 0x11223344);
		     return 0u;
	     },
	     0, {"out 3c8/1=44", "out 3c9/1=33", "out 3ca/1=22", "out 3cb/1=11"}},
	    {"byte value masked to the width",
	     [] { IO_SetWriteHandlers(0x61, RecordWrite, IO_WidthByte); },
	     [] {
		     IO_OutB(0x61, 0x1ff);
		     return 0u;
	     },
	     0, {"out 61/1=ff"}},
	    {"word at FFFFh reaches 10000h",
	     [] {
		     // The second port is 10000h, one beyond the 16-bit range, so the tables need an entry
		     // there. Its low byte is 00, which gives 0x00ff for the word read.
		     IO_SetReadHandlers(0xffff, RecordRead, IO_WidthByte, 2);
		     IO_SetWriteHandlers(0xffff, RecordWrite, IO_WidthByte, 2);
	     },
	     [] {
		     IO_OutW(0xffff, 0xabcd);
		     return IO_InW(0xffff);
	     },
	     0x00ff, {"out ffff/1=cd", "out 10000/1=ab", "in 10000/1", "in ffff/1"}},
	    {"dword at FFFFh stays inside the tables", [] {},
	     [] {
		     // This access spans FFFFh to 10002h with nothing installed, and still has to give all
		     // ones.
		     IO_OutD(0xffff, 1);
		     return IO_InD(0xffff);
	     },
	     0xffffffff, {}},
	    {"port taken modulo 10000h",
	     [] { IO_SetReadHandlers(0x60, RecordRead, IO_WidthByte); },
	     [] { return IO_InB(0x10060); }, 0x60, {"in 60/1"}},
	    {"cleared handlers give the defaults back",
	     [] {
		     // Only the byte entry is cleared: the byte read falls back to 0xff, while the word
		     // read still reaches the device and gives 0x6060.
		     IO_SetReadHandlers(0x60, RecordRead, IO_WidthAll);
		     IO_ClearReadHandlers(0x60, IO_WidthByte);
	     },
	     [] { return IO_InB(0x60) + IO_InW(0x60); }, 0xff + 0x6060, {"in 60/2"}},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		// Handlers from the previous case would otherwise still answer.
		IO_Init();
		calls.clear();
		c.setup();
		EXPECT_EQ(c.access(), c.value);
		EXPECT_EQ(calls, c.log);
	}
}

TEST_F(PortTest, UninstallKeepsAnotherModulesHandlers)
{
	IO_ReadHandle a, b;
	a.Install(0x220, RecordRead, IO_WidthByte, 16);
	// B takes over the first four of A's sixteen ports, so A's uninstall may only remove the
	// entries that are still its own.
	b.Install(0x220, OtherRead, IO_WidthByte, 4);
	a.Uninstall();
	EXPECT_FALSE(a.installed);
	EXPECT_EQ(IO_InB(0x221), 0x42u) << "B's handler remains";
	EXPECT_EQ(IO_InB(0x228), 0xffu) << "A's own ports are back to the default";
	// Now A overwrites B's four entries, and the same rule protects A when B uninstalls.
	a.Install(0x220, RecordRead, IO_WidthByte, 16);
	EXPECT_EQ(IO_InB(0x221), 0x21u) << "A installed again on top";
	EXPECT_THROW(a.Install(0x220, RecordRead, IO_WidthByte), FatalErrorException);
	b.Uninstall();
	EXPECT_EQ(IO_InB(0x221), 0x21u) << "B's uninstall leaves A's entries";
}

TEST_F(PortTest, HandleLifetimeAndInstallErrors)
{
	{
		IO_WriteHandle w;
		// With both widths claimed, the word write arrives as one call instead of two byte calls.
		w.Install(0x388, RecordWrite, IO_WidthByte | IO_WidthWord, 2);
		IO_OutW(0x388, 0x1234);
		try {
			w.Install(0x388, RecordWrite, IO_WidthByte);
			ADD_FAILURE() << "second install";
		} catch (const FatalErrorException& error) {
			EXPECT_EQ(error.text, "IO_writeHandler allready installed port 388\n");
		}
	}
	// The handle's scope has ended, so this write must leave the log at its single entry.
	IO_OutB(0x388, 1);
	EXPECT_EQ(calls, std::vector<std::string>{"out 388/2=1234"}) << "destructor uninstalled";
	IO_ReadHandle r;
	// Eight ports from FFFEh run past the end of the tables. The failed install must not leave the
	// handle marked as installed.
	EXPECT_THROW(r.Install(0xfffe, RecordRead, IO_WidthByte, 8), FatalErrorException);
	EXPECT_FALSE(r.installed);
}
