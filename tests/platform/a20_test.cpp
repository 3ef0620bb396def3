/*
 * Writes a series of bytes to port 92h and checks after each one the log, the byte read back, the
 * A20 state and which of two marker bytes address 100000h reaches.
 */
#include "platform/a20.h"

#include <gtest/gtest.h>

#include "log_capture.h"
#include "platform/io_ports.h"
#include "platform/memory.h"

TEST(Port92, SwitchesA20AndRefusesReset)
{
	MEM_Init(2);
	MEM_PhysWriteByte(0x0, 0x11);
	MEM_PhysWriteByte(0x100000, 0x22);
	struct Step {
		uint32_t write;
		uint32_t read_back;
		bool a20;
		// Lines this one write adds: of the two writes of 01h only the first is logged.
		size_t log_lines;
	} steps[] = {
	    {0x02, 0x02, true, 0}, {0x00, 0x00, false, 0}, {0x01, 0x00, false, 1},
	    {0x03, 0x02, true, 0}, {0xf2, 0xf2, true, 0},  {0x01, 0x00, false, 0},
	};
	for (const Step& s : steps) {
		SCOPED_TRACE(s.write);
		LogCapture log;
		IO_OutB(0x92, s.write);
		EXPECT_EQ(log.Lines().size(), s.log_lines);
		EXPECT_EQ(IO_InB(0x92), s.read_back);
		EXPECT_EQ(MEM_IsA20On(), s.a20);
		EXPECT_EQ(MEM_ReadByte(0x100000), s.a20 ? 0x22u : 0x11u);
	}
	MEM_Shutdown();
	EXPECT_EQ(IO_InB(0x92), 0xffu) << "port removed with memory";
}
