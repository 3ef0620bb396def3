// Program loading and termination: guest programs started through INT 21h AH=4Bh from host
// code the way the shell starts them, running on the normal core until their termination
// lands on the stop callback. Program files are served by an in-memory device under the
// program's name.
#include <dirent.h>
#include <strings.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <set>

#include "cpu/cpu.h"
#include "dos/dos_exec.h"
#include "dos/dos_fixture.h"
#include "dos/dos_image_device.h"
#include "dos/drives/drive_test_util.h"
#include "dos/drives/host_dir_drive.h"
#include "platform/harness/platform_harness.h"

namespace {

// Starts guest programs from a simulated shell and checks what they see at entry, what they leave
// behind and which error a failed start gives. SetUp builds the shell's PSP and environment;
// AddProgram serves an image under a device name, and Exec puts name, command tail and parameter
// block into the shell's memory and issues the interrupt. Running programs report through INT 60h,
// recorded in the shared entry state, or through the harness result area. ChainDump snapshots
// taken before and after show whether memory was given back. The derived fixture adds host
// directories as C: and D: for loading and FCB calls.
std::vector<uint8_t> GuestBytes(const char* name)
{
	std::ifstream in(GuestPath(name), std::ios::binary);
	EXPECT_TRUE(in.good()) << name;
	return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Stores the low byte first, as the header fields need. The vector is not grown, so offset + 1
// must already lie inside it.
void PutWord(std::vector<uint8_t>& bytes, uint32_t offset, uint16_t value)
{
	bytes[offset] = uint8_t(value);
	bytes[offset + 1] = uint8_t(value >> 8);
}

// What INT 60h saw at a program's first instruction.
struct EntryState {
	// RecordEntry fills this by position, so the order of the fields must match its initializer
	// list.
	uint16_t ax, bx, cx, dx, si, di, bp, ds, es, ss, sp, cs, ip, flags;
	std::string name;
};
// Holds only the latest INT 60h; SetUp empties it for each test.
EntryState entry;

uint32_t RecordEntry()
{
	// The interrupt pushed IP, CS and FLAGS, six bytes that are added back to get the program's
	// own SP. The pushed IP points behind the two-byte INT instruction, so 102h is recorded as
	// 100h.
	const uint32_t frame = SegBase(SEG_SS) + reg_sp;
	entry = {reg_ax, reg_bx, reg_cx, reg_dx, reg_si, reg_di, reg_bp, uint16_t(SegValue(SEG_DS)),
	         uint16_t(SegValue(SEG_ES)), uint16_t(SegValue(SEG_SS)), uint16_t(reg_sp + 6),
	         uint16_t(MEM_ReadWord(frame + 2)), uint16_t(MEM_ReadWord(frame) - 2), uint16_t(MEM_ReadWord(frame + 4)),
	         RunningProgramName};
	return 0;
}

struct McbEntry {
	uint16_t segment, owner, size;
	uint8_t type;
	bool operator==(const McbEntry& o) const
	{
		return segment == o.segment && owner == o.owner && size == o.size && type == o.type;
	}
};

// Walks the memory control blocks from the first one, the last block included because it is stored
// before its type is tested. The guard ends the walk after 1000 blocks should a damaged chain
// loop.
std::vector<McbEntry> ChainDump()
{
	std::vector<McbEntry> chain;
	uint16_t segment = DOS_KernelState.first_mcb;
	for (int guard = 0; guard < 1000; ++guard) {
		const DOS_MemBlock mcb(segment);
		chain.push_back({segment, mcb.Owner(), mcb.Size(), mcb.Type()});
		if (mcb.Type() != DOS_McbMiddle) break;
		segment = uint16_t(mcb.NextSegment());
	}
	return chain;
}

class DosExec : public ::testing::Test {
protected:
	void SetUp() override
	{
		DosTestStartKernel();
		hook.Install(RecordEntry, CB_IRET, "test entry");
		hook.HookVector(0x60);
		entry = EntryState();
		// The shell: its own parent, with an environment and 100h paragraphs.
		shell = DosTestBuildProgram(0x100);
		DOS_ProcessBlock(shell).SetParentSegment(shell);
		// Three paragraphs are 48 bytes; the strings take 33, counting the extra zero from the
		// literal's own terminator that closes the list.
		uint16_t env = 0, env_size = 3;
		ASSERT_TRUE(DOS_AllocateBlock(env, env_size));
		// A control block sits one paragraph below the memory it describes.
		DOS_MemBlock(uint16_t(env - 1)).SetOwner(shell);
		static const char strings[] = "PATH=Z:\\\0COMSPEC=Z:\\COMMAND.COM\0";
		MEM_CopyFromHost(uint32_t(env) << 4, strings, sizeof(strings));
		DOS_ProcessBlock(shell).SetEnvironment(env);
		shell_env = env;
	}
	void TearDown() override
	{
		hook.Uninstall();
		DOS_DestroyForTest();
	}

	// The name is given without an extension, because device lookup ignores it: TINY.COM opens the
	// device TINY.
	void AddProgram(const char* name, std::vector<uint8_t> bytes) { DOS_InstallDevice(new ImageDevice(name, std::move(bytes))); }

	// INT 21h AX=4Bxxh from the shell with the name and parameter block in its memory.
	// Returns the carry flag the shell sees; AX and the block stay readable.
	bool Exec(const char* name, uint8_t mode, const char* tail = "", uint16_t load_segment = 0, uint16_t relocation = 0)
	{
		// Layout in the shell's segment: name at 200h, parameter block at 280h, tail at 300h. A
		// name therefore has 128 bytes with its zero before it runs into the block.
		const uint32_t base = uint32_t(shell) << 4;
		MEM_CopyFromHost(base + 0x200, name, std::strlen(name) + 1);
		const uint8_t length = uint8_t(std::strlen(tail));
		MEM_WriteByte(base + 0x300, length);
		MEM_CopyFromHost(base + 0x301, tail, length);
		MEM_WriteByte(base + 0x301 + length, 0x0D);
		block = base + 0x280;
		// Clearing the block also wipes the start values at 0Eh and 12h, so a load-only test
		// cannot pass on those of an earlier call.
		for (uint32_t i = 0; i < 0x16; ++i) MEM_WriteByte(block + i, 0);
		// An overlay takes a load segment and a relocation factor. The other modes take a far
		// pointer to the tail, and the zero environment word makes the child get a copy of the
		// shell's environment.
		if (mode == 3) {
			MEM_WriteWord(block, load_segment);
			MEM_WriteWord(block + 2, relocation);
		} else {
			MEM_WriteDword(block + 2, REAL_MakeFarPointer(shell, 0x300));
		}
		SegSetReal(SEG_DS, shell);
		reg_dx = 0x200;
		SegSetReal(SEG_ES, shell);
		reg_bx = 0x280;
		reg_ax = uint16_t(0x4B00 | mode);
		SegSetReal(SEG_SS, shell);
		// The shell owns 100h paragraphs, so this stack starts just below their end at 1000h.
		reg_esp = 0x0FF0;
		// In mode 0 the whole program runs inside this call; after a successful mode 1 the loaded
		// program's PSP is the current one.
		CALLBACK_CallRealInt(0x21);
		return (reg_flags & FLAG_CF) != 0;
	}

	// AL holds the exit code and AH the way the program ended: 0305h is a resident exit with code
	// 5. SS:SP is set again because the last program may have moved it.
	uint16_t ReturnCode()
	{
		reg_ax = 0x4D00;
		SegSetReal(SEG_SS, shell);
		reg_esp = 0x0FF0;
		CALLBACK_CallRealInt(0x21);
		return reg_ax;
	}

	PlatformHarness harness;
	CallbackHandle hook;
	uint16_t shell = 0, shell_env = 0;
	uint32_t block = 0;
};

TEST_F(DosExec, ThreeByteComReturnsThroughInt20)
{
	AddProgram("TINY", GuestBytes("EXEC_TINY.BIN"));
	const std::vector<McbEntry> before = ChainDump();
	EXPECT_FALSE(Exec("TINY.COM", 0)) << reg_ax;
	EXPECT_EQ(DOS_GetCurrentPSP(), shell);
	EXPECT_EQ(ReturnCode(), 0x0000);
	EXPECT_TRUE(ChainDump() == before); // program and environment blocks freed
	EXPECT_EQ(SegValue(SEG_DS), shell); // the shell's registers are back
	EXPECT_EQ(reg_sp, 0x0FF0);
}

TEST_F(DosExec, PcjrComGetsItsFileSizeAndTheChainStaysWhole)
{
	AddProgram("TINY", GuestBytes("EXEC_TINY.BIN"));
	const std::vector<McbEntry> before = ChainDump();
	MachineKind = MACHINE_Pcjr;
	EXPECT_FALSE(Exec("TINY.COM", 1));
	MachineKind = MACHINE_Vga;
	const uint16_t psp = DOS_GetCurrentPSP();
	ASSERT_NE(psp, shell);
	// 10h paragraphs for the PSP and one for the three-byte image.
	EXPECT_GE(DOS_MemBlock(uint16_t(psp - 1)).Size(), 0x11); // at least the PSP and the image
	const std::vector<McbEntry> chain = ChainDump();
	EXPECT_EQ(chain.back().type, DOS_McbLast);
	// A program that was only loaded does not terminate, so the test makes the shell current again
	// and frees the blocks by hand.
	DOS_SetCurrentPSP(shell);
	DOS_FreeProcessBlocks(psp);
	EXPECT_TRUE(ChainDump() == before);
}

TEST_F(DosExec, EndingProgramUndoesFiredSwitches)
{
	AddProgram("TINY", GuestBytes("EXEC_TINY.BIN"));
	// Set up as if both automatic switches had already fired; ending the program must arm them
	// again and bring back the normal core, fixed cycles and 3000 per millisecond.
	CPU_AutoSwitchFlags = CPU_AUTO_CORE_FIRED | CPU_AUTO_CYCLES_FIRED;
	CPU_CyclesMaxMode = 1;
	EXPECT_FALSE(Exec("TINY.COM", 0));
	EXPECT_EQ(CPU_AutoSwitchFlags, uint32_t(CPU_AUTO_CORE_ARMED | CPU_AUTO_CYCLES_ARMED));
	EXPECT_EQ(CPU_CyclesMaxMode, 0);
	EXPECT_EQ(CPU_CyclesPerMs, 3000);
	EXPECT_EQ(CPU_Decoder, &CPU_NormalCoreRun);
}

TEST_F(DosExec, ComStartsWithDosRegistersEnvironmentAndName)
{
	AddProgram("DOOM", GuestBytes("EXEC_ENTRY.BIN"));
	EXPECT_FALSE(Exec("doom.com", 0, " -x"));
	// The program has ended by now, and its PSP is known only from the ES it started with. The
	// checks below read memory that is already freed but not yet overwritten.
	const uint16_t psp = entry.es;
	EXPECT_EQ(entry.name, "DOOM");
	EXPECT_EQ(entry.ds, psp);
	EXPECT_EQ(entry.dx, psp);
	EXPECT_EQ(entry.cs, psp);
	EXPECT_EQ(entry.ip, 0x100);
	EXPECT_EQ(entry.ss, psp);
	EXPECT_EQ(entry.sp, 0xFFFE);
	EXPECT_EQ(entry.ax, 0);
	EXPECT_EQ(entry.bx, 0);
	EXPECT_EQ(entry.cx, 0x00FF);
	EXPECT_EQ(entry.si, 0x100);
	EXPECT_EQ(entry.di, 0xFFFE);
	EXPECT_EQ(entry.bp, 0x091C);
	EXPECT_NE(entry.flags & FLAG_IF, 0);
	const DOS_ProcessBlock child(psp);
	EXPECT_EQ(child.ParentSegment(), shell);
	EXPECT_EQ(MEM_ReadByte((uint32_t(psp) << 4) + 0x80), 3);
	EXPECT_EQ(MEM_StringToHost((uint32_t(psp) << 4) + 0x81, 3), " -x");
	EXPECT_EQ(MEM_ReadByte((uint32_t(psp) << 4) + 0x84), 0x0D);
	// Address 88h is the vector of INT 22h (22h * 4), and the PSP keeps its copy at offset 0Ah.
	EXPECT_EQ(MEM_ReadDword(0x88), child.Dword(0x0A)); // terminate address saved
	// The environment: the shell's strings, the word 0001h and the full name.
	const uint32_t env = uint32_t(child.Environment()) << 4;
	EXPECT_EQ(MEM_StringToHost(env, 64), "PATH=Z:\\");
	// PATH takes eight characters and a zero, so COMSPEC starts at 9. Its 22 characters end at 31,
	// where its own zero and the list's closing zero form the word checked next.
	EXPECT_EQ(MEM_StringToHost(env + 9, 64), "COMSPEC=Z:\\COMMAND.COM");
	EXPECT_EQ(MEM_ReadWord(env + 31), 0);
	EXPECT_EQ(MEM_ReadWord(env + 33), 1);
	EXPECT_EQ(MEM_StringToHost(env + 35, 64), "Z:\\DOOM.COM");
	// The environment block holds everything it was given.
	EXPECT_GE(DOS_MemBlock(uint16_t(child.Environment() - 1)).Size() * 16u, 35u + 12);
	EXPECT_EQ(std::string(RunningProgramName), "TARVIK"); // the shell's MCB holds no name
}

TEST_F(DosExec, LongComLoadsOnly65279Bytes)
{
	std::vector<uint8_t> big(70000);
	// The values run from 1 to 251, so file data cannot be mistaken for the zero word, and a shift
	// by 256 bytes would show.
	for (size_t i = 0; i < big.size(); ++i) big[i] = uint8_t(i % 251 + 1);
	AddProgram("BIG", big);
	EXPECT_FALSE(Exec("BIG.COM", 1));
	const uint16_t psp = DOS_GetCurrentPSP();
	ASSERT_NE(psp, shell);
	const uint32_t image = (uint32_t(psp) << 4) + 0x100;
	EXPECT_EQ(MEM_ReadByte(image), 1);
	// The last loaded byte, at image offset 65278, lies at FFFEh in the segment and is overwritten
	// by the zero word, so 65277 is the last one to compare.
	EXPECT_EQ(MEM_ReadByte(image + 65277), uint8_t(65277 % 251 + 1));
	EXPECT_EQ(MEM_ReadWord(image + 65278), 0); // the zero word at FFFEh
	// Mode 1 reports the start values without running the program.
	EXPECT_EQ(MEM_ReadDword(block + 0x12), REAL_MakeFarPointer(psp, 0x100));
	EXPECT_EQ(MEM_ReadDword(block + 0x0E), REAL_MakeFarPointer(psp, 0xFFFE));
	EXPECT_EQ(DOS_GetDTA(), REAL_MakeFarPointer(psp, 0x80));
}

TEST_F(DosExec, ExeIsRelocatedAndReturnsItsCode)
{
	AddProgram("MZ", GuestBytes("EXEC_MZ.BIN"));
	EXPECT_FALSE(Exec("MZ.EXE", 0));
	const uint16_t psp = harness.ResultWord(0);
	const uint16_t cs = harness.ResultWord(2);
	// The image follows the PSP, which is 10h paragraphs long.
	EXPECT_EQ(cs, psp + 0x10);
	// The file holds 1234h at the relocated place and the loader adds the load segment.
	EXPECT_EQ(harness.ResultWord(4), uint16_t(0x1234 + cs));
	EXPECT_EQ(harness.ResultWord(6), cs);
	EXPECT_EQ(harness.ResultWord(8), 0x0300);
	EXPECT_EQ(ReturnCode(), 0x0007);
}

TEST_F(DosExec, ExeWithoutExtraParagraphsLoadsAtTheTopOfItsBlock)
{
	std::vector<uint8_t> bytes = GuestBytes("EXEC_MZ.BIN");
	// The words at 0Ah and 0Ch are the minimum and maximum of extra paragraphs; with both zero the
	// image goes to the end of the block.
	PutWord(bytes, 0x0A, 0);
	PutWord(bytes, 0x0C, 0);
	PutWord(bytes, 0x10, 0x01D0); // the stack inside the 480-byte image
	AddProgram("MZ", bytes);
	EXPECT_FALSE(Exec("MZ.EXE", 0));
	const uint16_t psp = harness.ResultWord(0);
	const DOS_MemBlock mcb(uint16_t(psp - 1));
	const uint32_t image_size = 512 - 32;
	// 480 bytes are 30 paragraphs, so the image starts 30 paragraphs below the block's end.
	EXPECT_EQ(harness.ResultWord(2), uint16_t(((uint32_t(psp) + mcb.Size()) * 16 - image_size) / 16));
	EXPECT_EQ(harness.ResultWord(4), uint16_t(0x1234 + harness.ResultWord(2)));
}

TEST_F(DosExec, LoadOnlyAndOverlayModes)
{
	AddProgram("MZ", GuestBytes("EXEC_MZ.BIN"));
	EXPECT_FALSE(Exec("MZ.EXE", 1));
	const uint16_t psp = DOS_GetCurrentPSP();
	ASSERT_NE(psp, shell);
	EXPECT_EQ(DOS_ProcessBlock(psp).ParentSegment(), shell);
	EXPECT_EQ(MEM_ReadDword(block + 0x12), REAL_MakeFarPointer(uint16_t(psp + 0x10), 0));
	EXPECT_EQ(MEM_ReadDword(block + 0x0E), REAL_MakeFarPointer(uint16_t(psp + 0x10), 0x0300));
	EXPECT_EQ(harness.ResultWord(2), 0); // not started

	// Loading without running left the child current, and the overlay has to be requested by the
	// shell.
	DOS_SetCurrentPSP(shell);
	// The factor is added in place of the load segment, so the operand becomes 1234h + 4321h =
	// 5555h although the image lies at 7000h. An overlay gets no PSP of its own.
	EXPECT_FALSE(Exec("MZ.EXE", 3, "", 0x7000, 0x4321));
	const uint32_t fixup = 0x70000 + 0x0C + 1; // the MOV AX operand in the image
	EXPECT_EQ(MEM_ReadWord(fixup), 0x1234 + 0x4321);
	EXPECT_EQ(DOS_GetCurrentPSP(), shell);
}

TEST_F(DosExec, SignatureAndSizeDecideTheImageKind)
{
	// Twenty bytes are less than the 28-byte header, so despite its signature this loads as a COM
	// image with entry at 100h.
	std::vector<uint8_t> short_mz(20, 0x90);
	short_mz[0] = 'M';
	short_mz[1] = 'Z';
	std::vector<uint8_t> zm(28, 0);
	zm[0] = 'Z';
	zm[1] = 'M';
	PutWord(zm, 0x04, 0x0801); // the low 11 bits: one page
	// One header paragraph of 16 bytes leaves 512 - 16 = 496 bytes of image, or 31 paragraphs. The
	// size comes from the header, though the file has only 28 bytes.
	PutWord(zm, 0x08, 1);
	PutWord(zm, 0x0A, 0x10);
	PutWord(zm, 0x0C, 0x10);
	PutWord(zm, 0x10, 0x0400);
	PutWord(zm, 0x14, 0x0012);
	PutWord(zm, 0x16, 0x0003);
	AddProgram("SHORTMZ", short_mz);
	AddProgram("ZM", zm);
	EXPECT_FALSE(Exec("SHORTMZ.EXE", 1));
	uint16_t psp = DOS_GetCurrentPSP();
	EXPECT_EQ(MEM_ReadDword(block + 0x12), REAL_MakeFarPointer(psp, 0x100));
	EXPECT_EQ(MEM_ReadByte((uint32_t(psp) << 4) + 0x100), 'M');
	DOS_SetCurrentPSP(shell);
	DOS_FreeProcessBlocks(psp);
	EXPECT_FALSE(Exec("ZM.EXE", 1)) << reg_ax;
	psp = DOS_GetCurrentPSP();
	// The header's CS of 3 is relative to the image, which starts at PSP + 10h; the stack segment
	// is 0 and stays at the image start.
	EXPECT_EQ(MEM_ReadDword(block + 0x12), REAL_MakeFarPointer(uint16_t(psp + 0x10 + 3), 0x12));
	EXPECT_EQ(MEM_ReadDword(block + 0x0E), REAL_MakeFarPointer(uint16_t(psp + 0x10), 0x400));
	// Minimum: (10h + 16) paragraphs and the 496-byte image.
	EXPECT_GE(DOS_MemBlock(uint16_t(psp - 1)).Size(), 0x20 + 31);
}

TEST_F(DosExec, NewAndChildPsps)
{
	uint16_t segment = 0, size = 0x20;
	ASSERT_TRUE(DOS_AllocateBlock(segment, size));
	const uint16_t file_refs = uint16_t(DOS_FileOfHandle(0)->reference_count);
	// AH=55h builds a child PSP at DX with SI as its memory end and makes it current.
	reg_ax = 0x5500;
	reg_dx = segment;
	reg_si = 0x1234;
	SegSetReal(SEG_SS, shell);
	reg_esp = 0x0FF0;
	CALLBACK_CallRealInt(0x21);
	EXPECT_EQ(DOS_GetCurrentPSP(), segment);
	const DOS_ProcessBlock child(segment);
	EXPECT_EQ(child.MemoryEnd(), 0x1234);
	EXPECT_EQ(child.ParentSegment(), shell);
	EXPECT_EQ(child.Environment(), shell_env);
	EXPECT_EQ(child.HandleToFile(0), DOS_ProcessBlock(shell).HandleToFile(0));
	EXPECT_EQ(DOS_FileOfHandle(0)->reference_count, file_refs + 3); // handles 0-2 inherited

	// AH=26h copies the current PSP, so the shell has to be current again before the call.
	DOS_SetCurrentPSP(shell);
	MEM_WriteByte((uint32_t(shell) << 4) + 0x80, 2);
	MEM_WriteByte((uint32_t(shell) << 4) + 0x81, 'h');
	reg_ax = 0x2600;
	reg_dx = segment;
	reg_esp = 0x0FF0;
	CALLBACK_CallRealInt(0x21);
	EXPECT_EQ(DOS_GetCurrentPSP(), shell);
	EXPECT_EQ(child.MemoryEnd(), uint16_t(segment + DOS_ProcessBlock(shell).MemoryEnd()));
	EXPECT_EQ(MEM_ReadByte((uint32_t(segment) << 4) + 0x81), 'h');
	EXPECT_EQ(child.HandleToFile(1), DOS_ProcessBlock(shell).HandleToFile(1));
	EXPECT_EQ(DOS_FileOfHandle(0)->reference_count, file_refs + 3); // copied without new references
}

TEST_F(DosExec, ResidentProgramKeepsItsMemory)
{
	AddProgram("TSR", GuestBytes("EXEC_TSR.BIN"));
	EXPECT_FALSE(Exec("TSR.COM", 0));
	EXPECT_EQ(DOS_GetCurrentPSP(), shell);
	EXPECT_EQ(ReturnCode(), 0x0305);
	bool kept = false;
	// A program's block is owned by its own PSP, one paragraph above the control block. The size
	// of 20h shows that the block was cut to what the program asked to keep.
	for (const McbEntry& e : ChainDump())
		if (e.owner == uint16_t(e.segment + 1) && e.size == 0x20) kept = true;
	EXPECT_TRUE(kept);
}

TEST_F(DosExec, NestedThreeDeepUnwindsInOrder)
{
	AddProgram("NEST", GuestBytes("EXEC_NEST.BIN"));
	const std::vector<McbEntry> before = ChainDump();
	EXPECT_FALSE(Exec("NEST.COM", 0, " 1"));
	// Three levels finished, and the bytes that follow list them innermost first. Each level ends
	// with its own digit as exit code, so the shell gets '1'.
	EXPECT_EQ(harness.Result(0x1F), 3);
	EXPECT_EQ(harness.Result(0x20), '3');
	EXPECT_EQ(harness.Result(0x21), '2');
	EXPECT_EQ(harness.Result(0x22), '1');
	EXPECT_EQ(harness.Result(0x11), '2'); // level 1 saw code '2'
	EXPECT_EQ(harness.Result(0x12), '3');
	EXPECT_EQ(ReturnCode(), '1');
	EXPECT_EQ(DOS_GetCurrentPSP(), shell);
	EXPECT_TRUE(ChainDump() == before);
}

TEST_F(DosExec, FailingExecChangesNothing)
{
	std::vector<uint8_t> long_header(64, 0);
	long_header[0] = 'M';
	long_header[1] = 'Z';
	PutWord(long_header, 0x04, 0x100); // pages
	// 100h paragraphs are 4096 bytes, far more than the 64 in the file, though within the 100h
	// pages claimed.
	PutWord(long_header, 0x08, 0x100); // header paragraphs: beyond the file
	std::vector<uint8_t> header_fills_pages = long_header;
	PutWord(header_fills_pages, 0x04, 1);
	// 20h paragraphs are 512 bytes, exactly the one page claimed, which leaves no image at all.
	PutWord(header_fills_pages, 0x08, 0x20);
	AddProgram("EMPTY", {});
	AddProgram("LONGHDR", long_header);
	AddProgram("FULLHDR", header_fills_pages);
	AddProgram("TINY", GuestBytes("EXEC_TINY.BIN"));
	uint16_t missing_handle = 0;
	// The expected code is taken from a plain open of the same name, so loading must pass on the
	// error of the open.
	DOS_OpenHandle("MISSING.COM", 0, missing_handle);
	const uint16_t missing_error = DOS_LastError;

	struct Case {
		const char* name;
		uint8_t mode;
		bool short_memory;
		uint16_t error;
	};
	const Case cases[] = {
	    {"MISSING.COM", 0, false, missing_error}, {"EMPTY.COM", 0, false, 5},
	    {"TINY.COM", 0, true, 8},                 {"TINY.COM", 5, false, 1},
	    {"LONGHDR.EXE", 0, false, 0x0B},          {"FULLHDR.EXE", 0, false, 0x0B},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		SCOPED_TRACE(c.mode);
		uint16_t hog = 0;
		if (c.short_memory) {
			// Asking for FFFFh paragraphs has to fail and reports the largest free block. Taking
			// all but 800h of it leaves 32 KB there, too little for TINY.COM.
			uint16_t largest = 0xFFFF;
			EXPECT_FALSE(DOS_AllocateBlock(hog, largest));
			uint16_t size = uint16_t(largest - 0x800);
			ASSERT_TRUE(DOS_AllocateBlock(hog, size));
		}
		// Taken after the hog's allocation, so that a difference can come only from the failed
		// start.
		const std::vector<McbEntry> chain = ChainDump();
		uint8_t handles[20];
		// The 20 bytes at PSP offset 18h are the handle table; a program file left open would show
		// up here.
		MEM_CopyToHost((uint32_t(shell) << 4) + 0x18, handles, 20);
		EXPECT_TRUE(Exec(c.name, c.mode));
		EXPECT_EQ(reg_ax, c.error);
		EXPECT_TRUE(ChainDump() == chain);
		uint8_t after[20];
		MEM_CopyToHost((uint32_t(shell) << 4) + 0x18, after, 20);
		EXPECT_EQ(std::memcmp(handles, after, 20), 0);
		EXPECT_EQ(DOS_GetCurrentPSP(), shell);
		if (hog) DOS_FreeBlock(hog);
	}
}

// C: and D: are host directories; programs load from C:.
class DosExecOnDrives : public DosExec {
protected:
	void SetUp() override
	{
		// The base setup starts the kernel, so it has to run before the drives are entered. Index
		// 2 is C:, which also becomes the current drive for names without a letter.
		DosExec::SetUp();
		DOS_DriveTable[2] = HostDirDrive::Mount(c_dir.path, HostDirAllocation());
		DOS_DriveTable[3] = HostDirDrive::Mount(d_dir.path, HostDirAllocation());
		ASSERT_NE(DOS_DriveTable[2], nullptr);
		ASSERT_NE(DOS_DriveTable[3], nullptr);
		DOS_SetCurrentDrive(2);
	}
	void Put(const std::string& host_name, const std::vector<uint8_t>& bytes)
	{
		WriteHostFile(c_dir / host_name, std::string(bytes.begin(), bytes.end()));
	}
	// The host file a DOS name became, found without regard to case.
	static std::string Find(const TempDir& dir, const char* name)
	{
		// Stays empty when nothing matches, which the tests use to show that a file is gone.
		std::string found;
		if (DIR* d = opendir(dir.path.c_str())) {
			while (dirent* e = readdir(d))
				if (strcasecmp(e->d_name, name) == 0) found = dir / e->d_name;
			closedir(d);
		}
		return found;
	}
	// As fixture members the directories outlive TearDown, so the kernel is shut down before they
	// go away.
	TempDir c_dir, d_dir;
};

TEST_F(DosExecOnDrives, ProgramsLoadFromAHostDirectory)
{
	mkdir((c_dir / "GAMES").c_str(), 0755);
	Put("GAMES/DOOM.EXE", GuestBytes("EXEC_ENTRY.BIN")); // a COM image under an EXE name
	Put("MZ.EXE", GuestBytes("EXEC_MZ.BIN"));
	// Without a signature in the file the extension does not matter, and it is started as a COM
	// image.
	EXPECT_FALSE(Exec("C:\\GAMES\\DOOM.EXE", 0)) << reg_ax;
	EXPECT_EQ(entry.name, "DOOM");
	const uint32_t env = uint32_t(DOS_ProcessBlock(entry.es).Environment()) << 4;
	EXPECT_EQ(MEM_StringToHost(env + 35, 64), "C:\\GAMES\\DOOM.EXE");
	EXPECT_EQ(ReturnCode(), 0);

	EXPECT_FALSE(Exec("mz.exe", 0)) << reg_ax;
	EXPECT_EQ(harness.ResultWord(4), uint16_t(0x1234 + harness.ResultWord(2)));
	EXPECT_EQ(ReturnCode(), 7);

	const std::vector<McbEntry> chain = ChainDump();
	EXPECT_TRUE(Exec("C:\\NOPE.COM", 0));
	EXPECT_EQ(reg_ax, 2);
	EXPECT_TRUE(ChainDump() == chain);
}

TEST_F(DosExecOnDrives, FcbProgramWorksOnHostFiles)
{
	Put("FCB.COM", GuestBytes("EXEC_FCB.BIN"));
	// The same name with different contents on both drives shows which drive an FCB reached:
	// results 20h and 22h must be 'c' and 'd'.
	WriteHostFile(c_dir / "SAME.DAT", std::string(128, 'c'));
	WriteHostFile(d_dir / "SAME.DAT", std::string(128, 'd'));
	WriteHostFile(c_dir / "OLD.TMP", "old");
	EXPECT_FALSE(Exec("FCB.COM", 0)) << reg_ax;
	struct Case {
		uint32_t offset;
		uint16_t value;
	};
	const Case cases[] = {{0x00, 0}, {0x02, 0}, {0x04, 0}, {0x06, 0}, {0x08, 0}, {0x0A, 0},
	                      {0x0C, 3}, {0x0E, 3}, {0x10, 3}, {0x12, 0}, {0x14, 0xFF}, {0x16, 0},
	                      {0x18, 0xFF}, {0x1C, 0}, {0x1E, 0}, {0x20, 'c'}, {0x22, 'd'}, {0x24, 3}};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.offset);
		EXPECT_EQ(harness.ResultWord(c.offset), c.value);
	}
	// The archive bit 20h is masked out and may be set or not.
	EXPECT_EQ(harness.ResultWord(0x1A) & ~0x20, 0); // neither hidden nor anything else
	// Five records of 64 bytes, each starting with its number from 1 to 5 and otherwise zero.
	std::string expected(320, '\0');
	for (int k = 0; k < 5; ++k) expected[size_t(k) * 64] = char(k + 1);
	const std::string done = Find(c_dir, "DONE.DAT");
	ASSERT_FALSE(done.empty());
	EXPECT_EQ(ReadHostFile(done), expected);
	EXPECT_TRUE(Find(c_dir, "KEEP.DAT").empty());
	EXPECT_TRUE(Find(c_dir, "TEST1.TMP").empty());
	EXPECT_TRUE(Find(c_dir, "TEST2.TMP").empty());
	EXPECT_TRUE(Find(c_dir, "OLD.TMP").empty());
	// Find takes the question mark literally, so this looks for a file created under the
	// unexpanded pattern.
	EXPECT_TRUE(Find(c_dir, "D?NE.DAT").empty());
	EXPECT_EQ(ReadHostFile(d_dir / "SAME.DAT"), std::string(128, 'd'));
}

TEST_F(DosExecOnDrives, FcbSearchesWriteUnopenedFcbsAndSizesCountRecords)
{
	WriteHostFile(c_dir / "A.TXT", std::string(129, 'a'));
	WriteHostFile(c_dir / "B.TXT", "b");
	WriteHostFile(c_dir / "C.DAT", "c");
	const uint32_t base = uint32_t(shell) << 4;
	// Issues one INT 21h function from the shell with DS:DX on an FCB and returns AL, which is 0
	// for success and FFh for failure.
	auto call = [&](uint8_t ah, uint16_t dx) {
		reg_ax = uint16_t(ah << 8);
		reg_dx = dx;
		SegSetReal(SEG_DS, shell);
		SegSetReal(SEG_SS, shell);
		reg_esp = 0x0FF0;
		CALLBACK_CallRealInt(0x21);
		return reg_al;
	};
	DOS_SetDTA(REAL_MakeFarPointer(shell, 0x400));
	// A plain FCB: the entries come back as plain unopened FCBs on drive C:.
	const char pattern[] = "\0????????TXT";
	// Twelve bytes: the drive, eight of name and three of extension, without the literal's
	// terminator.
	MEM_CopyFromHost(base + 0x300, pattern, 12);
	std::set<std::string> found;
	for (uint8_t ah = 0x11; call(ah, 0x300) == 0; ah = 0x12) {
		// The search asked for drive 0, the current one, and the entry names it as 3, which is C:.
		EXPECT_EQ(MEM_ReadByte(base + 0x400), 3);
		found.insert(MEM_StringToHost(base + 0x401, 11));
		if (found.size() > 5) break;
	}
	EXPECT_EQ(found, (std::set<std::string>{"A       TXT", "B       TXT"}));
	// An extended FCB asks with its attribute and gets extended entries.
	MEM_WriteByte(base + 0x500, 0xFF);
	// Five reserved bytes and the attribute follow the FFh mark, so the plain FCB starts at offset
	// 7. The results are shifted alike, with the name at 408h.
	for (uint32_t i = 1; i < 7; ++i) MEM_WriteByte(base + 0x500 + i, 0);
	const char data_pattern[] = "\0????????DAT";
	MEM_CopyFromHost(base + 0x507, data_pattern, 12);
	EXPECT_EQ(call(0x11, 0x500), 0);
	EXPECT_EQ(MEM_ReadByte(base + 0x400), 0xFF);
	EXPECT_EQ(MEM_StringToHost(base + 0x408, 11), "C       DAT");
	EXPECT_EQ(MEM_ReadDword(base + 0x407 + 0x10), 1u);
	EXPECT_EQ(call(0x12, 0x500), 0xFF);
	// File size in records, with record size 0 counting as 128.
	const char a_name[] = "\0A       TXT";
	MEM_CopyFromHost(base + 0x300, a_name, 12);
	for (uint32_t i = 12; i < 0x25; ++i) MEM_WriteByte(base + 0x300 + i, 0);
	EXPECT_EQ(call(0x23, 0x300), 0);
	// 129 bytes in records of 128 round up to two; with record size 1 the count below is 129.
	EXPECT_EQ(MEM_ReadDword(base + 0x321), 2u);
	MEM_WriteWord(base + 0x30E, 1);
	EXPECT_EQ(call(0x23, 0x300), 0);
	EXPECT_EQ(MEM_ReadDword(base + 0x321), 129u);
	MEM_WriteByte(base + 0x301, 'Q');
	EXPECT_EQ(call(0x23, 0x300), 0xFF);
}

TEST(DosProgramName, TitleNameAndCaptureStem)
{
	struct Case {
		const char* mcb;
		const char* title;
		const char* stem;
	};
	// A title falls back to TARVIK when the name is empty or unprintable. The stem is lower case
	// and loses dots and slashes, so ../../x becomes x and cannot lead into another directory.
	const Case cases[] = {
	    {"DOOM", "DOOM", "doom"}, {"", "TARVIK", "tarvik"}, {"../../x", "../../x", "x"},
	    {"a/b", "a/b", "ab"},     {"\x01\x02", "TARVIK", "tarvik"}, {"My_G-1", "My_G-1", "my_g-1"},
	};
	MEM_Init(1);
	// The name is read from the control block of the current PSP, one paragraph below at 2000h.
	DOS_SetCurrentPSP(0x2001);
	for (const Case& c : cases) {
		SCOPED_TRACE(c.mcb);
		char name[8] = {};
		std::strncpy(name, c.mcb, 8);
		DOS_MemBlock(0x2000).SetName(name);
		DOS_UpdateProgramName();
		EXPECT_EQ(std::string(RunningProgramName), c.title);
		EXPECT_EQ(DOS_CaptureStem(), c.stem);
	}
	char name[8];
	DOS_ProgramNameFromPath("C:\\GAMES\\DOOM.EXE", name);
	EXPECT_EQ(std::string(name, 8), std::string("DOOM\0\0\0\0", 8));
	DOS_ProgramNameFromPath("d:longername1.com", name);
	// A name of eight characters fills the field without a terminator, so the comparisons use a
	// fixed length of 8.
	EXPECT_EQ(std::string(name, 8), "LONGERNA");
	DOS_ProgramNameFromPath("c:/bin/x.y.z", name);
	// The name ends at the first dot, and a forward slash separates directories as well.
	EXPECT_EQ(std::string(name, 8), std::string("X\0\0\0\0\0\0\0", 8));
	MEM_Shutdown();
}

} // namespace
