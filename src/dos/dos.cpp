/*
 * Brings up and tears down the emulated DOS kernel and answers interrupts 20h and 25h to 27h. The
 * constructor hooks the interrupt vectors, resets the shared kernel state, starts the subsystems
 * and takes the date and time from the host; the destructor undoes this. Handlers take their
 * arguments from the guest registers and leave results there. One module instance exists at a
 * time, because the state it resets is global.
 */
#include "dos/dos.h"

#include <ctime>

#include "cpu/cpu_cycles.h"
#include "cpu/cpu_state.h"
#include "dos/dos_drive.h"
#include "dos/dos_files.h"
#include "dos/dos_int21.h"
#include "dos/dos_memory.h"
#include "dos/dos_multiplex.h"
#include "dos/dos_tables.h"
#include "frame/config.h"
#include "platform/memory.h"

DOS_KernelStateRecord DOS_KernelState;
uint16_t DOS_LastError = 0;
bool DOS_ConsoleEcho = false;
void (*DOS_InitProgramsHook)() = nullptr;
uint8_t DOS_TransferBuffer[DOS_TransferBufferSize];

namespace {

DOS* dos_module = nullptr;

constexpr uint32_t BdaTickCount = 0x46C;

void SetDateFromHost()
{
	const std::time_t now = std::time(nullptr);
	std::tm local{};
	localtime_r(&now, &local);
	DOS_KernelState.date_year = uint16_t(local.tm_year + 1900);
	DOS_KernelState.date_month = uint8_t(local.tm_mon + 1);
	DOS_KernelState.date_day = uint8_t(local.tm_mday);
	const uint32_t seconds = uint32_t(local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec);
	// The BIOS counts ticks since midnight at about 18.2 a second: noon is 43200 s, stored as
	// 786240.
	MEM_WriteDword(BdaTickCount, uint32_t(double(seconds) * 18.2));
}

// INT 25h and 26h: AL drive, CX count (FFFFh: a packet at DS:BX), DX first sector.
uint32_t AbsoluteSectors(bool write)
{
	DOS_Drive* drive = reg_al < DOS_DriveCount ? DOS_DriveTable[reg_al] : nullptr;
	bool ok = false;
	if (drive != nullptr && drive->HasAbsoluteSectors()) {
		uint32_t first = reg_dx;
		uint16_t count = reg_cx;
		uint32_t buffer = REAL_ToLinear(uint16_t(SegValue(SEG_DS)), reg_bx);
		// The packet holds a dword first sector at +0, a word count at +4 and a far pointer to the
		// buffer at +6; DX and BX then no longer give sector and buffer.
		if (count == 0xFFFF) {
			const uint32_t packet = buffer;
			first = MEM_ReadDword(packet);
			count = uint16_t(MEM_ReadWord(packet + 4));
			buffer = REAL_FarToLinear(MEM_ReadDword(packet + 6));
		}
		ok = write ? drive->WriteAbsoluteSectors(first, count, buffer) : drive->ReadAbsoluteSectors(first, count, buffer);
	} else if (drive != nullptr) {
		// A drive without sectors: reads answer success without moving data (programs probe
		// drives this way); a write that moves nothing must not claim success.
		ok = !write;
	}
	if (ok) {
		reg_ax = 0;
		reg_flags &= ~FLAG_CF;
	} else {
		reg_ax = 0x8002;
		reg_flags |= FLAG_CF;
	}
	return 0;
}

} // namespace

void DOS_SetErrorCode(uint16_t code) { DOS_LastError = code; }

void DOS_ChargeCycles(uint32_t units)
{
	CPU_ChargeCycles(4u * units, 5);
}

uint8_t DOS_WeekDay(uint16_t year, uint8_t month, uint8_t day)
{
	// January and February count as months 11 and 12 of the year before, so a leap day ends the
	// shifted year. The result is 0 for Sunday: 1 January 2000 gives a=1, y=1999, m=11, sum 2512,
	// and 2512 % 7 = 6, Saturday.
	const int a = (14 - month) / 12;
	const int y = year - a;
	const int m = month + 12 * a - 2;
	return uint8_t((day + y + y / 4 - y / 100 + y / 400 + 31 * m / 12) % 7);
}

uint32_t DOS_Int20Handler()
{
	// AH=4Ch with AL=0 is the terminate call, so the exit code is always 0.
	reg_ax = 0x4C00;
	return DOS_Int21Handler();
}

uint32_t DOS_Int25Handler() { return AbsoluteSectors(false); }
uint32_t DOS_Int26Handler() { return AbsoluteSectors(true); }

uint32_t DOS_Int27Handler()
{
	// Bytes round up to 16-byte paragraphs. The 32-bit sum keeps DX=FFFFh from wrapping: it gives
	// 1000h.
	uint16_t paragraphs = uint16_t((uint32_t(reg_dx) + 15) / 16);
	// If the resize fails, the process is not ended and the handler simply returns.
	if (DOS_ResizeBlock(DOS_GetCurrentPSP(), paragraphs)) {
		DOS_KernelState.return_code = reg_al;
		DOS_EndProcess(true);
	}
	return 0;
}

DOS::DOS(Section* configured_from) : Module_base(configured_from)
{
	struct Entry {
		CALLBACK_HandlerFn handler;
		uint32_t type;
		const char* description;
		uint8_t vector;
	};
	static const Entry entries[7] = {
	    {DOS_Int20Handler, CB_IRET, "DOS Int 20", 0x20},   {DOS_Int21Handler, CB_IRET_STI, "DOS Int 21", 0x21},
	    {DOS_Int25Handler, CB_RETF, "DOS Int 25", 0x25},   {DOS_Int26Handler, CB_RETF, "DOS Int 26", 0x26},
	    {DOS_Int27Handler, CB_IRET, "DOS Int 27", 0x27},   {nullptr, CB_IRET, "DOS Int 28", 0x28},
	    {nullptr, CB_INT29, "CON Output Int 29", 0x29},
	};
	for (uint32_t i = 0; i < 7; ++i) {
		callbacks[i].Install(entries[i].handler, entries[i].type, entries[i].description);
		callbacks[i].HookVector(entries[i].vector);
	}
	DOS_KernelState = DOS_KernelStateRecord();
	DOS_LastError = 0;
	DOS_ConsoleEcho = false;
	DOS_InitFileTables();
	DOS_InitDevices();
	DOS_InitTables();
	DOS_InitMemory();
	if (DOS_InitProgramsHook != nullptr)
		DOS_InitProgramsHook();
	DOS_InitMultiplex();
	DOS_SetCurrentDrive(25);
	// Drives count from A=0, so 25 is Z:. The direct store sets it whatever the call above
	// returned.
	DOS_KernelState.current_drive = 25;
	DOS_KernelState.version_major = 5;
	DOS_KernelState.version_minor = 0;
	DOS_KernelState.version_revision = 0;
	SetDateFromHost();
}

DOS::~DOS()
{
	// The table owns its drives; clearing each entry leaves no dangling pointer for a later
	// module.
	for (DOS_Drive*& drive : DOS_DriveTable) {
		delete drive;
		drive = nullptr;
	}
	DOS_ShutdownMultiplex();
	DOS_ShutdownFileTables();
	DOS_ShutdownDevices();
	DOS_ShutdownMemory();
	DOS_ShutdownTables();
	for (CallbackHandle& handle : callbacks) handle.Uninstall();
}

void DOS_ModuleShutdown(Section*)
{
	delete dos_module;
	dos_module = nullptr;
}

void DOS_ModuleInit(Section* section)
{
	// The old module must go first: its destructor would otherwise wipe the drives and tables the
	// new one had just set up.
	delete dos_module;
	dos_module = new DOS(section);
	if (section) section->AddDestroyHandler(DOS_ModuleShutdown, false);
}

void DOS_CreateForTest()
{
	delete dos_module;
	dos_module = new DOS(nullptr);
}

void DOS_DestroyForTest() { DOS_ModuleShutdown(nullptr); }
