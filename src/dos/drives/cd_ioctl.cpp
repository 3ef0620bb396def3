/*
 * Drives a physical CD drive through Linux ioctls behind the CD-ROM interface. Every request
 * passes through a CdDevicePort, which hides the descriptor and the retries. Attach has to succeed
 * before the other calls, because they use the port without testing it. Track queries build on
 * TrackLimits and ReadEntry, play queries on ReadSubChannel, and the media check remembers the
 * last lead-out to notice a new disc.
 */
#include "dos/drives/cd_ioctl.h"

#include <fcntl.h>
#include <linux/cdrom.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>

#include "dos/drives/cd_image.h"
#include "platform/memory.h"

namespace {

// Owns the descriptor and closes it when the back-end releases the port.
class DevicePort : public CdDevicePort {
public:
	explicit DevicePort(int device_fd) : fd(device_fd) {}
	~DevicePort() override { close(fd); }
	int Ioctl(unsigned long request, void* argument) override
	{
		int result;
		// A signal can interrupt a request, so it is repeated until it completes or fails for
		// another reason.
		do
			result = ioctl(fd, request, argument);
		while (result < 0 && errno == EINTR);
		return result;
	}
	bool ReadAt(uint8_t* data, uint64_t offset, uint32_t count) override
	{
		return CD_ReadFully(fd, data, offset, count);
	}

private:
	int fd;
};

CdMsf MsfOf(const cdrom_msf0& msf)
{
	CdMsf result;
	result.minute = msf.minute;
	result.second = msf.second;
	result.frame = msf.frame;
	return result;
}

} // namespace

std::unique_ptr<CdDevicePort> CD_OpenDevicePort(const std::string& device)
{
	// Non-blocking mode lets the drive open even with no disc inside; without it the back-end
	// could not attach to an empty drive.
	const int fd = open(device.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
	if (fd < 0) return nullptr;
	return std::unique_ptr<CdDevicePort>(new DevicePort(fd));
}

CdIoctlBackend::CdIoctlBackend(std::unique_ptr<CdDevicePort> device_port) : port(std::move(device_port)) {}

// The capability query doubles as a test that the device is a CD drive, since other devices refuse
// it.
bool CdIoctlBackend::Attach() { return port && port->Ioctl(CDROM_GET_CAPABILITY, nullptr) >= 0; }

bool CdIoctlBackend::ReadUpc(uint8_t& attribute, uint8_t upc[7])
{
	attribute = 0;
	std::memset(upc, 0, 7);
	cdrom_mcn mcn{};
	if (port->Ioctl(CDROM_GET_MCN, &mcn) < 0) return false;
	char text[14];
	std::memcpy(text, mcn.medium_catalog_number, 13);
	// CD_PackUpc expects a terminator right after 13 digits. If the text is anything else, the
	// bytes stay zero and the call still succeeds, so only a refused ioctl counts as failure.
	text[13] = 0;
	CD_PackUpc(text, upc);
	return true;
}

bool CdIoctlBackend::TrackLimits(int& first, int& last)
{
	cdrom_tochdr header{};
	if (port->Ioctl(CDROMREADTOCHDR, &header) < 0) return false;
	first = header.cdth_trk0;
	last = header.cdth_trk1;
	// Track numbers on a disc run from 1 to 99. The outputs are already written when this check
	// fails, so callers must go by the result.
	return first >= 1 && first <= last && last <= 99;
}

bool CdIoctlBackend::ReadEntry(int track, CdMsf& start, uint8_t& control)
{
	cdrom_tocentry entry{};
	entry.cdte_track = uint8_t(track);
	entry.cdte_format = CDROM_MSF;
	if (port->Ioctl(CDROMREADTOCENTRY, &entry) < 0) return false;
	// The address is a union, so the answer must be in minute form before its fields are read. A
	// minute has 60 seconds and a second 75 frames; larger values are refused before either output
	// is touched.
	if (entry.cdte_format != CDROM_MSF || entry.cdte_addr.msf.second >= 60 || entry.cdte_addr.msf.frame >= 75)
		return false;
	start = MsfOf(entry.cdte_addr.msf);
	control = entry.cdte_ctrl;
	return true;
}

bool CdIoctlBackend::GetTrackRange(int& first, int& last, CdMsf& lead_out)
{
	uint8_t control = 0;
	// The lead-out is read like a track, under its own reserved number.
	return TrackLimits(first, last) && ReadEntry(CDROM_LEADOUT, lead_out, control);
}

bool CdIoctlBackend::GetTrackStart(int track, CdMsf& start, uint8_t& attribute)
{
	int first = 0, last = 0;
	if (track < 1 || !TrackLimits(first, last) || track > last) return false;
	return ReadEntry(track, start, attribute);
}

bool CdIoctlBackend::ReadSubChannel(uint8_t& status, uint8_t& control, uint8_t& track, uint8_t& index,
                                    CdMsf& relative, CdMsf& absolute)
{
	cdrom_subchnl channel{};
	// Asks for times rather than block numbers, which is why both addresses are read through the
	// msf member below.
	channel.cdsc_format = CDROM_MSF;
	if (port->Ioctl(CDROMSUBCHNL, &channel) < 0) return false;
	status = channel.cdsc_audiostatus;
	control = channel.cdsc_ctrl;
	track = channel.cdsc_trk;
	index = channel.cdsc_ind;
	relative = MsfOf(channel.cdsc_reladdr.msf);
	absolute = MsfOf(channel.cdsc_absaddr.msf);
	return true;
}

bool CdIoctlBackend::GetPlayPosition(uint8_t& attribute, uint8_t& track, uint8_t& index, CdMsf& relative,
                                     CdMsf& absolute)
{
	uint8_t status = 0;
	return ReadSubChannel(status, attribute, track, index, relative, absolute);
}

bool CdIoctlBackend::GetPlayState(bool& playing, bool& paused)
{
	uint8_t status = 0, control = 0, track = 0, index = 0;
	CdMsf relative, absolute;
	playing = paused = false;
	if (!ReadSubChannel(status, control, track, index, relative, absolute)) return false;
	// Other states, such as a finished or failed play, leave both flags false.
	playing = status == CDROM_AUDIO_PLAY;
	paused = status == CDROM_AUDIO_PAUSED;
	return true;
}

bool CdIoctlBackend::GetMediaState(bool& present, bool& changed, bool& tray_open)
{
	// This request takes its slot number by value in the pointer argument; nothing is
	// dereferenced.
	const int status = port->Ioctl(CDROM_DRIVE_STATUS, reinterpret_cast<void*>(uintptr_t(CDSL_CURRENT)));
	present = status == CDS_DISC_OK;
	// Without a disc the tray counts as open.
	tray_open = !present;
	changed = false;
	if (present) {
		CdMsf lead_out;
		uint8_t control = 0;
		if (ReadEntry(CDROM_LEADOUT, lead_out, control)) {
			// A new disc is recognised by a different lead-out time, and storing that time makes
			// the change show up in one call only. An empty drive leaves the stored time alone, so
			// putting the same disc back is no change.
			changed = CD_MsfToFrames(lead_out) != CD_MsfToFrames(last_lead_out);
			last_lead_out = lead_out;
		}
	}
	// An empty or open drive is still a valid answer; only a refused status request fails.
	return status >= 0;
}

bool CdIoctlBackend::StartAudio(uint32_t start, uint32_t length)
{
	// The drive wants disc times, which start 150 frames after frame 0: start 0 with length 75
	// plays from 00:02:00 to 00:03:00.
	const CdMsf from = CD_FramesToMsf(start + 150), to = CD_FramesToMsf(start + length + 150);
	cdrom_msf play{};
	play.cdmsf_min0 = from.minute;
	play.cdmsf_sec0 = from.second;
	play.cdmsf_frame0 = from.frame;
	play.cdmsf_min1 = to.minute;
	play.cdmsf_sec1 = to.second;
	play.cdmsf_frame1 = to.frame;
	return port->Ioctl(CDROMPLAYMSF, &play) >= 0;
}

bool CdIoctlBackend::SetPaused(bool resume) { return port->Ioctl(resume ? CDROMRESUME : CDROMPAUSE, nullptr) >= 0; }

bool CdIoctlBackend::HaltAudio() { return port->Ioctl(CDROMSTOP, nullptr) >= 0; }

bool CdIoctlBackend::ReadBlocks(uint32_t linear, bool raw, uint32_t first, uint32_t count)
{
	// One sector at a time through one buffer: only sectors actually read reach the guest.
	uint8_t sector[CD_FRAMESIZE_RAW];
	const uint32_t size = raw ? CD_FRAMESIZE_RAW : CD_FRAMESIZE;
	for (uint32_t i = 0; i < count; ++i) {
		bool read = false;
		if (raw) {
			cdrom_read_audio request{};
			// Block addresses count from frame 0 like the caller's, so no 150 is added here,
			// unlike in StartAudio.
			request.addr.lba = int(first + i);
			request.addr_format = CDROM_LBA;
			request.nframes = 1;
			request.buf = sector;
			read = port->Ioctl(CDROMREADAUDIO, &request) >= 0;
		} else {
			// The block device exposes just the 2048 user bytes of each sector, so sector 16 is at
			// byte 32768. Widening before the multiplication keeps offsets beyond 4 GiB right.
			read = port->ReadAt(sector, uint64_t(first + i) * CD_FRAMESIZE, CD_FRAMESIZE);
		}
		// Sectors copied before a failure stay in guest memory.
		if (!read) return false;
		MEM_CopyFromHost(linear + i * size, sector, size);
	}
	return true;
}

bool CdIoctlBackend::EjectOrLoad(bool unload) { return port->Ioctl(unload ? CDROMEJECT : CDROMCLOSETRAY, nullptr) >= 0; }
