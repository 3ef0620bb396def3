// A host CD drive through Linux's CD-ROM device control (linux/cdrom.h): the table of
// contents, the sub-channel, play, pause, resume and stop through the drive's analog output,
// cooked reads of the device node and raw reads of audio sectors. Every call goes through a
// port, so tests answer with canned or image-backed replies instead of a drive.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "dos/cdrom_interface.h"

// The device node's calls: ioctl (the result, -1 on failure) and a positioned read.
class CdDevicePort {
public:
	virtual ~CdDevicePort() = default;
	virtual int Ioctl(unsigned long request, void* argument) = 0;
	virtual bool ReadAt(uint8_t* data, uint64_t offset, uint32_t count) = 0;
};

// The node opened read-only and non-blocking (a drive without a disc opens too); null when
// it cannot be opened.
std::unique_ptr<CdDevicePort> CD_OpenDevicePort(const std::string& device);

class CdIoctlBackend : public CDROM_Interface {
public:
	explicit CdIoctlBackend(std::unique_ptr<CdDevicePort> device_port);
	// Whether the node is a CD drive (it reports its capabilities).
	bool Attach();

	bool ReadUpc(uint8_t& attribute, uint8_t upc[7]) override;
	bool GetTrackRange(int& first, int& last, CdMsf& lead_out) override;
	bool GetTrackStart(int track, CdMsf& start, uint8_t& attribute) override;
	bool GetPlayPosition(uint8_t& attribute, uint8_t& track, uint8_t& index, CdMsf& relative,
	                     CdMsf& absolute) override;
	bool GetPlayState(bool& playing, bool& paused) override;
	bool GetMediaState(bool& present, bool& changed, bool& tray_open) override;
	bool StartAudio(uint32_t start, uint32_t length) override;
	bool SetPaused(bool resume) override;
	bool HaltAudio() override;
	bool ReadBlocks(uint32_t linear, bool raw, uint32_t first, uint32_t count) override;
	bool EjectOrLoad(bool unload) override;

private:
	// First and last track, false unless 1 <= first <= last <= 99.
	bool TrackLimits(int& first, int& last);
	bool ReadEntry(int track, CdMsf& start, uint8_t& control);
	bool ReadSubChannel(uint8_t& status, uint8_t& control, uint8_t& track, uint8_t& index, CdMsf& relative,
	                    CdMsf& absolute);

	std::unique_ptr<CdDevicePort> port;
	CdMsf last_lead_out;
};
