// The DOS kernel module: its scalar state, the installed interrupt vectors (20h, 21h, 25h to
// 29h), the INT 21h dispatcher and the cycle charge of kernel transfers.
#pragma once

#include <cstdint>

#include "frame/module.h"
#include "platform/callback.h"

class Section;

struct DOS_KernelStateRecord {
	uint8_t current_drive = 25;
	uint8_t version_major = 5, version_minor = 0, version_revision = 0;
	uint16_t date_year = 1980;
	uint8_t date_month = 1, date_day = 1;
	bool verify_flag = false;
	bool break_flag = false;
	uint8_t return_code = 0, return_type = 0;
	uint16_t first_mcb = 0x0102;
	uint16_t root_psp = 0;
	uint16_t alloc_strategy = 0;
	uint32_t mediaid_table = 0;        // DOS_MediaIdTable
	uint32_t temp_dta = 0;             // DOS_ScratchDTA
	uint32_t temp_dta_fcb_delete = 0;
	uint32_t dbcs_table = 0;
	const uint8_t* country_info = nullptr; // the 34-byte country record
};
extern DOS_KernelStateRecord DOS_KernelState;

// Aliases under the names the drive and FCB code use.
inline uint32_t& DOS_MediaIdTable = DOS_KernelState.mediaid_table;
inline uint32_t& DOS_ScratchDTA = DOS_KernelState.temp_dta;

extern uint16_t DOS_LastError;
extern bool DOS_ConsoleEcho;
constexpr uint32_t DOS_TransferBufferSize = 65536;
extern uint8_t DOS_TransferBuffer[DOS_TransferBufferSize];

// DOS error codes used by the kernel.
enum DOS_Error : uint16_t {
	DOSERR_FunctionNumberInvalid = 1,
	DOSERR_FileNotFound = 2,
	DOSERR_PathNotFound = 3,
	DOSERR_TooManyOpenFiles = 4,
	DOSERR_AccessDenied = 5,
	DOSERR_InvalidHandle = 6,
	DOSERR_McbDestroyed = 7,
	DOSERR_InsufficientMemory = 8,
	DOSERR_InvalidBlock = 9,
	DOSERR_InvalidDrive = 0x0F,
	DOSERR_NoMoreFiles = 0x12,
	DOSERR_FileExists = 0x50,
};

void DOS_SetErrorCode(uint16_t code);
// Takes 4 cycles per byte moved from the current slice, leaving at least 5.
void DOS_ChargeCycles(uint32_t units);

uint32_t DOS_Int20Handler();
uint32_t DOS_Int25Handler();
uint32_t DOS_Int26Handler();
uint32_t DOS_Int27Handler();

// Registers the built-in programs on drive Z: while the kernel is built; set by the shell's
// program framework (null in builds without the shell, such as the kernel's own tests).
extern void (*DOS_InitProgramsHook)();
void DOS_InitMultiplex();
void DOS_EndProcess(bool resident);

class DOS : public Module_base {
public:
	explicit DOS(Section* configured_from);
	~DOS() override;

private:
	CallbackHandle callbacks[7]; // INT 20h, 21h, 25h, 26h, 27h, 28h, 29h
};

// Section functions (dos section; not re-runnable).
void DOS_ModuleInit(Section* section);
void DOS_ModuleShutdown(Section* section);

// Start-up without the configuration (tests): builds the kernel as DOS_ModuleInit does.
void DOS_CreateForTest();
void DOS_DestroyForTest();

// The date derived for AH=2Ah, exposed for tests.
uint8_t DOS_WeekDay(uint16_t year, uint8_t month, uint8_t day);
