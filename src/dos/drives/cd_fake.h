// The back-end of a plain directory mounted as a CD: one data track, no audio, and sector
// reads that succeed with zeros (detection code often checks only the carry flag).
#pragma once

#include "dos/cdrom_interface.h"

// The UPC of a back-end that cannot read one: "UPC", then zeros; true.
bool CD_PlaceholderUpc(uint8_t& attribute, uint8_t upc[7]);

class CdFakeBackend : public CDROM_Interface {
public:
	bool ReadUpc(uint8_t& attribute, uint8_t upc[7]) override;
	bool GetTrackRange(int& first, int& last, CdMsf& lead_out) override;
	bool GetTrackStart(int track, CdMsf& start, uint8_t& attribute) override;
	bool GetPlayPosition(uint8_t& attribute, uint8_t& track, uint8_t& index, CdMsf& relative,
	                     CdMsf& absolute) override;
	bool GetPlayState(bool& playing, bool& paused) override;
	bool GetMediaState(bool& present, bool& changed, bool& tray_open) override;
	bool StartAudio(uint32_t, uint32_t) override { return true; }
	bool SetPaused(bool) override { return true; }
	bool HaltAudio() override { return true; }
	bool ReadBlocks(uint32_t linear, bool raw, uint32_t first, uint32_t count) override;
	bool EjectOrLoad(bool) override { return true; }
};
