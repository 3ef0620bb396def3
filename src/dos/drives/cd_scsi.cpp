/*
 * Turns drive requests into SCSI command blocks, sends them through the port and decodes the reply
 * bytes. Command alone judges status and sense; callers that expect data then check the byte count
 * before they use a field. Track queries fetch the whole table of contents anew each time. The one
 * disc state kept between calls is the last lead-out, by which GetMediaState notices another disc.
 * Sector reads pass through a host buffer into guest memory.
 */
#include "dos/drives/cd_scsi.h"

#include <fcntl.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/memory.h"

namespace {

class SgPort : public ScsiPort {
public:
	explicit SgPort(int device_fd) : fd(device_fd) {}
	~SgPort() override { close(fd); }
	bool Execute(const uint8_t* cdb, uint8_t cdb_length, uint8_t* data, uint32_t length, uint32_t timeout_ms,
	             ScsiReply& reply) override
	{
		sg_io_hdr_t io{};
		uint8_t command[16];
		// The request header takes a non-const pointer, so the command goes into a local copy;
		// cdb_length must not exceed its 16 bytes.
		std::memcpy(command, cdb, cdb_length);
		io.interface_id = 'S';
		io.cmdp = command;
		io.cmd_len = cdb_length;
		io.dxfer_direction = length > 0 ? SG_DXFER_FROM_DEV : SG_DXFER_NONE;
		io.dxferp = data;
		io.dxfer_len = length;
		io.sbp = reply.sense;
		io.mx_sb_len = sizeof(reply.sense);
		io.timeout = timeout_ms;
		int result;
		do
			result = ioctl(fd, SG_IO, &io);
		while (result < 0 && errno == EINTR);
		if (result < 0) return false;
		reply.status = io.status;
		reply.host_status = io.host_status;
		reply.driver_status = io.driver_status;
		// resid is the part of the buffer left unfilled: 804 bytes asked for with 776 left means
		// 28 received. A negative value counts as 0.
		reply.transferred = length - uint32_t(std::max(io.resid, 0));
		// A command past its time limit comes back with a host status; the caller checks it.
		return true;
	}

private:
	int fd;
};

void PutBig32(uint8_t* at, uint32_t value)
{
	at[0] = uint8_t(value >> 24);
	at[1] = uint8_t(value >> 16);
	at[2] = uint8_t(value >> 8);
	at[3] = uint8_t(value);
}

CdMsf MsfAt(const uint8_t* at)
{
	CdMsf msf;
	msf.minute = at[0];
	msf.second = at[1];
	msf.frame = at[2];
	return msf;
}

// Room for the largest table: a 4-byte header and 8 bytes for each of 99 tracks and the lead-out,
// 4 + 100 * 8 = 804.
constexpr uint32_t TocBytes = 804;
constexpr uint32_t Seconds = 1000;

} // namespace

std::unique_ptr<ScsiPort> CD_OpenScsiPort(const std::string& device)
{
	const int fd = open(device.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
	if (fd < 0) return nullptr;
	return std::unique_ptr<ScsiPort>(new SgPort(fd));
}

CdScsiBackend::CdScsiBackend(std::unique_ptr<ScsiPort> scsi_port) : port(std::move(scsi_port)) {}

// A time limit of 0 selects DefaultTimeoutMs. On failure `transferred` is left alone, so callers
// start it at 0.
bool CdScsiBackend::Command(const uint8_t* cdb, uint8_t cdb_length, uint8_t* data, uint32_t length,
                            uint32_t timeout_ms, uint32_t* transferred)
{
	ScsiReply reply;
	if (!port || !port->Execute(cdb, cdb_length, data, length, timeout_ms ? timeout_ms : DefaultTimeoutMs, reply))
		return false;
	// Good status, no transport error and no sense key (a recovered error aside).
	const uint8_t sense_key = (reply.sense[0] & 0x70) == 0x70 ? reply.sense[2] & 0x0F : 0;
	// Driver status bit 0x08 says just that sense data came along; the sense key is judged on its
	// own below, so the bit is masked out.
	if (reply.status != 0 || reply.host_status != 0 || (reply.driver_status & ~0x08u) != 0) return false;
	if (sense_key != 0 && sense_key != 1) return false;
	if (transferred != nullptr) *transferred = std::min(reply.transferred, length);
	return true;
}

bool CdScsiBackend::Attach()
{
	const uint8_t inquiry[6] = {0x12, 0, 0, 0, 36, 0};
	uint8_t data[36] = {};
	uint32_t got = 0;
	return Command(inquiry, sizeof(inquiry), data, sizeof(data), 30 * Seconds, &got) && got >= 1 &&
	       (data[0] & 0x1F) == 5;
}

bool CdScsiBackend::ReadUpc(uint8_t& attribute, uint8_t upc[7])
{
	attribute = 0;
	std::memset(upc, 0, 7);
	const uint8_t cdb[10] = {0x42, 2, 0x40, 2, 0, 0, 0, 0, 24, 0};
	uint8_t data[24] = {};
	uint32_t got = 0;
	// Bytes 9 to 21 hold the 13 digits, hence at least 22 bytes.
	if (!Command(cdb, sizeof(cdb), data, sizeof(data), 0, &got) || got < 22) return false;
	char text[14];
	std::memcpy(text, data + 9, 13);
	text[13] = 0;
	CD_PackUpc(text, upc);
	return true;
}

bool CdScsiBackend::ReadToc(uint8_t* toc, int& first, int& last, uint32_t& valid)
{
	const uint8_t cdb[10] = {0x43, 2, 0, 0, 0, 0, 0, 0x03, 0x24, 0};
	uint32_t got = 0;
	if (!Command(cdb, sizeof(cdb), toc, TocBytes, 30 * Seconds, &got) || got < 4) return false;
	// The length field does not count its own two bytes, hence the 2. Taking the smaller count
	// keeps buffer bytes that were not received out of use.
	valid = std::min<uint32_t>(got, 2u + (uint32_t(toc[0]) << 8 | toc[1]));
	first = toc[2];
	last = toc[3];
	return first >= 1 && first <= last && last <= 99;
}

bool CdScsiBackend::GetTrackRange(int& first, int& last, CdMsf& lead_out)
{
	uint8_t toc[TocBytes];
	uint32_t valid = 0;
	if (!ReadToc(toc, first, last, valid)) return false;
	// The lead-out descriptor (AAh) follows the last track's.
	const uint32_t at = 4 + 8u * uint32_t(last - first + 1);
	// Tracks 1 to 3 put it at 4 + 8 * 3 = 28, so 36 valid bytes are needed.
	if (at + 8 > valid || toc[at + 2] != 0xAA) return false;
	lead_out = MsfAt(toc + at + 5);
	return true;
}

bool CdScsiBackend::GetTrackStart(int track, CdMsf& start, uint8_t& attribute)
{
	uint8_t toc[TocBytes];
	int first = 0, last = 0;
	uint32_t valid = 0;
	if (!ReadToc(toc, first, last, valid) || track < first || track > last) return false;
	const uint32_t at = 4 + 8u * uint32_t(track - first);
	// The descriptor is found by position, so the track number stored in it must agree; a table
	// with a gap before this track fails here.
	if (at + 8 > valid || toc[at + 2] != track) return false;
	start = MsfAt(toc + at + 5);
	// The control field is the low four bits. Its lowest bit is cleared, the shift moves the rest
	// to the high half and the cast drops what lies above: 0x14 becomes 0x140, then 0x40.
	attribute = uint8_t((toc[at + 1] & 0xFE) << 4);
	return true;
}

bool CdScsiBackend::GetPlayPosition(uint8_t& attribute, uint8_t& track, uint8_t& index, CdMsf& relative,
                                    CdMsf& absolute)
{
	const uint8_t cdb[10] = {0x42, 2, 0x40, 1, 0, 0, 0, 0, 16, 0};
	uint8_t data[16] = {};
	uint32_t got = 0;
	if (!Command(cdb, sizeof(cdb), data, sizeof(data), 0, &got) || got < 16) return false;
	attribute = uint8_t((data[5] & 0xFE) << 4);
	track = data[6];
	index = data[7];
	absolute = MsfAt(data + 9);
	relative = MsfAt(data + 13);
	return true;
}

bool CdScsiBackend::GetPlayState(bool& playing, bool& paused)
{
	playing = paused = false;
	const uint8_t cdb[10] = {0x42, 2, 0, 0, 0, 0, 0, 0, 4, 0};
	uint8_t data[4] = {};
	uint32_t got = 0;
	if (!Command(cdb, sizeof(cdb), data, sizeof(data), 0, &got) || got < 2) return false;
	playing = data[1] == 0x11;
	paused = data[1] == 0x12;
	return true;
}

bool CdScsiBackend::GetMediaState(bool& present, bool& changed, bool& tray_open)
{
	int first = 0, last = 0;
	CdMsf lead_out;
	present = GetTrackRange(first, last, lead_out);
	tray_open = !present;
	// The lead-out position stands for the disc's identity. It is kept while no disc is in, so
	// taking a disc out and putting it back is not a change.
	changed = present && CD_MsfToFrames(lead_out) != CD_MsfToFrames(last_lead_out);
	if (present) last_lead_out = lead_out;
	return true;
}

bool CdScsiBackend::StartAudio(uint32_t start, uint32_t length)
{
	uint8_t cdb[12] = {0xA5};
	PutBig32(cdb + 2, start);
	PutBig32(cdb + 6, length);
	return Command(cdb, sizeof(cdb), nullptr, 0, 10 * Seconds);
}

bool CdScsiBackend::SetPaused(bool resume)
{
	const uint8_t cdb[10] = {0x4B, 0, 0, 0, 0, 0, 0, 0, uint8_t(resume ? 1 : 0), 0};
	return Command(cdb, sizeof(cdb), nullptr, 0, 30 * Seconds);
}

bool CdScsiBackend::ReadBlocks(uint32_t linear, bool raw, uint32_t first, uint32_t count)
{
	const uint32_t size = raw ? 2352 : 2048;
	std::vector<uint8_t> chunk(size_t(MaxReadSectors) * size);
	for (uint32_t done = 0; done < count;) {
		// A request for 70 sectors runs as 32, 32 and 6; a count of 0 sends nothing and succeeds.
		const uint32_t sectors = std::min(count - done, MaxReadSectors);
		uint8_t cdb[12] = {0xBE};
		PutBig32(cdb + 2, first + done);
		cdb[6] = uint8_t(sectors >> 16);
		cdb[7] = uint8_t(sectors >> 8);
		cdb[8] = uint8_t(sectors);
		cdb[9] = raw ? 0xF0 : 0x10;
		uint32_t got = 0;
		const bool ok = Command(cdb, sizeof(cdb), chunk.data(), sectors * size, 0, &got);
		// Only whole sectors that arrived reach the guest.
		const uint32_t whole = ok ? got / size : 0;
		MEM_CopyFromHost(linear + done * size, chunk.data(), whole * size);
		// A short or failed chunk ends the read; sectors copied up to here stay in guest memory.
		if (whole < sectors) return false;
		done += sectors;
	}
	return true;
}

bool CdScsiBackend::EjectOrLoad(bool unload)
{
	// Byte 1 lets the drive answer before the tray has finished moving. Byte 4 joins the
	// load/eject bit (2) and the start bit (1), so 2 opens and 3 loads.
	const uint8_t cdb[6] = {0x1B, 1, 0, 0, uint8_t(unload ? 2 : 3), 0};
	return Command(cdb, sizeof(cdb), nullptr, 0, 0);
}
