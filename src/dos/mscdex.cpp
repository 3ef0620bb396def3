/*
 * Serves CD drives to DOS guests in three ways: INT 2Fh AH=15h calls, a driver header built in
 * guest memory, and a DOS device for control blocks. All three work on the same table of
 * DriveRecord entries and through it on each drive's CDROM_Interface back-end. Calls of the
 * header's strategy and interrupt entries, and AX=1510h, end in DeviceRequest, which carries out
 * the command and writes a status word into the request. A command's success waits in last_result
 * until ComposeStatus turns it into that word. MSCDEX_Start must run before a drive can be
 * attached, and MSCDEX_Stop discards the table.
 */
#include "dos/mscdex.h"

#include <cstring>
#include <string>

#include "cpu/cpu_state.h"
#include "dos/dos_files.h"
#include "dos/dos_multiplex.h"
#include "dos/dos_tables.h"
#include "frame/sections.h"
#include "frame/support.h"
#include "platform/callback.h"
#include "platform/memory.h"

namespace {

// One CD drive as the guest sees it. Its index in Driver::drives is its sub-unit number, so the
// record moves when drives are added in front or the first one is removed.
struct DriveRecord {
	uint8_t letter = 0; // 0 = A:
	// Success of the latest back-end call. ComposeStatus reports it and sets it back to true, so a
	// failure shows in one status word only.
	bool last_result = true;
	// After a first stop `playing` is false and `paused` true, with play_start at the place to
	// resume from. A second stop clears both the pause and the range.
	bool playing = false, paused = false;
	uint32_t play_start = 0, play_length = 0; // sectors
	CdMsf lead_out_memo; // the lead-out last seen by the media-change check
	std::shared_ptr<CDROM_Interface> backend;
};

// The table keeps its drives in ascending, consecutive letters, which attach and detach preserve
// by working only at the two ends. Entries from `count` on are default records.
struct Driver {
	unsigned count = 0;
	DriveRecord drives[8];
	// Segment of the guest-memory header, 0 until the first drive is attached. It is kept when the
	// last drive leaves and used again for the next one.
	uint16_t header = 0;
	uint32_t request = 0; // linear address of the current request header, 0 = none
	uint32_t buffer = 0; // 2048 bytes of table memory for descriptor reads, taken on first use
};

// Null outside MSCDEX_Start and MSCDEX_Stop, so entry points that can be reached at other times
// test it first.
Driver* driver = nullptr;
// The host back-end kind (1 SCSI pass-through, 2 device control, else SDL) and the forced
// host CD number for the drives added next.
int selected_kind = 0;
int selected_cd = -1;

// Guest transfers stay inside the real-mode address space (1 MB plus the high area).
constexpr uint32_t RealModeEnd = 0x110000;
// Comparing with the space left, instead of adding the two values, keeps a large count from
// wrapping. 2048 bytes at 0x10F800 end exactly at 0x110000 and fit; one byte more does not.
bool FitsRealMode(uint32_t linear, uint32_t bytes) { return linear < RealModeEnd && bytes <= RealModeEnd - linear; }

// The header takes 0x20 bytes: fields up to 0x15, then two five-byte stubs at 0x16 and 0x1B.
// Offset 0x1A is the last byte of the strategy stub, its far return, which also serves alone as an
// entry that does nothing.
constexpr uint16_t StrategyOffset = 0x16, InterruptOffset = 0x1B, FarReturnOffset = 0x1A;

uint32_t HeaderBase() { return uint32_t(driver->header) << 4; }

// Points both driver entries at their stubs, or at the bare far return when no drives are left, so
// that a guest that still calls the driver comes straight back. The byte at 0x14 holds the first
// drive letter counted from 1 (D: is 4), or 0 for none.
void SetEntries(bool active, uint8_t first_letter)
{
	MEM_WriteWord(HeaderBase() + 6, active ? StrategyOffset : FarReturnOffset);
	MEM_WriteWord(HeaderBase() + 8, active ? InterruptOffset : FarReturnOffset);
	MEM_WriteByte(HeaderBase() + 0x14, active ? first_letter + 1u : 0u);
}

// Only remembers the request at ES:BX; the work is done when the guest then calls the interrupt
// entry, which takes no address of its own.
uint32_t StrategyEntry()
{
	driver->request = (SegValue(SEG_ES) << 4) + reg_bx;
	return 0;
}

// Four bytes pass control to the host callback whose number is in the last two, and the fifth,
// 0xCB, returns far to the caller. The stub is five bytes long, and the header's offsets depend on
// that.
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
	// Links are far pointers with the segment in the high word: 0x00C80010 is linear 0xC80 + 0x10
	// = 0xC90. `field` is the address of the link just read, starting in the NUL device's header,
	// so at the end marker it is the place to write the new link.
	uint32_t next = DOS_SysVars().DeviceChain();
	uint32_t field = (uint32_t(DOS_SysVarsSegment) << 4) + DOS_SysVars::NulHeaderOffset;
	for (unsigned walked = 0; walked < 64; ++walked) {
		if (next == 0xFFFFFFFFu) {
			MEM_WriteDword(field, uint32_t(driver->header) << 16);
			return;
		}
		field = ((next >> 16) << 4) + (next & 0xFFFF);
		// Finding this header in the chain means that it is already linked; linking it again would
		// make the chain loop.
		if (field == HeaderBase()) break;
		next = MEM_ReadDword(field);
	}
	LOG_Message("MSCDEX: the device chain does not end; the CD-ROM driver is not linked into it");
}

// Fills the whole header before LinkHeader makes it reachable. Its own link is set to the end
// marker first, because it becomes the tail of the chain.
void CreateHeader(uint8_t letter)
{
	// Two paragraphs, the 0x20 bytes that the header and its stubs take. The block starts on a
	// segment boundary, so far pointers to the header have offset 0.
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

// Finds a drive by table position, as driver requests name it, while FindDrive goes by letter.
// Null for a number past the table's end.
DriveRecord* SubUnit(unsigned subunit)
{
	return driver != nullptr && subunit < driver->count ? &driver->drives[subunit] : nullptr;
}

bool ReadSectors(DriveRecord* drive, uint32_t linear, bool raw, uint32_t first, uint32_t count)
{
	if (drive == nullptr) return false;
	const uint32_t size = raw ? 2352u : 2048u;
	// The first test bounds `count` before the multiplication, so the product cannot overflow: at
	// most 544 cooked or 473 raw sectors pass it. A refused range counts as a failed command in
	// last_result.
	if (count > RealModeEnd / size || !FitsRealMode(linear, count * size)) {
		drive->last_result = false;
		return false;
	}
	drive->last_result = drive->backend->ReadBlocks(linear, raw, first, count);
	return drive->last_result;
}

// Gives 0 for a missing drive or a failed query, so the caller can store the result without a
// test.
uint32_t LeadOutFrames(DriveRecord* drive)
{
	int first = 0, last = 0;
	CdMsf lead_out;
	if (drive == nullptr) return 0;
	drive->last_result = drive->backend->GetTrackRange(first, last, lead_out);
	return drive->last_result ? CD_MsfToFrames(lead_out) : 0;
}

// Frame first, so that the dword read as a number has the minute in its third byte and the frame
// in its lowest, the form that RedBookSector takes apart.
void WriteMsfDword(uint32_t address, const CdMsf& msf)
{
	MEM_WriteByte(address, msf.frame);
	MEM_WriteByte(address + 1, msf.second);
	MEM_WriteByte(address + 2, msf.minute);
	MEM_WriteByte(address + 3, 0);
}

// Minute first, as the audio status block has it.
void WriteMsfBytes(uint32_t address, const CdMsf& msf)
{
	MEM_WriteByte(address, msf.minute);
	MEM_WriteByte(address + 1, msf.second);
	MEM_WriteByte(address + 2, msf.frame);
}

// Clears the outputs when there is no drive or the query fails, so control command 0x0A can write
// them to the guest without looking at the result.
bool QueryDisc(DriveRecord* drive, int& first, int& last, CdMsf& lead_out)
{
	first = last = 0;
	lead_out = CdMsf();
	if (drive == nullptr) return false;
	// Called before the query so that the back-end can take up a newly inserted disc first.
	drive->backend->OnMediaInserted();
	drive->last_result = drive->backend->GetTrackRange(first, last, lead_out);
	if (!drive->last_result) {
		first = last = 0;
		lead_out = CdMsf();
	}
	return drive->last_result;
}

bool QueryPosition(DriveRecord* drive, CdMsf& position)
{
	position = CdMsf();
	if (drive == nullptr) return false;
	uint8_t attribute = 0, track = 0, index = 0;
	CdMsf relative;
	drive->last_result = drive->backend->GetPlayPosition(attribute, track, index, relative, position);
	if (!drive->last_result) position = CdMsf();
	return drive->last_result;
}

bool PlayFrom(DriveRecord* drive, uint32_t start, uint32_t length)
{
	if (drive == nullptr) return false;
	// A start equal to the stored one while paused means resume, so the back-end goes on from
	// where it stopped and is given no new range. SetPaused takes true to resume and false to
	// pause, as HaltPlay uses it. If the back-end refuses, the stored play state stays as it was.
	if (drive->paused && start == drive->play_start)
		drive->last_result = drive->backend->SetPaused(true);
	else
		drive->last_result = drive->backend->StartAudio(start, length);
	if (drive->last_result) {
		drive->playing = true;
		drive->paused = false;
		drive->play_start = start;
		drive->play_length = length;
	}
	return drive->last_result;
}

// A first stop pauses where the head is; a second one forgets the play.
bool HaltPlay(DriveRecord* drive)
{
	if (drive == nullptr) return false;
	const bool was_playing = drive->playing;
	// Taken before the flags change: a running play is only paused, while a stop with nothing
	// playing goes to HaltAudio and clears the range.
	drive->last_result = was_playing ? drive->backend->SetPaused(false) : drive->backend->HaltAudio();
	if (!drive->last_result) return false;
	drive->playing = false;
	if (!was_playing) {
		drive->paused = false;
		drive->play_start = drive->play_length = 0;
		return true;
	}
	CdMsf position;
	const bool known = QueryPosition(drive, position);
	// The head position is an absolute disc time, in which sector 0 lies at 00:02:00, or 150
	// frames, so 150 is taken off to give a sector number.
	drive->play_start = CD_MsfToFrames(position) - 150;
	drive->paused = true;
	return known;
}

// After a first stop the stored start still matches and the pause flag is set, so PlayFrom
// resumes; otherwise it starts the stored range again.
bool ContinuePlay(DriveRecord* drive)
{
	return drive != nullptr && PlayFrom(drive, drive->play_start, drive->play_length);
}

// IOCTL input: the control block at `block`; the device error code.
uint8_t ControlInput(uint32_t block, unsigned subunit)
{
	// May be null when the request comes through MscdexDevice, which asks for sub-unit 0 even with
	// no drives attached. The query commands then write zeros instead of failing.
	DriveRecord* drive = SubUnit(subunit);
	switch (MEM_ReadByte(block)) {
	case 0x00: MEM_WriteDword(block + 1, uint32_t(driver->header) << 16); return 0;
	case 0x01: {
		const uint8_t mode = uint8_t(MEM_ReadByte(block + 1));
		if (mode > 1) {
			LOG_Message("MSCDEX: Get position: invalid address mode %x", mode);
			return 3;
		}
		CdMsf position;
		QueryPosition(drive, position);
		if (mode == 0)
			MEM_WriteDword(block + 2, CD_MsfToFrames(position));
		else
			WriteMsfDword(block + 2, position);
		return 0;
	}
	case 0x06: {
		bool present = false, changed = false, open = false;
		uint32_t status = 0;
		if (drive != nullptr) {
			drive->last_result = drive->backend->GetMediaState(present, changed, open);
			// Bit 0 is added for an open door and bit 11 for a missing disc; the other bits are
			// the same for each drive.
			status = 0x0214 | (open ? 0x0001 : 0) | (present ? 0 : 0x0800);
		}
		MEM_WriteDword(block + 1, status);
		return 0;
	}
	case 0x07: {
		const uint8_t mode = uint8_t(MEM_ReadByte(block + 1));
		if (mode > 1) return 3;
		// Sector size for the mode asked: 2048 data bytes cooked, or the full 2352 bytes raw.
		MEM_WriteDword(block + 2, mode == 0 ? 2048 : 2352);
		return 0;
	}
	case 0x08: MEM_WriteDword(block + 1, LeadOutFrames(drive)); return 0;
	// Asking uses up the pending swap, so a second query gets 0x01 (not changed) until another
	// swap is asked for.
	case 0x09: MEM_WriteByte(block + 1, MSCDEX_TakeSwapRequest() ? 0xFF : 0x01); return 0;
	case 0x0A: {
		int first = 0, last = 0;
		CdMsf lead_out;
		QueryDisc(drive, first, last, lead_out);
		MEM_WriteByte(block + 1, uint8_t(first));
		MEM_WriteByte(block + 2, uint8_t(last));
		WriteMsfDword(block + 3, lead_out);
		return 0;
	}
	case 0x0B: {
		CdMsf start;
		uint8_t attribute = 0;
		if (drive != nullptr) {
			// The guest puts the track number in the byte after the command, and the start address
			// and attribute are written behind it.
			drive->last_result = drive->backend->GetTrackStart(MEM_ReadByte(block + 1), start, attribute);
			if (!drive->last_result) {
				start = CdMsf();
				attribute = 0;
			}
		}
		WriteMsfDword(block + 2, start);
		MEM_WriteByte(block + 6, attribute);
		return 0;
	}
	case 0x0C: {
		uint8_t attribute = 0, track = 0, index = 0;
		CdMsf relative, absolute;
		if (drive != nullptr) {
			drive->last_result = drive->backend->GetPlayPosition(attribute, track, index, relative, absolute);
			if (!drive->last_result) {
				attribute = track = index = 0;
				relative = absolute = CdMsf();
			}
		}
		MEM_WriteByte(block + 1, attribute);
		MEM_WriteByte(block + 2, track);
		MEM_WriteByte(block + 3, index);
		WriteMsfBytes(block + 4, relative);
		MEM_WriteByte(block + 7, 0);
		WriteMsfBytes(block + 8, absolute);
		return 0;
	}
	case 0x0E: {
		uint8_t attribute = 0, upc[7] = {};
		if (drive != nullptr) {
			drive->last_result = drive->backend->ReadUpc(attribute, upc);
			if (!drive->last_result) {
				attribute = 0;
				std::memset(upc, 0, sizeof(upc));
			}
		}
		MEM_WriteByte(block + 1, attribute);
		MEM_CopyFromHost(block + 2, upc, sizeof(upc));
		MEM_WriteByte(block + 9, 0);
		return 0;
	}
	case 0x0F: {
		bool playing = false, paused = false;
		uint32_t start = 0, length = 0;
		if (drive != nullptr) {
			drive->last_result = drive->backend->GetPlayState(playing, paused);
			if (!drive->last_result) playing = paused = false;
			start = drive->play_start;
			length = drive->play_length;
		}
		MEM_WriteWord(block + 1, paused ? 1 : 0);
		WriteMsfBytes(block + 3, CD_FramesToMsf(start + 150));
		MEM_WriteByte(block + 6, 0);
		WriteMsfBytes(block + 7, CD_FramesToMsf(length + 150));
		MEM_WriteByte(block + 10, 0);
		return 0;
	}
	default: return 3;
	}
}

// IOCTL output: the control block at `block`; the device error code.
uint8_t ControlOutput(uint32_t block, unsigned subunit)
{
	DriveRecord* drive = SubUnit(subunit);
	switch (MEM_ReadByte(block)) {
	case 0x00:
	case 0x05:
		if (drive == nullptr) return 2;
		// Command 0x00 ejects and 0x05 loads; the flag tells the back-end which of the two is
		// meant.
		drive->last_result = drive->backend->EjectOrLoad(MEM_ReadByte(block) == 0);
		return drive->last_result ? 0 : 2;
	case 0x01:
	// Accepted without doing anything, so that guests which send these commands see success.
	case 0x03: return 0;
	case 0x02: return HaltPlay(drive) ? 0 : 2;
	default: return 3;
	}
}

// Builds the status word of a request: the error code in the low byte, with 0x0100 for done or
// 0x8000 for a failure, and 0x0200 while audio plays. A good command during play gives 0x0300. A
// failed read gives 0x800B, and an unknown sub-unit gives 0x8002.
uint16_t ComposeStatus(unsigned subunit, uint8_t error)
{
	DriveRecord* drive = SubUnit(subunit);
	if (drive == nullptr) return 0x8002;
	uint16_t status = uint16_t(error | (drive->last_result ? 0x0100 : 0x8000));
	if (drive->playing) {
		bool playing = false, paused = false;
		// Asks the back-end again because a play can end by itself. Clearing the flag here also
		// makes the next stop take HaltPlay's second branch.
		drive->playing = drive->backend->GetPlayState(playing, paused) && playing;
		if (drive->playing) status |= 0x0200;
	}
	// Clears the failure once it has been reported, so that a later command which makes no
	// back-end call does not report it again.
	drive->last_result = true;
	return status;
}

// A Red Book address (frame, second, minute, 0) as a sector.
uint32_t RedBookSector(uint32_t address)
{
	// For example 0x00030A14 is minute 3, second 10, frame 20. At 75 frames a second that is 14270
	// frames, and less the 150 before sector 0 it is sector 14120.
	CdMsf msf;
	msf.frame = uint8_t(address);
	msf.second = uint8_t(address >> 8);
	msf.minute = uint8_t(address >> 16);
	return CD_MsfToFrames(msf) - 150;
}

// Runs the request left by StrategyEntry or by AX=1510h. The command byte at offset 2 picks the
// action, the sub-unit is at offset 1, and the status goes to offset 3. Commands not listed do
// nothing and still get a status.
uint32_t DeviceRequest()
{
	if (driver == nullptr || driver->request == 0) return 0;
	const uint32_t request = driver->request;
	const unsigned subunit = MEM_ReadByte(request + 1);
	// Control and read requests hold a far pointer at 0x0E, offset before segment. The play
	// request has its start address in the same bytes and does not use this value.
	const uint32_t transfer = (MEM_ReadWord(request + 0x10) << 4) + MEM_ReadWord(request + 0x0E);
	uint8_t error = 0;
	switch (MEM_ReadByte(request + 2)) {
	case 0x03:
		if (SubUnit(subunit) != nullptr) error = ControlInput(transfer, subunit);
		break;
	case 0x0C:
		if (SubUnit(subunit) != nullptr) error = ControlOutput(transfer, subunit);
		break;
	case 0x84: {
		uint32_t start = MEM_ReadDword(request + 0x0E);
		// A non-zero addressing mode at 0x0D means that the start is given as a disc time and not
		// as a sector number.
		if (MEM_ReadByte(request + 0x0D) != 0) start = RedBookSector(start);
		PlayFrom(SubUnit(subunit), start, MEM_ReadDword(request + 0x12));
		break;
	}
	case 0x85: HaltPlay(SubUnit(subunit)); break;
	case 0x88: ContinuePlay(SubUnit(subunit)); break;
	case 0x80:
	case 0x82: {
		uint32_t start = MEM_ReadDword(request + 0x14);
		if (MEM_ReadByte(request + 0x0D) != 0) start = RedBookSector(start);
		const bool raw = MEM_ReadByte(request + 0x18) == 1;
		if (!ReadSectors(SubUnit(subunit), transfer, raw, start, MEM_ReadWord(request + 0x12))) error = 0x0B;
		break;
	}
	default: break;
	}
	MEM_WriteWord(request + 3, ComposeStatus(subunit, error));
	return 0;
}

// The driver's own 2048-byte buffer: descriptor and directory sectors pass through it, so
// the guest sees only what it asked for.
bool ReadDriverSector(DriveRecord* drive, uint32_t sector, uint8_t* data)
{
	// 128 paragraphs make the 2048 bytes of one cooked sector. The block is taken once and kept,
	// since back-ends read into guest memory and a host copy is made from there. `drive` must not
	// be null.
	if (driver->buffer == 0) driver->buffer = uint32_t(DOS_AllocTableMemory(128)) << 4;
	drive->last_result = drive->backend->ReadBlocks(driver->buffer, false, sector, 1);
	if (!drive->last_result) return false;
	MEM_CopyToHost(driver->buffer, data, 2048);
	return true;
}

uint32_t LittleDword(const uint8_t* data) { return data[0] | data[1] << 8 | data[2] << 16 | uint32_t(data[3]) << 24; }

// Whether a record's name matches the path component: exactly, or without its version
// suffix (";1") and the dot that ends a name without extension.
bool RecordNameMatches(const uint8_t* record, const std::string& component)
{
	// The identifier's length is at offset 32 and its characters start at 33. "README.;1"
	// therefore matches "README.;1", "README." and "README", while a name without a version must
	// match in full.
	std::string name(reinterpret_cast<const char*>(record + 33), record[32]);
	if (name == component) return true;
	const size_t version = name.find(';');
	if (version == std::string::npos) return false;
	name.resize(version);
	if (name == component) return true;
	if (!name.empty() && name.back() == '.') name.pop_back();
	return name == component;
}

// Searches the directory at `extent` of `size` bytes for `component`; copies the record.
bool SearchDirectory(DriveRecord* drive, uint32_t extent, uint32_t size, const std::string& component,
                     uint8_t* record)
{
	uint8_t sector[2048];
	// Goes through the directory one sector at a time, counting a part sector as a whole: 5000
	// bytes leave 2952, then 904, then 0, so three sectors are read. A read error ends the search
	// with last_result false, which tells it apart from a name not found.
	for (uint32_t at = extent; size > 0; ++at, size = size > 2048 ? size - 2048 : 0) {
		if (!ReadDriverSector(drive, at, sector)) return false;
		// A record shorter than its fixed part or its name, or one past the sector's end,
		// ends the sector.
		for (uint32_t offset = 0; offset + 34 <= 2048;) {
			const uint32_t length = sector[offset];
			// Records do not cross sector boundaries, so the zero length of the padding moves the
			// search to the next sector. The name check also keeps RecordNameMatches inside the
			// record.
			if (length < 34 || offset + length > 2048 || 33u + sector[offset + 32] > length) break;
			if (RecordNameMatches(sector + offset, component)) {
				// The length is a single byte, so a record takes at most 255 bytes and fits the
				// caller's 256-byte array.
				std::memcpy(record, sector + offset, length);
				return true;
			}
			offset += length;
		}
	}
	return false;
}

// AX=150Fh: the directory record of the path at ES:BX on drive CL; code 1 when found (an
// ISO 9660 disc), 2 when not, 0 when the drive or its disc cannot be searched.
bool FindDirEntry(DriveRecord* drive, bool copy, uint32_t path_address, uint32_t buffer, uint16_t& code)
{
	code = 0;
	if (drive == nullptr) return false;
	// The first byte limits the path's length, and a zero byte ends it sooner. Letters are raised
	// to upper case for the comparison with the disc's names.
	const unsigned limit = MEM_ReadByte(path_address);
	std::string path;
	for (unsigned i = 0; i < limit; ++i) {
		const uint8_t c = uint8_t(MEM_ReadByte(path_address + 1 + i));
		if (c == 0) break;
		path += char(c >= 'a' && c <= 'z' ? c - 32 : c);
	}
	if (path.size() > 1 && path != ".." && path.back() == '.') path.pop_back();
	uint8_t sector[2048];
	if (!ReadDriverSector(drive, 16, sector)) return false;
	if (std::memcmp(sector + 1, "CD001", 5) != 0) {
		LOG_Message("MSCDEX: directory entry asked of a disc without an ISO 9660 volume");
		return false;
	}
	// The root directory's record is embedded in the volume descriptor at offset 156, so its
	// extent is at 156 + 2 and its size at 156 + 10, the same places as in the records read below.
	uint32_t extent = LittleDword(sector + 158), size = LittleDword(sector + 166);
	uint8_t record[256];
	size_t begin = 0;
	for (;;) {
		// Takes one component per round. A match that is not the last supplies the extent and size
		// of the directory searched next.
		const size_t slash = path.find('\\', begin);
		const std::string component = path.substr(begin, slash == std::string::npos ? std::string::npos : slash - begin);
		if (!SearchDirectory(drive, extent, size, component, record)) {
			// A disc that was read but lacks the name gives 2; a failed read leaves the code at 0.
			if (drive->last_result) code = 2;
			return false;
		}
		if (slash == std::string::npos) break;
		extent = LittleDword(record + 2);
		size = LittleDword(record + 10);
		begin = slash + 1;
	}
	if (!copy) {
		if (!FitsRealMode(buffer, record[0])) return false;
		MEM_CopyFromHost(buffer, record, record[0]);
	} else {
		// The rearranged form has fixed offsets and keeps only the little-endian half of numbers
		// that the disc stores in both byte orders. Names are cut to 38 characters, which end at
		// byte 62 of 64, so zeros always follow the name.
		uint8_t entry[64] = {};
		entry[0] = record[1];
		std::memcpy(entry + 1, record + 2, 4);
		entry[5] = 0x00;
		// The logical block size, 0x0800 or 2048, low byte first.
		entry[6] = 0x08;
		std::memcpy(entry + 7, record + 10, 4);
		std::memcpy(entry + 0x0B, record + 18, 7);
		entry[0x12] = record[25];
		entry[0x13] = record[26];
		entry[0x14] = record[27];
		std::memcpy(entry + 0x15, record + 28, 2);
		entry[0x17] = record[32];
		std::memcpy(entry + 0x18, record + 33, record[32] < 38 ? record[32] : 38);
		if (!FitsRealMode(buffer, sizeof(entry))) return false;
		MEM_CopyFromHost(buffer, entry, sizeof(entry));
	}
	code = 1;
	return true;
}

// Copies 37 bytes of the primary volume descriptor at `offset` and a zero to ES:BX.
bool CopyDescriptorText(DriveRecord* drive, uint32_t offset)
{
	if (drive == nullptr) return false;
	const uint32_t target = (SegValue(SEG_ES) << 4) + reg_bx;
	uint8_t sector[2048];
	if (!ReadDriverSector(drive, 16, sector)) return false;
	// The zero goes into the local copy, where it overwrites the first byte of the next field.
	// `offset` + 37 must lie inside the sector.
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

// Returns true when the call has been answered and false to leave it to other multiplex handlers.
// Without a driver, AH=15h calls are passed on too, but the redirector check is still answered.
bool MSCDEX_Int2fHandler()
{
	if (reg_ah == 0x11) {
		// The network redirector check: installed, but no other redirector call is served.
		if (reg_al == 0) {
			reg_al = 0xFF;
		} else {
			Fail(0x49);
		}
		return true;
	}
	if (reg_ah != 0x15 || driver == nullptr) return false;
	const uint32_t buffer = (SegValue(SEG_ES) << 4) + reg_bx;
	switch (reg_ax) {
	case 0x1500:
		reg_bx = uint16_t(driver->count);
		if (driver->count > 0) reg_cx = driver->drives[0].letter;
		break;
	case 0x1501:
		for (unsigned i = 0; i < driver->count; ++i) {
			// Five bytes for each drive: its sub-unit number, then the far pointer to the header
			// that all drives share.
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
		// DX counts from sector 16, where the volume descriptors begin. The sector goes straight
		// to the guest's buffer, and its head is copied back to check the signature and the type.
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
		// Reports 1 for a primary descriptor, 0xFF for the one that ends the set, and 0 for other
		// types.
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
		// Absolute writes are refused for each drive.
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
	case 0x150F: {
		uint16_t code = 0;
		const uint32_t target = (uint32_t(reg_si) << 4) + reg_di;
		// ES:BX holds the path and SI:DI the destination; bit 0 of CH chooses the rearranged entry
		// over the record as it is on disc.
		const bool found = FindDirEntry(FindDrive(reg_cl), (reg_ch & 1) != 0, buffer, target, code);
		reg_ax = code;
		CALLBACK_SetStackCF(!found);
		break;
	}
	case 0x1510: {
		unsigned subunit = 0;
		while (subunit < driver->count && driver->drives[subunit].letter != reg_cx) ++subunit;
		if (subunit == driver->count) {
			Fail(0x0F);
			break;
		}
		// The caller names the drive by letter in CX, so the sub-unit is filled in here before the
		// request takes the same path as one sent to the driver header.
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

// Adds a drive at either end of the letter run and refuses a letter that would leave a gap or
// repeat one. With D: and E: present, C: goes in front and F: behind, while G: gives
// MSCDEX_NotAdjacent.
int MSCDEX_AttachInterface(char letter, std::shared_ptr<CDROM_Interface> backend, uint8_t& subunit)
{
	subunit = 0;
	if (driver == nullptr || !backend) return MSCDEX_UnknownKind;
	if (driver->count >= MSCDEX_MaxDrives) return MSCDEX_TableFull;
	const uint8_t number = uint8_t(letter - 'A');
	const bool in_front = driver->count > 0 && number + 1 == driver->drives[0].letter;
	if (driver->count > 0 && !in_front && number != driver->drives[driver->count - 1].letter + 1)
		return MSCDEX_NotAdjacent;
	// The header is built once, for the first drive. If all drives have left since then, only its
	// entries need to be turned on again.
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
		// Copies from the top down so that no record is overwritten before it has moved. The limit
		// of MSCDEX_MaxDrives keeps the highest index inside the table.
		for (unsigned i = driver->count; i > 0; --i) driver->drives[i] = driver->drives[i - 1];
		driver->drives[0] = record;
		SetEntries(true, number);
	} else {
		driver->drives[driver->count] = record;
	}
	++driver->count;
	return MSCDEX_Added;
}

// Only the first or the last drive may leave, because removing one from the middle would break the
// run of letters. The last slot is reset so that the table lets go of its share of the back-end.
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
	// The first letter in the header may have changed, and with no drives left the entries must
	// stop leading to the callbacks.
	SetEntries(driver->count > 0, driver->count > 0 ? driver->drives[0].letter : 0);
	return true;
}

// Tells discs apart by their lead-out time. A new record's memo is zero, so the first disc seen
// counts as a change.
bool MSCDEX_MediaChanged(char letter)
{
	DriveRecord* drive = FindDrive(uint8_t(letter - 'A'));
	int first = 0, last = 0;
	CdMsf lead_out;
	if (!QueryDisc(drive, first, last, lead_out)) {
		// Forgetting the memo makes the same disc count as changed when it can be read again.
		if (drive != nullptr) drive->lead_out_memo = CdMsf();
		return true;
	}
	const CdMsf& memo = drive->lead_out_memo;
	if (memo.minute == lead_out.minute && memo.second == lead_out.second && memo.frame == lead_out.frame)
		return false;
	drive->lead_out_memo = lead_out;
	drive->backend->OnMediaInserted();
	return true;
}

bool MSCDEX_VolumeLabel(char letter, std::string& label)
{
	label.clear();
	DriveRecord* drive = FindDrive(uint8_t(letter - 'A'));
	uint8_t sector[2048];
	if (drive == nullptr || !ReadDriverSector(drive, 16, sector)) return false;
	if (std::memcmp(sector + 1, "CD001", 5) != 0) return false;
	// The volume identifier starts at offset 40 of the descriptor; a zero byte ends it early, and
	// the padding blanks are removed below.
	for (unsigned i = 0; i < 31 && sector[40 + i] != 0; ++i) label += char(sector[40 + i]);
	while (!label.empty() && (label.back() == ' ' || label.back() == '\t')) label.pop_back();
	return true;
}

void MSCDEX_SelectInterface(int kind, int forced_cd)
{
	selected_kind = kind;
	selected_cd = forced_cd;
}

int MSCDEX_SelectedKind() { return selected_kind; }
int MSCDEX_SelectedCd() { return selected_cd; }

unsigned MSCDEX_DriveCount() { return driver != nullptr ? driver->count : 0; }
uint16_t MSCDEX_HeaderSegment() { return driver != nullptr ? driver->header : 0; }

void MSCDEX_Start()
{
	DOS_RegisterMultiplex(MSCDEX_Int2fHandler);
	driver = new Driver();
}

void MSCDEX_Stop()
{
	// The handler is taken out before the table is deleted, so no multiplex call arrives in
	// between.
	DOS_UnregisterMultiplex(MSCDEX_Int2fHandler);
	delete driver;
	driver = nullptr;
}

void MSCDEX_ModuleShutdown(Section*) { MSCDEX_Stop(); }

namespace {

// "MSCD001" in the DOS device table: IOCTL reads and writes of its control channel reach the
// first CD drive's control blocks.
class MscdexDevice : public DOS_Device {
public:
	MscdexDevice() { AssignName("MSCD001"); }
	bool ReadBytes(uint8_t*, uint16_t&) override { return false; }
	bool WriteBytes(const uint8_t*, uint16_t&) override { return false; }
	bool SeekTo(uint32_t&, uint32_t) override { return false; }
	bool CloseStream() override { return false; }
	uint16_t GetDeviceInfo() override { return 0xC880; }
	bool ReadControl(uint32_t linear, uint16_t count, uint16_t& return_code) override
	{
		// Device calls carry no sub-unit, so the first drive is meant. Any error code from the
		// control block makes the call fail, and on success the full count is reported as done.
		if (driver == nullptr || ControlInput(linear, 0) != 0) return false;
		return_code = count;
		return true;
	}
	bool WriteControl(uint32_t linear, uint16_t count, uint16_t& return_code) override
	{
		if (driver == nullptr || ControlOutput(linear, 0) != 0) return false;
		return_code = count;
		return true;
	}
};

} // namespace

void MSCDEX_ModuleInit(Section* section)
{
	// Stopping is left to the section's destroy handler, so each start made here has its matching
	// stop.
	section->AddDestroyHandler(MSCDEX_ModuleShutdown, false);
	DOS_InstallDevice(new MscdexDevice());
	MSCDEX_Start();
}
