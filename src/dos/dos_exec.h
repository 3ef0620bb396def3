// Program loading and termination: EXEC (load and run, load only, overlay), the environment
// and PSP of a new program, termination back into the parent, the two PSP-creating calls,
// and the running program's name for the window title and capture file names.
#pragma once

#include <cstdint>
#include <string>

struct DOS_ExecParams;

// The running program's name as the title shows it (printable bytes, "TARVIK" for none).
extern char RunningProgramName[9];

constexpr uint16_t DOSERR_BadEnvironment = 0x0A;
constexpr uint16_t DOSERR_FormatInvalid = 0x0B;

// INT 21h AH=4Bh: modes 0 (load and execute), 1 (load only) and 3 (overlay). `block` is the
// linear address of the parameter block. False with DOS_LastError; on success in mode 0 the
// interrupt frame on the guest stack enters the program.
bool DOS_LoadProgram(const char* name, uint32_t block, uint8_t mode);

// Builds a program's environment from `segment` (0: the current PSP's), followed by the word
// 0001h and the program's full name; `segment` receives the new block.
bool DOS_SetupEnvironment(const char* name, uint16_t& segment);
void DOS_SetupPsp(uint16_t environment, uint16_t psp_segment, uint16_t size);
// The command tail at PSP:0080h, at most 126 characters and the CR.
void DOS_SetupCommandTail(uint16_t psp_segment, const DOS_ExecParams& params);
// The parent's AX, CX, DX, BX, SI, DI, BP, DS, ES as nine words below its interrupt frame.
void DOS_SaveRegisters();
void DOS_RestoreRegisters();

// AH=26h and AH=55h.
void DOS_NewPsp(uint16_t segment, uint16_t size);
void DOS_ChildPsp(uint16_t segment, uint16_t memory_end);

// The 8 MCB name bytes for a program started as `path`: the last component, upper-cased,
// cut at its dot and at 8 characters, padded with zero bytes.
void DOS_ProgramNameFromPath(const char* path, char name[8]);
// Refreshes RunningProgramName from the current PSP's MCB and updates the title.
void DOS_UpdateProgramName();
// The file-safe stem for capture files: a-z, 0-9, "_" and "-" of the lower-cased name,
// "tarvik" when nothing is left.
std::string DOS_CaptureStem();
