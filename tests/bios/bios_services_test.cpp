// The BIOS services as guest code sees them: equipment, memory, INT 15h, the clock, the
// printer, and the INT 15h waits against emulated time.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "bios/bios.h"
#include "bios/bios_data.h"
#include "bios/bios_disk.h"
#include "bios/bios_machine.h"
#include "cpu/cpu.h"
#include "frame/tarvik_section.h"
#include "frame/temp_dir.h"
#include "platform/callback.h"
#include "platform/io_ports.h"
#include "platform/joystick.h"
#include "platform/memory.h"
#include "platform/pic.h"

namespace {

// SI, DI and ES stay 0, so a service that takes a pointer needs them set by the caller.
GuestRegs Regs(uint16_t ax, uint16_t bx = 0, uint16_t cx = 0, uint16_t dx = 0)
{
	GuestRegs r;
	r.ax = ax;
	r.bx = bx;
	r.cx = cx;
	r.dx = dx;
	return r;
}

// A blank 1.44 MB image in a directory of the test's own (the image stays open while the
// file goes away with the directory).
std::shared_ptr<DiskImage> FloppyImage(const TempDir& dir, const std::string& name)
{
	const std::string path = dir.path() + "/" + name;
	// 1474560 bytes are 2880 sectors of 512.
	const std::string command = "truncate -s 1474560 " + path;
	EXPECT_EQ(std::system(command.c_str()), 0);
	return DiskImage::Open(path, false);
}

TEST(BiosServices, EquipmentFollowsTheFloppySlots)
{
	BiosMachine m;
	TempDir dir;
	// Bit 0 of the equipment word says that there are diskette drives, and bits 6-7 hold their
	// number less one. The first image turns 1026h into 1027h, the second adds 40h for 1067h.
	EXPECT_EQ(m.Int(0x11, Regs(0)).ax, 0x1026);
	BIOS_SetDriveSlot(0, FloppyImage(dir, "a.img"));
	EXPECT_EQ(m.Int(0x11, Regs(0)).ax, 0x1027);
	BIOS_SetDriveSlot(1, FloppyImage(dir, "b.img"));
	EXPECT_EQ(m.Int(0x11, Regs(0)).ax, 0x1067);
	// Empties both slots, which also lets go of the images, and checks that the word follows
	// downwards too.
	BIOS_SetDriveSlot(0, nullptr);
	BIOS_SetDriveSlot(1, nullptr);
	EXPECT_EQ(m.Int(0x11, Regs(0)).ax, 0x1026);
}

TEST(BiosServices, MemorySizes)
{
	{
		// The block ends this machine before the global machine type changes for the next one.
		BiosMachine m;
		EXPECT_EQ(m.Int(0x12, Regs(0)).ax, 640);
	}
	const MachineType kind = MachineKind;
	MachineKind = MACHINE_Tandy;
	{
		BiosMachine m;
		// The Tandy reports 32 KB less than the full 640, and its model byte at FFFFEh is FFh.
		EXPECT_EQ(m.Int(0x12, Regs(0)).ax, 608);
		EXPECT_EQ(MEM_PhysReadByte(0xFFFFE), 0xFFu);
	}
	MachineKind = kind;
}

TEST(BiosServices, ExtendedMemorySizeAndItsHiding)
{
	BiosMachineOptions options;
	options.memsize_mb = 16;
	BiosMachine m(options);
	GuestRegs r = m.Int(0x15, Regs(0x8800));
	// 16 MB are 16384 KB; the first 1024 are not extended memory, which leaves 15360.
	EXPECT_EQ(r.ax, 15360);
	EXPECT_FALSE(r.Carry());
	// Hiding is counted: after two hides and one release the size still reads 0.
	BIOS_HideExtendedMemory(true);
	BIOS_HideExtendedMemory(true);
	BIOS_HideExtendedMemory(false);
	EXPECT_EQ(m.Int(0x15, Regs(0x8800)).ax, 0);
	BIOS_HideExtendedMemory(false);
	BIOS_HideExtendedMemory(false); // never below 0
	EXPECT_EQ(m.Int(0x15, Regs(0x8800)).ax, 15360);
	// A single hide works again at once, which it would not if the surplus release above had taken
	// the count to -1.
	BIOS_HideExtendedMemory(true);
	EXPECT_EQ(m.Int(0x15, Regs(0x8800)).ax, 0);
}

TEST(BiosServices, ConfigurationTableJoystickAndUnsupportedFunctions)
{
	BiosMachine m;
	const GuestRegs first = m.Int(0x15, Regs(0xC000));
	EXPECT_FALSE(first.Carry());
	EXPECT_EQ(first.ax >> 8, 0);
	EXPECT_EQ(first.bx, 0);
	// A length word of 8, then the model byte FCh, submodel, revision and feature bytes. BX=0
	// above means that the table starts at ES:0000.
	const uint8_t expected[10] = {0x08, 0x00, 0xFC, 0x00, 0x01, 0x70, 0x40, 0x00, 0x00, 0x00};
	for (uint32_t i = 0; i < 10; ++i) {
		SCOPED_TRACE(i);
		EXPECT_EQ(MEM_PhysReadByte((uint32_t(first.es) << 4) + i), expected[i]);
	}
	// A second call must name the same table instead of building another.
	EXPECT_EQ(m.Int(0x15, Regs(0xC000)).es, first.es);

	// DX=0 asks for the buttons. A pressed button reads as 0, so F0h means that none of the four
	// is down.
	const GuestRegs stick = m.Int(0x15, Regs(0x8400, 0, 0, 0));
	EXPECT_EQ(stick.ax, 0x00F0);
	EXPECT_EQ(stick.dx, 0x0201);
	EXPECT_TRUE(stick.Carry());

	// Functions the BIOS does not have answer AH=86h with CF set, the sign by which programs
	// detect them.
	for (uint16_t ah : {0x50, 0xC3, 0xE8}) {
		SCOPED_TRACE(ah);
		const GuestRegs r = m.Int(0x15, Regs(uint16_t(ah << 8 | 0x12)));
		EXPECT_EQ(r.ax >> 8, 0x86);
		EXPECT_TRUE(r.Carry());
	}
	EXPECT_TRUE(m.Int(0x15, Regs(0x4F00)).Carry()); // the keyboard intercept keeps the key
}

// The descriptor table of INT 15h AH=87h: source base at +12h, destination base at +1Ah.
void WriteMoveTable(uint32_t table, uint32_t source, uint32_t destination)
{
	// Six descriptors of eight bytes, cleared first so that no field of an earlier move stays
	// behind. A descriptor holds a 24-bit base with the access byte 93h above it: base 210000h is
	// written as 93210000h.
	for (uint32_t i = 0; i < 0x30; ++i) MEM_PhysWriteByte(table + i, 0);
	MEM_PhysWriteWord(table + 0x10, 0xFFFF);
	MEM_PhysWriteDword(table + 0x12, (source & 0xFFFFFF) | 0x93000000);
	MEM_PhysWriteWord(table + 0x18, 0xFFFF);
	MEM_PhysWriteDword(table + 0x1A, (destination & 0xFFFFFF) | 0x93000000);
}

TEST(BiosServices, BlockMoveRoundTripsAboveOneMegabyte)
{
	BiosMachineOptions options;
	options.memsize_mb = 4;
	BiosMachine m(options);
	for (uint32_t i = 0; i < 512; ++i) MEM_PhysWriteByte(0x20000 + i, uint8_t(i * 7 + 3));
	// CX counts words, so 256 moves 512 bytes. ES:SI = 0070:0000 points to the table at 700h,
	// above the block at 600h that carries the call's own registers.
	GuestRegs r = Regs(0x8700, 0, 256);
	r.es = 0x0070;
	r.si = 0;
	WriteMoveTable(0x700, 0x20000, 0x210000);
	GuestRegs out = m.Int(0x15, r);
	EXPECT_EQ(out.ax, 0);
	EXPECT_FALSE(out.Carry());
	// Brings the data back down to a third place, so the second move cannot pass on bytes that
	// were there already.
	WriteMoveTable(0x700, 0x210000, 0x30000);
	m.Int(0x15, r);
	for (uint32_t i = 0; i < 512; ++i) {
		SCOPED_TRACE(i);
		// ASSERT ends the test at the first wrong byte instead of reporting up to 512 of them.
		ASSERT_EQ(MEM_PhysReadByte(0x210000 + i), uint8_t(i * 7 + 3));
		ASSERT_EQ(MEM_PhysReadByte(0x30000 + i), uint8_t(i * 7 + 3));
	}
	// The byte after the block must be untouched, which catches a count that is one too large.
	EXPECT_EQ(MEM_PhysReadByte(0x30000 + 512), 0u);
}

// Each half of the byte is a decimal digit: 59h gives 5 * 10 + 9 = 59.
int FromBcd(uint8_t value) { return (value >> 4) * 10 + (value & 0x0F); }

TEST(BiosServices, ClockAgreesWithTheHost)
{
	BiosMachine m;
	const std::time_t before = std::time(nullptr);
	const GuestRegs time = m.Int(0x1A, Regs(0x0200));
	const GuestRegs date = m.Int(0x1A, Regs(0x0400));
	EXPECT_FALSE(time.Carry());
	EXPECT_FALSE(date.Carry());
	std::tm guest{};
	guest.tm_hour = FromBcd(uint8_t(time.cx >> 8));
	guest.tm_min = FromBcd(uint8_t(time.cx));
	guest.tm_sec = FromBcd(uint8_t(time.dx >> 8));
	// CH is the century and CL the year within it, so 20h and 24h give 2024, stored as 124 years
	// since 1900.
	guest.tm_year = FromBcd(uint8_t(date.cx >> 8)) * 100 + FromBcd(uint8_t(date.cx)) - 1900;
	guest.tm_mon = FromBcd(uint8_t(date.dx >> 8)) - 1;
	guest.tm_mday = FromBcd(uint8_t(date.dx));
	// Lets mktime decide about daylight saving time; a fixed 0 would put summer times an hour off.
	guest.tm_isdst = -1;
	const std::time_t seen = std::mktime(&guest);
	// The two seconds allow for whole-second clocks that step at different moments and for the run
	// time of the two calls.
	EXPECT_LE(std::abs(double(seen - before)), 2.0);
}

TEST(BiosServices, PrinterAnswersAndUnknownFunctionsChangeNothing)
{
	BiosMachine m;
	// With no printer there, sending 'A' ends in a time-out, bit 0 of AH.
	EXPECT_EQ(m.Int(0x17, Regs(0x0041)).ax >> 8, 0x01);
	EXPECT_EQ(m.Int(0x17, Regs(0x0200)).ax >> 8, 0x00);
	for (uint16_t ah : {0x05, 0x7F}) {
		SCOPED_TRACE(ah);
		// Distinct values in the registers make a changed or swapped one show up in the
		// comparisons below.
		GuestRegs in = Regs(uint16_t(ah << 8 | 0x5A), 0x1234, 0x5678, 0x0001);
		in.si = 0x9ABC;
		in.di = 0xDEF0;
		in.es = 0x2000;
		::testing::internal::CaptureStdout();
		const GuestRegs out = m.Int(0x17, in);
		const std::string log = ::testing::internal::GetCapturedStdout();
		EXPECT_EQ(out.ax, in.ax);
		EXPECT_EQ(out.bx, in.bx);
		EXPECT_EQ(out.cx, in.cx);
		EXPECT_EQ(out.dx, in.dx);
		EXPECT_EQ(out.si, in.si);
		EXPECT_EQ(out.di, in.di);
		EXPECT_EQ(out.es, in.es);
		// Each unknown call has to leave exactly one log line.
		EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
	}
}

TEST(BiosServices, SerialPortsThatDoNotExistAndTheComCount)
{
	BiosMachine m;
	GuestRegs in = Regs(0x0300, 0x1111, 0x2222, 0x0000);
	::testing::internal::CaptureStdout();
	const GuestRegs first = m.Int(0x14, in);
	const GuestRegs second = m.Int(0x14, in);
	const std::string log = ::testing::internal::GetCapturedStdout();
	EXPECT_EQ(first.ax, 0x0300);
	EXPECT_EQ(second.ax, 0x0300);
	EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log; // once per port
	const uint16_t bases[4] = {0x3F8, 0x2F8, 0, 0};
	BIOS_StoreComBases(bases);
	// Bits 9-11 count the serial ports: two ports add 0400h, giving 1426h. Zero bases are not
	// counted.
	EXPECT_EQ(m.Int(0x11, Regs(0)).ax, 0x1026 | (2 << 9));
	EXPECT_EQ(BDA_ReadWord(BDA_ComBases + 2), 0x2F8);
}

TEST(BiosClock, TheTickCountWrapsAtMidnight)
{
	BiosMachine m;
	// CX:DX = 1800AFh is the last tick of the day, as a day has 1800B0h of them.
	EXPECT_EQ(m.Int(0x1A, Regs(0x0100, 0, 0x0018, 0x00AF)).ax >> 8, 0x01);
	const uint32_t set = BDA_ReadDword(BDA_TimerTicks);
	// Spins until the count moves. A tick takes about 55 ms and a round 6.5, so some nine rounds
	// do; the limit of 20 ends the loop if the timer stands still.
	for (int i = 0; i < 20 && BDA_ReadDword(BDA_TimerTicks) == set; ++i) m.Spin(1);
	GuestRegs r = m.Int(0x1A, Regs(0x0000));
	EXPECT_EQ(r.cx, 0);
	EXPECT_EQ(r.dx, 0);
	// AL reports that midnight has passed, and reading the count clears it, so the second call
	// sees 0.
	EXPECT_EQ(r.ax & 0xFF, 1);
	r = m.Int(0x1A, Regs(0x0000));
	EXPECT_EQ(r.ax & 0xFF, 0);
}

TEST(BiosClock, ZeroWaitsLeaveNothingRunning)
{
	BiosMachine m;
	EXPECT_FALSE(m.Int(0x15, Regs(0x8600, 0, 0, 0)).Carry());
	// A wait of no length that stayed marked as active would make this second call fail.
	EXPECT_FALSE(m.Int(0x15, Regs(0x8600, 0, 0, 0)).Carry());
	EXPECT_EQ(BDA_ReadByte(BDA_WaitActive), 0);
}

TEST(BiosClock, AOneSecondWaitLastsOneSecond)
{
	BiosMachine m;
	m.Spin(1); // past the machine's first millisecond
	const double start = PIC_MsNow();
	const GuestRegs r = m.Int(0x15, Regs(0x8600, 0, 0x000F, 0x4240)); // 1000000 microseconds
	const double took = PIC_MsNow() - start;
	EXPECT_FALSE(r.Carry());
	EXPECT_GE(took, 1000.0);
	// The wait may not end early, and may be at most 2 ms late.
	EXPECT_LE(took, 1002.0);
	EXPECT_EQ(BDA_ReadByte(BDA_WaitActive), 0);
	// The next wait starts at once (nothing left running).
	EXPECT_FALSE(m.Int(0x15, Regs(0x8600, 0, 0, 1000)).Carry());
}

TEST(BiosClock, AWaitWithoutTheClockInterruptStillEnds)
{
	BiosMachine m;
	// IRQ 8 is the line of the real-time clock. With it masked the wait has to end by another way,
	// within 3 ms of the time asked for and with one log line.
	PIC_MaskIrq(8, true);
	m.Spin(1);
	const double start = PIC_MsNow();
	::testing::internal::CaptureStdout();
	const GuestRegs r = m.Int(0x15, Regs(0x8600, 0, 0x0007, 0xA120)); // 500000 microseconds
	const std::string log = ::testing::internal::GetCapturedStdout();
	const double took = PIC_MsNow() - start;
	EXPECT_FALSE(r.Carry());
	EXPECT_GE(took, 500.0);
	EXPECT_LE(took, 503.0);
	EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
	EXPECT_EQ(BDA_ReadByte(BDA_WaitActive), 0);
}

TEST(BiosClock, EventWaitFlagsTheCallersByte)
{
	BiosMachine m;
	MEM_PhysWriteByte(0x800, 0);
	// ES:BX = 0000:0800 is the byte to flag and CX:DX = 3000 microseconds the time. The call
	// returns at once, and bit 7 of the byte is set when the time is up.
	GuestRegs in = Regs(0x8300, 0x0800, 0, 3000);
	in.es = 0;
	EXPECT_FALSE(m.Int(0x15, in).Carry());
	// Nothing spins between the calls, so the first wait is still running and this one is refused.
	const GuestRegs busy = m.Int(0x15, in);
	EXPECT_TRUE(busy.Carry());
	EXPECT_EQ(busy.ax >> 8, 0x80);
	for (int i = 0; i < 5 && !(MEM_PhysReadByte(0x800) & 0x80); ++i) m.Spin(1);
	EXPECT_EQ(MEM_PhysReadByte(0x800), 0x80u);
	EXPECT_EQ(BDA_ReadByte(BDA_WaitActive), 0);
}

} // namespace

namespace {

uint32_t PrinterStatus(uint32_t, unsigned) { return 0xDF; }
// 379h is the status port of a printer at 378h. The handler has to be there before the BIOS
// starts, as the search for printers happens then.
void AnswerAtLpt1() { IO_SetReadHandlers(0x379, PrinterStatus, IO_WidthByte); }

TEST(BiosServices, APrinterAt378IsLpt1)
{
	BiosMachineOptions options;
	options.before_bios = AnswerAtLpt1;
	BiosMachine with_printer(options);
	EXPECT_EQ(BDA_ReadWord(BDA_LptBases), 0x378);
	EXPECT_EQ(BDA_ReadWord(BDA_LptBases + 2), 0);
	// Bits 14-15 count the printers, so one of them adds 4000h to 1026h.
	EXPECT_EQ(with_printer.Int(0x11, Regs(0)).ax, 0x5026);
}

// The handlers are plain functions without a context pointer, so the log of writes is a global
// that the test clears first.
std::vector<std::pair<uint32_t, uint32_t>> uart_writes;
void UartWrite(uint32_t port, uint32_t value, unsigned) { uart_writes.emplace_back(port, value); }
// 3FDh is the line status and 3FEh the modem status; the service returns them as AH and AL, hence
// 60B0h.
uint32_t UartRead(uint32_t port, unsigned) { return port == 0x3FD ? 0x60 : port == 0x3FE ? 0xB0 : 0x00; }

TEST(BiosServices, SerialInitialiseProgramsTheDivisorAndLineControl)
{
	BiosMachine m;
	const uint16_t bases[4] = {0x3F8, 0, 0, 0};
	BIOS_StoreComBases(bases);
	IO_SetWriteHandlers(0x3F8, UartWrite, IO_WidthByte, 8);
	IO_SetReadHandlers(0x3F8, UartRead, IO_WidthByte, 8);
	uart_writes.clear();
	// The top three bits of E3h select 9600 baud, a divisor of 115200 / 9600 = 12. The low bits,
	// 03h, are 8 data bits, no parity and one stop bit.
	const GuestRegs r = m.Int(0x14, Regs(0x00E3));
	// The order matters: 80h in line control turns 3F8h and 3F9h into the divisor bytes, and 03h
	// turns them back. The last 0 therefore goes to the interrupt enable register, not to the
	// divisor.
	const std::vector<std::pair<uint32_t, uint32_t>> expected = {
		{0x3FB, 0x80}, {0x3F8, 12}, {0x3F9, 0}, {0x3FB, 0x03}, {0x3F9, 0}};
	EXPECT_EQ(uart_writes, expected);
	EXPECT_EQ(r.ax, 0x60B0);
	EXPECT_FALSE(r.Carry());
	// No serial-port object behind the base: a send changes nothing but CF.
	EXPECT_EQ(m.Int(0x14, Regs(0x0141)).ax, 0x0141);
}

TEST(BiosServices, JoystickPositionsAndTheMouseAnswers)
{
	BiosMachine m;
	JOYSTICK_SetEnabled(1, true);
	JOYSTICK_SetX(1, -1.0f);
	JOYSTICK_SetY(1, 1.0f);
	// DX=1 asks for positions: AX and BX are the first stick, CX and DX the second, which is the
	// one enabled here.
	GuestRegs r = m.Int(0x15, Regs(0x8400, 0, 0, 1));
	// Joystick state outlives the machine, so the stick is switched off before any check.
	JOYSTICK_SetEnabled(1, false);
	EXPECT_EQ(r.ax, 0);
	EXPECT_EQ(r.bx, 0);
	EXPECT_EQ(r.cx, 1);
	EXPECT_EQ(r.dx, 255);
	EXPECT_FALSE(r.Carry());

	r = m.Int(0x15, Regs(0xC200, 0x0100)); // enable: no PS/2 mouse yet
	EXPECT_EQ(r.ax >> 8, 5);
	EXPECT_TRUE(r.Carry());
	r = m.Int(0x15, Regs(0xC201));
	// BL=AAh is the mouse's self-test result and BH=0 its device number.
	EXPECT_EQ(r.bx, 0x00AA);
	EXPECT_FALSE(r.Carry());
	EXPECT_TRUE(m.Int(0x15, Regs(0xC208)).Carry());
	r = m.Int(0x15, Regs(0x9100));
	EXPECT_EQ(r.ax >> 8, 0);
	EXPECT_FALSE(r.Carry());
}

TEST(BiosServices, RomBytesAndVectors)
{
	BiosMachine m;
	EXPECT_EQ(MEM_PhysReadByte(0xFFF53), 0xCFu);
	// EAh is a far jump. Its target, in the four bytes after it, has to match the INT 09h vector,
	// so programs that jump to this fixed address reach the same handler.
	EXPECT_EQ(MEM_PhysReadByte(0xFE987), 0xEAu);
	EXPECT_EQ(MEM_PhysReadDword(0xFE988), MEM_PhysReadDword(0x09 * 4));
	EXPECT_EQ(MEM_PhysReadByte(0xFFFFE), 0xFCu);
	std::string date;
	for (uint32_t i = 0; i < 8; ++i) date += char(MEM_PhysReadByte(0xFFFF5 + i));
	EXPECT_EQ(date, "01/01/92"); // the release date every PC BIOS holds there
	EXPECT_EQ(MEM_PhysReadDword(0x0A * 4), 0xF000FF55u);
	EXPECT_EQ(BDA_ReadByte(BDA_DacTandyPage), 0);
	EXPECT_EQ(BDA_ReadByte(BDA_LptTimeouts), 1);
	EXPECT_EQ(BDA_ReadByte(BDA_ComTimeouts + 3), 1);
}

// Where the guest's closing trap keeps its number.
uint32_t TrapNumberOffset(const std::vector<uint8_t>& code)
{
	// FEh 38h is the emulator's trap opcode and its number follows as a word. A match yields at
	// least 2, so 0 can stand for no match.
	for (uint32_t i = 0; i + 1 < code.size(); ++i)
		if (code[i] == 0xFE && code[i + 1] == 0x38) return i + 2;
	return 0;
}

TEST(BiosServices, SwitchToProtectedMode)
{
	BiosMachine m;
	std::ifstream in(GuestPath("PM_SWITCH.BIN"), std::ios::binary);
	const std::vector<uint8_t> code((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
	ASSERT_GT(code.size(), 16u);
	const uint32_t trap = TrapNumberOffset(code);
	ASSERT_NE(trap, 0u);
	// The guest is built to run at 1000:0000; load it there, with the stop number patched.
	m.harness.LoadBytes(code, 0x10000);
	// The trap has to carry the number that this process uses to stop the CPU, or CallFar would
	// not get control back.
	MEM_PhysWriteWord(0x10000 + trap, CALLBACK_StopNumber);
	m.harness.CallFar(0x1000, 0);
	EXPECT_EQ(CPU_GetCR(0) & 1, 1u);
	EXPECT_EQ(m.harness.ResultWord(0), 0x1234);
	// In the descriptor table of AH=89h, 18h, 20h and 28h are the data, extra and stack segments.
	EXPECT_EQ(m.harness.ResultWord(2), 0x18);
	EXPECT_EQ(m.harness.ResultWord(4), 0x20);
	EXPECT_EQ(m.harness.ResultWord(6), 0x28);
	EXPECT_EQ(m.harness.ResultWord(8) & 0x0200, 0); // interrupts off
	EXPECT_EQ(MEM_PhysReadWord(0x600), 0x5678u);
}

TEST(BiosServices, Irq9IsServedThroughTheIrq2Stub)
{
	BiosMachine m;
	// IRQ 9 sits on the second controller, and the request at 1 ms falls within the 6.5 ms of the
	// spin.
	PIC_MaskIrq(9, false);
	m.harness.RaiseIrqAt(1.0, 9);
	m.Spin(1);
	IO_OutB(0xA0, 0x0A); // read the request register
	EXPECT_EQ(IO_InB(0xA0) & 0x02, 0u); // taken
	// An interrupt left in service on either controller would block later ones of the same or
	// lower priority.
	EXPECT_EQ(PIC_InService(0), 0);     // and both controllers acknowledged
	EXPECT_EQ(PIC_InService(1), 0);
}

TEST(BiosClock, TicksRunTheDisketteMotorDown)
{
	BiosMachine m;
	// The count runs out after two of the four or five ticks, so the 0 below also shows that it
	// stops there instead of wrapping to FFh.
	BDA_WriteByte(BDA_MotorCount, 2);
	BDA_WriteByte(BDA_MotorStatus, 0x8F);
	const uint32_t start = BDA_ReadDword(BDA_TimerTicks);
	m.Spin(40); // about 260 ms: four or five ticks
	const uint32_t ticks = BDA_ReadDword(BDA_TimerTicks) - start;
	EXPECT_GE(ticks, 4u);
	EXPECT_LE(ticks, 5u);
	EXPECT_EQ(BDA_ReadByte(BDA_MotorCount), 0);
	// Only the four motor bits are cleared; bit 7 stays.
	EXPECT_EQ(BDA_ReadByte(BDA_MotorStatus), 0x80);
}

TEST(BiosClock, WaitsRefuseASecondWaitAndCancel)
{
	BiosMachine m;
	// CX:DX = 00010000h is 65536 microseconds, long enough to be still running at the next call.
	GuestRegs in = Regs(0x8300, 0x0800, 0x0001, 0);
	EXPECT_FALSE(m.Int(0x15, in).Carry());
	GuestRegs r = m.Int(0x15, Regs(0x8600, 0, 0, 100));
	EXPECT_TRUE(r.Carry());
	EXPECT_EQ(r.ax >> 8, 0x83);
	// AL=01h cancels the wait, after which the same AH=86h call that was refused is accepted.
	EXPECT_FALSE(m.Int(0x15, Regs(0x8301)).Carry());
	EXPECT_EQ(BDA_ReadByte(BDA_WaitActive), 0);
	EXPECT_FALSE(m.Int(0x15, Regs(0x8600, 0, 0, 100)).Carry());
}

} // namespace
