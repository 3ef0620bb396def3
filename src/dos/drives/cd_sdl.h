// A host CD drive through SDL's CD-ROM functions: the table of contents, the play position
// and audio play through the drive's analog output; no sector reads. SDL's calls go through
// a port, so tests answer with a drive record of their own.
#pragma once

#include <SDL.h>

#include <memory>

#include "dos/cdrom_interface.h"

class SdlCdPort {
public:
	virtual ~SdlCdPort() = default;
	virtual SDL_CD* Open(int drive) = 0;
	// Refreshes the record's status, track table and position; the status.
	virtual CDstatus Status(SDL_CD* cd) = 0;
	virtual int Play(SDL_CD* cd, int start, int length) = 0;
	virtual int Pause(SDL_CD* cd) = 0;
	virtual int Resume(SDL_CD* cd) = 0;
	virtual int Stop(SDL_CD* cd) = 0;
	virtual int Eject(SDL_CD* cd) = 0;
	virtual void Close(SDL_CD* cd) = 0;
};

// SDL itself.
std::unique_ptr<SdlCdPort> CD_SdlPort();

class CdSdlBackend : public CDROM_Interface {
public:
	CdSdlBackend(std::unique_ptr<SdlCdPort> sdl_port, int sdl_drive);
	~CdSdlBackend() override;
	// Opens the drive and reads its status once; false when SDL cannot open it.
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
	bool ReadBlocks(uint32_t, bool, uint32_t, uint32_t) override { return false; }
	bool EjectOrLoad(bool unload) override;

private:
	// Whether a disc is in, with a track count that SDL's table can hold.
	bool DiscIn();
	// A fresh handle: SDL plays and stops reliably only on one.
	bool Reopen();

	std::unique_ptr<SdlCdPort> port;
	int drive;
	SDL_CD* cd = nullptr;
	int last_lead_out = -1;
};
