// A host CD drive through SCSI pass-through (SG_IO on the device node): MMC commands for
// the table of contents, the sub-channel, play, pause and resume, READ CD and the tray. Every
// command carries a time limit and goes through a port, so tests answer with canned replies.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "dos/cdrom_interface.h"

// What came back from one command.
struct ScsiReply {
	uint8_t status = 0xFF; // SCSI status (0 = good)
	uint16_t host_status = 0, driver_status = 0;
	uint8_t sense[18] = {};
	uint32_t transferred = 0; // bytes to the host
};

class ScsiPort {
public:
	virtual ~ScsiPort() = default;
	// Sends `cdb`; with `length` > 0 data come from the device into `data`. False when the
	// command could not be sent or did not end within `timeout_ms`.
	virtual bool Execute(const uint8_t* cdb, uint8_t cdb_length, uint8_t* data, uint32_t length, uint32_t timeout_ms,
	                     ScsiReply& reply) = 0;
};

// The node opened read-only and non-blocking; null when it cannot be opened.
std::unique_ptr<ScsiPort> CD_OpenScsiPort(const std::string& device);

class CdScsiBackend : public CDROM_Interface {
public:
	static constexpr uint32_t DefaultTimeoutMs = 10000;
	static constexpr uint32_t MaxReadSectors = 32;

	explicit CdScsiBackend(std::unique_ptr<ScsiPort> scsi_port);
	// Whether the device answers INQUIRY as a CD-ROM (peripheral type 5).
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
	bool HaltAudio() override { return SetPaused(false); }
	bool ReadBlocks(uint32_t linear, bool raw, uint32_t first, uint32_t count) override;
	bool EjectOrLoad(bool unload) override;

private:
	// One command; true when it completed with good status and no sense. `transferred`
	// gets the bytes received.
	bool Command(const uint8_t* cdb, uint8_t cdb_length, uint8_t* data, uint32_t length, uint32_t timeout_ms,
	             uint32_t* transferred = nullptr);
	// The TOC: first and last track checked (1 <= first <= last <= 99) and the bytes that
	// hold descriptors.
	bool ReadToc(uint8_t* toc, int& first, int& last, uint32_t& valid);

	std::unique_ptr<ScsiPort> port;
	CdMsf last_lead_out;
};
