/*
 * Answers CD-ROM queries with fixed values, so a directory without real sectors still looks like a
 * loaded disc with one track. No call keeps state, so they may come in any order.
 */
#include "dos/drives/cd_fake.h"

#include <cstring>

#include "platform/memory.h"

bool CD_PlaceholderUpc(uint8_t& attribute, uint8_t upc[7])
{
	attribute = 0;
	std::memset(upc, 0, 7);
	std::memcpy(upc, "UPC", 3);
	return true;
}

bool CdFakeBackend::ReadUpc(uint8_t& attribute, uint8_t upc[7]) { return CD_PlaceholderUpc(attribute, upc); }

bool CdFakeBackend::GetTrackRange(int& first, int& last, CdMsf& lead_out)
{
	first = last = 1;
	lead_out = CdMsf();
	// The lead-out is at 60:00:00, which makes the disc look an hour long.
	lead_out.minute = 60;
	return true;
}

bool CdFakeBackend::GetTrackStart(int track, CdMsf& start, uint8_t& attribute)
{
	if (track > 1) return false;
	// 150 frames at 75 per second is 00:02:00, where the first track of a disc begins.
	start = CD_FramesToMsf(150);
	attribute = 0x60;
	return true;
}

bool CdFakeBackend::GetPlayPosition(uint8_t& attribute, uint8_t& track, uint8_t& index, CdMsf& relative,
                                    CdMsf& absolute)
{
	attribute = 0;
	track = index = 1;
	relative = absolute = CD_FramesToMsf(150);
	return true;
}

bool CdFakeBackend::GetPlayState(bool& playing, bool& paused)
{
	playing = paused = false;
	return true;
}

bool CdFakeBackend::GetMediaState(bool& present, bool& changed, bool& tray_open)
{
	present = true;
	changed = tray_open = false;
	return true;
}

bool CdFakeBackend::ReadBlocks(uint32_t linear, bool raw, uint32_t, uint32_t count)
{
	// The caller has checked that the transfer fits real-mode memory.
	const uint32_t size = raw ? 2352u : 2048u;
	static const uint8_t zeros[2352] = {};
	// Blocks are laid end to end at the size asked for: the third cooked one lands at linear +
	// 4096.
	for (uint32_t i = 0; i < count; ++i) MEM_CopyFromHost(linear + i * size, zeros, size);
	return true;
}
