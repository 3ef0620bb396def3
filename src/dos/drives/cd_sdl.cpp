/*
 * Answers drive requests from the record that SDL keeps for an open drive. The record is only as
 * fresh as the last Status call, so queries call Status first and read the track table or position
 * afterwards. Without a handle, track and position queries fail and the media state reads as an
 * open tray. Play and stop swap in a new handle, while pause and resume act on the present one.
 */
#include "dos/drives/cd_sdl.h"

#include "dos/drives/cd_fake.h"

namespace {

class RealSdlPort : public SdlCdPort {
public:
	SDL_CD* Open(int drive) override { return SDL_CDOpen(drive); }
	CDstatus Status(SDL_CD* cd) override { return SDL_CDStatus(cd); }
	int Play(SDL_CD* cd, int start, int length) override { return SDL_CDPlay(cd, start, length); }
	int Pause(SDL_CD* cd) override { return SDL_CDPause(cd); }
	int Resume(SDL_CD* cd) override { return SDL_CDResume(cd); }
	int Stop(SDL_CD* cd) override { return SDL_CDStop(cd); }
	int Eject(SDL_CD* cd) override { return SDL_CDEject(cd); }
	void Close(SDL_CD* cd) override { SDL_CDClose(cd); }
};

} // namespace

std::unique_ptr<SdlCdPort> CD_SdlPort() { return std::unique_ptr<SdlCdPort>(new RealSdlPort()); }

CdSdlBackend::CdSdlBackend(std::unique_ptr<SdlCdPort> sdl_port, int sdl_drive) : port(std::move(sdl_port)), drive(sdl_drive)
{
}

CdSdlBackend::~CdSdlBackend()
{
	if (cd == nullptr) return;
	if (Reopen()) port->Stop(cd);
	// A failed reopen has already closed the old handle and left null, so the test is repeated.
	if (cd != nullptr) port->Close(cd);
}

bool CdSdlBackend::Attach()
{
	cd = port->Open(drive);
	if (cd == nullptr) return false;
	port->Status(cd);
	return true;
}

bool CdSdlBackend::Reopen()
{
	// The old handle is gone whether or not the new one opens; on failure `cd` is null, which the
	// other methods test for.
	if (cd != nullptr) port->Close(cd);
	cd = port->Open(drive);
	return cd != nullptr;
}

bool CdSdlBackend::DiscIn()
{
	// Status comes first because it refreshes the count. The bound keeps `numtracks` usable as an
	// index: SDL's table has one entry more than SDL_MAX_TRACKS, for the lead-out.
	return cd != nullptr && port->Status(cd) > 0 && cd->numtracks >= 0 && cd->numtracks <= SDL_MAX_TRACKS;
}

bool CdSdlBackend::ReadUpc(uint8_t& attribute, uint8_t upc[7]) { return CD_PlaceholderUpc(attribute, upc); }

bool CdSdlBackend::GetTrackRange(int& first, int& last, CdMsf& lead_out)
{
	if (!DiscIn()) return false;
	first = 1;
	last = cd->numtracks;
	lead_out = CD_FramesToMsf(cd->track[cd->numtracks].offset);
	return true;
}

bool CdSdlBackend::GetTrackStart(int track, CdMsf& start, uint8_t& attribute)
{
	if (!DiscIn() || track < 1 || track > cd->numtracks) return false;
	const SDL_CDtrack& entry = cd->track[track - 1];
	// The added 150 frames are two seconds: offset 0 becomes 00:02:00, the usual start of track 1.
	start = CD_FramesToMsf(entry.offset + 150);
	attribute = entry.type == SDL_DATA_TRACK ? 4 : 0;
	return true;
}

bool CdSdlBackend::GetPlayPosition(uint8_t& attribute, uint8_t& track, uint8_t& index, CdMsf& relative,
                                   CdMsf& absolute)
{
	if (!DiscIn() || cd->cur_track < 0 || cd->cur_track >= cd->numtracks) return false;
	const SDL_CDtrack& entry = cd->track[cd->cur_track];
	track = index = uint8_t(cd->cur_track);
	attribute = entry.type == SDL_DATA_TRACK ? 4 : 0;
	// cur_frame counts from the start of the current track, so the track's offset is added for the
	// absolute position: frame 75 of a track at 1000 is 1075.
	relative = CD_FramesToMsf(uint32_t(cd->cur_frame));
	absolute = CD_FramesToMsf(uint32_t(cd->cur_frame) + entry.offset);
	return true;
}

bool CdSdlBackend::GetPlayState(bool& playing, bool& paused)
{
	playing = paused = false;
	if (cd == nullptr) return false;
	const CDstatus status = port->Status(cd);
	playing = status == CD_PLAYING;
	paused = status == CD_PAUSED;
	return status > 0;
}

bool CdSdlBackend::GetMediaState(bool& present, bool& changed, bool& tray_open)
{
	present = changed = false;
	tray_open = true;
	if (cd == nullptr) return true;
	const CDstatus status = port->Status(cd);
	present = status != CD_TRAYEMPTY && status != CD_ERROR;
	tray_open = !present;
	if (present && cd->numtracks >= 0 && cd->numtracks <= SDL_MAX_TRACKS) {
		const int lead_out = int(cd->track[cd->numtracks].offset);
		// The stored value begins at -1, so the first disc counts as changed: 200000 after -1 is a
		// change, 200000 again is not.
		changed = lead_out != last_lead_out;
		last_lead_out = lead_out;
		if (changed) port->Status(cd);
	}
	return true;
}

bool CdSdlBackend::StartAudio(uint32_t start, uint32_t length)
{
	return Reopen() && port->Play(cd, int(start + 150), int(length)) == 0;
}

bool CdSdlBackend::SetPaused(bool resume)
{
	return cd != nullptr && (resume ? port->Resume(cd) : port->Pause(cd)) == 0;
}

bool CdSdlBackend::HaltAudio() { return Reopen() && port->Stop(cd) == 0; }

bool CdSdlBackend::EjectOrLoad(bool) { return cd != nullptr && port->Eject(cd) == 0; }
