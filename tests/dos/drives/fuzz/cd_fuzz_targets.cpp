#include "cd_fuzz_targets.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "cpu/cpu_state.h"
#include "dos/dos.h"
#include "dos/drives/cue_sheet.h"
#include "dos/drives/iso_drive.h"
#include "dos/mscdex.h"
#include "platform/memory.h"

namespace {

// A data file in memory for the sheet's FILE lines; its length comes from the input.
std::shared_ptr<CdTrackFile> MemoryFile(size_t length)
{
	const int fd = memfd_create("cue-data", MFD_CLOEXEC);
	if (fd < 0) return nullptr;
	if (ftruncate(fd, off_t(length)) != 0) {
		close(fd);
		return nullptr;
	}
	return std::make_shared<CdTrackFile>(fd);
}

// A disc of 2048-byte sectors given by the input; sector 16 points the root at sector 18.
class InputDisc : public CDROM_Interface {
public:
	explicit InputDisc(const uint8_t* data, size_t size) : bytes(data, data + size) {}
	bool ReadUpc(uint8_t& attribute, uint8_t upc[7]) override
	{
		attribute = 0;
		std::memset(upc, 0, 7);
		return true;
	}
	bool GetTrackRange(int& first, int& last, CdMsf& lead_out) override
	{
		first = last = 1;
		lead_out = CD_FramesToMsf(150 + 64);
		return true;
	}
	bool GetTrackStart(int, CdMsf&, uint8_t&) override { return false; }
	bool GetPlayPosition(uint8_t&, uint8_t&, uint8_t&, CdMsf&, CdMsf&) override { return false; }
	bool GetPlayState(bool& playing, bool& paused) override { return !(playing = paused = false); }
	bool GetMediaState(bool& present, bool& changed, bool& tray_open) override
	{
		present = true;
		changed = tray_open = false;
		return true;
	}
	bool StartAudio(uint32_t, uint32_t) override { return false; }
	bool SetPaused(bool) override { return false; }
	bool HaltAudio() override { return false; }
	bool EjectOrLoad(bool) override { return true; }
	bool ReadBlocks(uint32_t linear, bool raw, uint32_t first, uint32_t count) override
	{
		for (uint32_t i = 0; i < count; ++i) {
			uint8_t sector[2048] = {};
			if (raw || !Sector(first + i, sector)) return false;
			MEM_CopyFromHost(linear + i * 2048, sector, sizeof(sector));
		}
		return true;
	}

private:
	bool Sector(uint32_t number, uint8_t* sector) const
	{
		if (number == 16) {
			// A descriptor whose root record takes its extent and size from the input's head.
			sector[0] = 1;
			std::memcpy(sector + 1, "CD001", 5);
			sector[6] = 1;
			sector[156] = 34;
			const uint32_t size = bytes.size() >= 2 ? (bytes[0] | bytes[1] << 8) * 16u : 2048;
			sector[158] = 18;
			std::memcpy(sector + 166, &size, 4);
			return true;
		}
		if (number < 18 || number > 80) return false;
		const size_t at = size_t(number - 18) * 2048;
		if (at >= bytes.size()) return false;
		std::memcpy(sector, bytes.data() + at, std::min<size_t>(2048, bytes.size() - at));
		return true;
	}
	std::vector<uint8_t> bytes;
};

} // namespace

unsigned FUZZ_CueAccepted = 0;

void FUZZ_CueSheet(const uint8_t* data, size_t size)
{
	const std::string text(reinterpret_cast<const char*>(data), size);
	// Data files get a length from the sheet's size (up to 16 MB), so layouts with short and
	// long files both occur.
	const size_t length = (size * 2971 * 2352) % (16u << 20);
	const CueOpener open = [length](const std::string& name) {
		return name.size() % 7 == 6 ? nullptr : MemoryFile(length);
	};
	std::vector<CdTrack> tracks;
	std::string catalog;
	CueRefusal refusal;
	if (!CUE_ParseSheet(text, open, tracks, catalog, refusal)) return;
	++FUZZ_CueAccepted;
	// A table that was accepted is ordered and ends with a lead-out.
	for (size_t i = 1; i < tracks.size(); ++i)
		if (tracks[i].start < tracks[i - 1].start || tracks[i].number != tracks[i - 1].number + 1) __builtin_trap();
	if (tracks.back().file) __builtin_trap();
}

void FUZZ_DirRecord(const uint8_t* data, size_t size)
{
	// Every offset of the input as a record start, with the bytes to the end available, as
	// the drive scans a sector.
	std::vector<uint8_t> copy(data, data + size); // exact bounds for the sanitizer
	for (size_t at = 0; at < copy.size(); ++at) {
		IsoDirRecord record;
		const uint32_t length = ISO_ParseDirRecord(copy.data() + at, uint32_t(copy.size() - at), record);
		if (length > copy.size() - at) __builtin_trap();
		ISO_IsDosName(record.name);
	}
}

void FUZZ_FindDirEntry(const uint8_t* data, size_t size)
{
	uint8_t subunit = 0;
	if (MSCDEX_AttachInterface('D', std::make_shared<InputDisc>(data, size), subunit) != MSCDEX_Added) return;
	// The path: the input's last bytes after a backslash, at most 64.
	const size_t path_length = std::min<size_t>(size, 64);
	MEM_WriteByte(0x20000, '\\');
	for (size_t i = 0; i < path_length; ++i) MEM_WriteByte(0x20001 + i, data[size - path_length + i]);
	MEM_WriteByte(0x20001 + path_length, 0);
	for (uint8_t copy = 0; copy < 2; ++copy) {
		reg_ax = 0x150F;
		reg_cl = 3;
		reg_ch = copy;
		SegSetReal(SEG_ES, 0x2000);
		reg_bx = 0;
		reg_si = 0x3000;
		reg_di = 0;
		SegSetReal(SEG_SS, 0x9000);
		reg_sp = 0xFF00;
		MEM_WriteWord(0x9FF04, 0x0202);
		MSCDEX_Int2fHandler();
	}
	MSCDEX_DetachLetter('D');
}
