#include "dos/mscdex.h"

#include <cstring>
#include <string>

#include "cpu/cpu_state.h"
#include "dos/dos_multiplex.h"
#include "dos/dos_tables.h"
#include "frame/sections.h"
#include "frame/support.h"
#include "platform/callback.h"
#include "platform/memory.h"

namespace {

struct DriveRecord {
	uint8_t letter = 0; // 0 = A:
	bool last_result = true;
	std::shared_ptr<CDROM_Interface> backend;
};

struct Driver {
	unsigned count = 0;
	DriveRecord drives[8];
	uint16_t header = 0;
	uint32_t request = 0; // linear address of the current request header, 0 = none
	uint32_t buffer = 0; // 2048 bytes of table memory for descriptor reads, taken on first use
};

Driver* driver = nullptr;

// Guest transfers stay inside the real-mode address space (1 MB plus the high area).
constexpr uint32_t RealModeEnd = 0x110000;
bool FitsRealMode(uint32_t linear, uint32_t bytes) { return linear < RealModeEnd && bytes <= RealModeEnd - linear; }

constexpr uint16_t StrategyOffset = 0x16, InterruptOffset = 0x1B, FarReturnOffset = 0x1A;

uint32_t HeaderBase() { return uint32_t(driver->header) << 4; }

void SetEntries(bool active, uint8_t first_letter)
{
	MEM_WriteWord(HeaderBase() + 6, active ? StrategyOffset : FarReturnOffset);
	MEM_WriteWord(HeaderBase() + 8, active ? InterruptOffset : FarReturnOffset);
	MEM_WriteByte(HeaderBase() + 0x14, active ? first_letter + 1u : 0u);
}

uint32_t StrategyEntry()
{
	driver->request = (SegValue(SEG_ES) << 4) + reg_bx;
	return 0;
}

void WriteStub(uint32_t address, uint16_t callback)
{
	MEM_WriteByte(address, 0xFE);
	MEM_WriteByte(address + 1, 0x38);
	MEM_WriteWord(address + 2, callback);
	MEM_WriteByte(address + 4, 0xCB);
}

uint32_t DeviceRequest();

// Appends the header to the device chain; a chain that loops or runs too long is left alone.
void LinkHeader()
{
	uint32_t next = DOS_SysVars().DeviceChain();
	uint32_t field = (uint32_t(DOS_SysVarsSegment) << 4) + DOS_SysVars::NulHeaderOffset;
	for (unsigned walked = 0; walked < 64; ++walked) {
		if (next == 0xFFFFFFFFu) {
			MEM_WriteDword(field, uint32_t(driver->header) << 16);
			return;
		}
		field = ((next >> 16) << 4) + (next & 0xFFFF);
		if (field == HeaderBase()) break;
		next = MEM_ReadDword(field);
	}
	LOG_Message("MSCDEX: the device chain does not end; the CD-ROM driver is not linked into it");
}

void CreateHeader(uint8_t letter)
{
	driver->header = DOS_AllocTableMemory(2);
	const uint32_t base = HeaderBase();
	MEM_WriteDword(base, 0xFFFFFFFFu);
	MEM_WriteWord(base + 4, 0xC800);
	MEM_CopyFromHost(base + 0x0A, "MSCD001 ", 8);
	MEM_WriteWord(base + 0x12, 0);
	MEM_WriteByte(base + 0x15, 0);
	const uint16_t strategy = CALLBACK_AllocHandler();
	CALLBACK_SetHandler(strategy, StrategyEntry);
	CALLBACK_SetName(strategy, "MSCDEX strategy");
	const uint16_t interrupt = CALLBACK_AllocHandler();
	CALLBACK_SetHandler(interrupt, DeviceRequest);
	CALLBACK_SetName(interrupt, "MSCDEX interrupt");
	WriteStub(base + StrategyOffset, strategy);
	WriteStub(base + InterruptOffset, interrupt);
	SetEntries(true, letter);
	LinkHeader();
}

// The record of drive `number` (0 = A:), or null.
DriveRecord* FindDrive(unsigned number)
{
	if (driver == nullptr) return nullptr;
	for (unsigned i = 0; i < driver->count; ++i)
		if (driver->drives[i].letter == number) return &driver->drives[i];
	return nullptr;
}

DriveRecord* SubUnit(unsigned subunit)
{
	return driver != nullptr && subunit < driver->count ? &driver->drives[subunit] : nullptr;
}

bool ReadSectors(DriveRecord* drive, uint32_t linear, bool raw, uint32_t first, uint32_t count)
{
	if (drive == nullptr) return false;
	const uint32_t size = raw ? 2352u : 2048u;
	if (count > RealModeEnd / size || !FitsRealMode(linear, count * size)) {
		drive->last_result = false;
		return false;
	}
	drive->last_result = drive->backend->ReadBlocks(linear, raw, first, count);
	return drive->last_result;
}

uint32_t LeadOutFrames(DriveRecord* drive)
{
	int first = 0, last = 0;
	CdMsf lead_out;
	if (drive == nullptr) return 0;
	drive->last_result = drive->backend->GetTrackRange(first, last, lead_out);
	return drive->last_result ? CD_MsfToFrames(lead_out) : 0;
}

// IOCTL input: the control block at `block`; the device error code.
uint8_t ControlInput(uint32_t block, unsigned subunit)
{
	DriveRecord* drive = SubUnit(subunit);
	switch (MEM_ReadByte(block)) {
	case 0x00: MEM_WriteDword(block + 1, uint32_t(driver->header) << 16); return 0;
	case 0x01: {
		// No audio yet, so the head rests at the start.
		const uint8_t mode = uint8_t(MEM_ReadByte(block + 1));
		if (mode > 1) {
			LOG_Message("MSCDEX: Get position: invalid address mode %x", mode);
			return 3;
		}
		MEM_WriteDword(block + 2, 0);
		return 0;
	}
	case 0x06: {
		bool present = false, changed = false, open = false;
		uint32_t status = 0;
		if (drive != nullptr) {
			drive->last_result = drive->backend->GetMediaState(present, changed, open);
			status = 0x0214 | (open ? 0x0001 : 0) | (present ? 0 : 0x0800);
		}
		MEM_WriteDword(block + 1, status);
		return 0;
	}
	case 0x07: {
		const uint8_t mode = uint8_t(MEM_ReadByte(block + 1));
		if (mode > 1) return 3;
		MEM_WriteDword(block + 2, mode == 0 ? 2048 : 2352);
		return 0;
	}
	case 0x08: MEM_WriteDword(block + 1, LeadOutFrames(drive)); return 0;
	case 0x09: MEM_WriteByte(block + 1, MSCDEX_TakeSwapRequest() ? 0xFF : 0x01); return 0;
	default: return 3;
	}
}

uint16_t ComposeStatus(unsigned subunit, uint8_t error)
{
	DriveRecord* drive = SubUnit(subunit);
	if (drive == nullptr) return 0x8002;
	const uint16_t status = uint16_t(error | (drive->last_result ? 0x0100 : 0x8000));
	drive->last_result = true;
	return status;
}

uint32_t DeviceRequest()
{
	if (driver == nullptr || driver->request == 0) return 0;
	const uint32_t request = driver->request;
	const unsigned subunit = MEM_ReadByte(request + 1);
	const uint32_t transfer = (MEM_ReadWord(request + 0x10) << 4) + MEM_ReadWord(request + 0x0E);
	uint8_t error = 0;
	switch (MEM_ReadByte(request + 2)) {
	case 0x03:
		if (SubUnit(subunit) != nullptr) error = ControlInput(transfer, subunit);
		break;
	case 0x80:
	case 0x82: {
		uint32_t start = MEM_ReadDword(request + 0x14);
		if (MEM_ReadByte(request + 0x0D) != 0) {
			CdMsf msf;
			msf.frame = uint8_t(start);
			msf.second = uint8_t(start >> 8);
			msf.minute = uint8_t(start >> 16);
			start = CD_MsfToFrames(msf) - 150;
		}
		const bool raw = MEM_ReadByte(request + 0x18) == 1;
		if (!ReadSectors(SubUnit(subunit), transfer, raw, start, MEM_ReadWord(request + 0x12))) error = 0x0B;
		break;
	}
	default: break;
	}
	MEM_WriteWord(request + 3, ComposeStatus(subunit, error));
	return 0;
}

// Copies 37 bytes of the primary volume descriptor at `offset` and a zero to ES:BX.
bool CopyDescriptorText(DriveRecord* drive, uint32_t offset)
{
	if (drive == nullptr) return false;
	const uint32_t target = (SegValue(SEG_ES) << 4) + reg_bx;
	uint8_t sector[2048];
	// The sector goes through the driver's own buffer so the guest sees only the 38 bytes
	// it asked for.
	if (driver->buffer == 0) driver->buffer = uint32_t(DOS_AllocTableMemory(128)) << 4;
	if (!drive->backend->ReadBlocks(driver->buffer, false, 16, 1)) return false;
	MEM_CopyToHost(driver->buffer, sector, sizeof(sector));
	sector[offset + 37] = 0;
	MEM_CopyFromHost(target, sector + offset, 38);
	return true;
}

void Fail(uint16_t code)
{
	reg_ax = code;
	CALLBACK_SetStackCF(true);
}

} // namespace

bool MSCDEX_Int2fHandler()
{
	if (reg_ah != 0x15 || driver == nullptr) return false;
	const uint32_t buffer = (SegValue(SEG_ES) << 4) + reg_bx;
	switch (reg_ax) {
	case 0x1500:
		reg_bx = uint16_t(driver->count);
		if (driver->count > 0) reg_cx = driver->drives[0].letter;
		break;
	case 0x1501:
		for (unsigned i = 0; i < driver->count; ++i) {
			MEM_WriteByte(buffer + i * 5, i);
			MEM_WriteDword(buffer + i * 5 + 1, uint32_t(driver->header) << 16);
		}
		break;
	case 0x1502:
	case 0x1503:
	case 0x1504: {
		static const uint16_t offsets[] = {702, 739, 776};
		if (!CopyDescriptorText(FindDrive(reg_cx), offsets[reg_al - 2])) {
			reg_al = 0x0F;
			CALLBACK_SetStackCF(true);
		} else {
			CALLBACK_SetStackCF(false);
		}
		break;
	}
	case 0x1505: {
		DriveRecord* drive = FindDrive(reg_cx);
		if (!ReadSectors(drive, buffer, false, 16u + reg_dx, 1)) {
			Fail(0x15);
			break;
		}
		uint8_t head[6];
		MEM_CopyToHost(buffer, head, sizeof(head));
		if (std::memcmp(head + 1, "CD001", 5) != 0) {
			Fail(0x0B);
			break;
		}
		reg_ax = head[0] == 1 ? 1 : head[0] == 0xFF ? 0xFF : 0;
		CALLBACK_SetStackCF(false);
		break;
	}
	case 0x1508: {
		const uint32_t first = (uint32_t(reg_si) << 16) | reg_di;
		if (!ReadSectors(FindDrive(reg_cx), buffer, false, first, reg_dx)) {
			reg_al = 0x0F;
			CALLBACK_SetStackCF(true);
		} else {
			CALLBACK_SetStackCF(false);
		}
		break;
	}
	case 0x1509:
		reg_al = 0x15;
		CALLBACK_SetStackCF(true);
		break;
	case 0x150B:
		reg_ax = FindDrive(reg_cx) != nullptr ? 1 : 0;
		reg_bx = 0xADAD;
		break;
	case 0x150C: reg_bx = 0x0217; break;
	case 0x150D:
		for (unsigned i = 0; i < driver->count; ++i) MEM_WriteByte(buffer + i, driver->drives[i].letter);
		break;
	case 0x1510: {
		unsigned subunit = 0;
		while (subunit < driver->count && driver->drives[subunit].letter != reg_cx) ++subunit;
		if (subunit == driver->count) {
			Fail(0x0F);
			break;
		}
		MEM_WriteByte(buffer + 1, subunit);
		driver->request = buffer;
		DeviceRequest();
		CALLBACK_SetStackCF(false);
		break;
	}
	default: break;
	}
	return true;
}

int MSCDEX_AttachInterface(char letter, std::shared_ptr<CDROM_Interface> backend, uint8_t& subunit)
{
	subunit = 0;
	if (driver == nullptr || !backend) return MSCDEX_UnknownKind;
	if (driver->count >= MSCDEX_MaxDrives) return MSCDEX_TableFull;
	const uint8_t number = uint8_t(letter - 'A');
	const bool in_front = driver->count > 0 && number + 1 == driver->drives[0].letter;
	if (driver->count > 0 && !in_front && number != driver->drives[driver->count - 1].letter + 1)
		return MSCDEX_NotAdjacent;
	if (driver->header == 0)
		CreateHeader(in_front ? number : (driver->count ? driver->drives[0].letter : number));
	else if (driver->count == 0)
		SetEntries(true, number);
	const uint32_t units = HeaderBase() + 0x15;
	MEM_WriteByte(units, MEM_ReadByte(units) + 1u);
	subunit = uint8_t(driver->count);
	DriveRecord record;
	record.letter = number;
	record.backend = std::move(backend);
	if (in_front) {
		for (unsigned i = driver->count; i > 0; --i) driver->drives[i] = driver->drives[i - 1];
		driver->drives[0] = record;
		SetEntries(true, number);
	} else {
		driver->drives[driver->count] = record;
	}
	++driver->count;
	return MSCDEX_Added;
}

bool MSCDEX_DetachLetter(char letter)
{
	if (driver == nullptr || driver->count == 0) return false;
	const uint8_t number = uint8_t(letter - 'A');
	const unsigned last = driver->count - 1;
	if (driver->drives[0].letter == number) {
		for (unsigned i = 0; i < last; ++i) driver->drives[i] = driver->drives[i + 1];
	} else if (driver->drives[last].letter != number) {
		return false;
	}
	driver->drives[last] = DriveRecord();
	driver->count = last;
	SetEntries(driver->count > 0, driver->count > 0 ? driver->drives[0].letter : 0);
	return true;
}

unsigned MSCDEX_DriveCount() { return driver != nullptr ? driver->count : 0; }
uint16_t MSCDEX_HeaderSegment() { return driver != nullptr ? driver->header : 0; }

void MSCDEX_Start()
{
	DOS_RegisterMultiplex(MSCDEX_Int2fHandler);
	driver = new Driver();
}

void MSCDEX_Stop()
{
	DOS_UnregisterMultiplex(MSCDEX_Int2fHandler);
	delete driver;
	driver = nullptr;
}

void MSCDEX_ModuleShutdown(Section*) { MSCDEX_Stop(); }

void MSCDEX_ModuleInit(Section* section)
{
	section->AddDestroyHandler(MSCDEX_ModuleShutdown, false);
	MSCDEX_Start();
}
