// The two cascaded interrupt controllers. See pic.h.
//
// Each controller keeps its request, mask and in-service bytes. Delivering a slave line also
// puts master line 2 in service, so the two EOIs of a slave handler end exactly the lines it
// was delivered through, and a master EOI can never end a slave line.
#include "platform/pic.h"

#include "cpu/cpu.h"
#include "frame/support.h"

uint32_t PIC_Ticks = 0;

namespace {

struct PicController {
	uint8_t request = 0;    // lines raised and not yet acknowledged or lowered
	uint8_t mask = 0xFF;
	uint8_t in_service = 0; // lines delivered and not yet ended by an EOI
	uint8_t vector_base = 0;
	uint8_t icw_words = 0;  // 2, or 3 when ICW4 follows
	uint8_t icw_index = 0;  // 0 operational; 1-3 while ICW2-ICW4 are expected
	bool special_mask = false;
	bool auto_eoi = false;
	bool rotate_on_auto_eoi = false;
	bool single = false;
	bool read_isr = false;
	bool poll = false; // the next command-port read is a poll
};

PicController pics[2]; // master, slave
bool pcjr_line6 = false; // PCjr: line 6 cannot be masked

// Priority order: the slave's lines rank in place of line 2, after line 2 itself.
constexpr uint8_t PriorityOrder[16] = {0, 1, 2, 8, 9, 10, 11, 12, 13, 14, 15, 3, 4, 5, 6, 7};

// Guest-caused oddities log once per kind.
enum Oddity { ODD_LEVEL, ODD_8085, ODD_SFNM, ODD_ROTATE, ODD_ROTATE_AEOI, ODD_COUNT };
bool oddity_logged[ODD_COUNT];

void LogOnce(Oddity kind, const char* text)
{
	if (oddity_logged[kind]) return;
	oddity_logged[kind] = true;
	LOG_Message("PIC: %s", text);
}

void RecomputePending()
{
	const PicController& m = pics[0];
	const PicController& s = pics[1];
	uint32_t pending = uint32_t(m.request & ~m.mask);
	if (!(m.mask & 0x04)) pending |= uint32_t(s.request & ~s.mask) << 8;
	PIC_PendingMask = pending;
}

// Bits of `c` whose being in service holds back its line `bit` (the line itself and every
// line of higher priority; in special mask mode only the line itself).
inline uint8_t HoldingBits(const PicController& c, unsigned bit)
{
	return c.special_mask ? uint8_t(1u << bit) : uint8_t((2u << bit) - 1);
}

inline bool ControllerAllows(const PicController& c, unsigned bit)
{
	return (c.in_service & HoldingBits(c, bit)) == 0;
}

bool LineDeliverable(unsigned line)
{
	if (line < 8) return ControllerAllows(pics[0], line);
	return !(pics[0].mask & 0x04) && ControllerAllows(pics[0], 2) && ControllerAllows(pics[1], line - 8);
}

// Puts the line in service on its controller (and the cascade line for a slave line),
// unless the controller ends interrupts automatically.
void MarkInService(unsigned line)
{
	PicController& c = pics[line >> 3];
	if (c.auto_eoi) {
		if (c.rotate_on_auto_eoi) LogOnce(ODD_ROTATE_AEOI, "rotate on automatic EOI ignored");
	} else {
		c.in_service |= uint8_t(1u << (line & 7));
	}
	if (line >= 8 && !pics[0].auto_eoi) pics[0].in_service |= 0x04;
}

// The acknowledge of a delivered line: the request is taken, the line goes in service.
void BeginService(unsigned line)
{
	pics[line >> 3].request &= uint8_t(~(1u << (line & 7)));
	RecomputePending();
	MarkInService(line);
	CPU_DeliverInterrupt(pics[line >> 3].vector_base + (line & 7), CPU_INT_HARDWARE, reg_eip);
}

// Highest-priority requesting line of one controller, by its own in-service rule; -1 if none.
int PollController(PicController& c)
{
	uint8_t requests = uint8_t(c.request & ~c.mask);
	if (&c == &pics[0] && (pics[1].request & ~pics[1].mask)) requests |= 0x04;
	for (unsigned bit = 0; bit < 8; ++bit) {
		if ((requests & (1u << bit)) && ControllerAllows(c, bit)) return int(bit);
	}
	return -1;
}

// A poll read: 80h | line of the highest-priority request, which is acknowledged as by an
// interrupt acknowledge (without an interrupt); 00h when nothing is requested.
uint8_t ReadPoll(unsigned which)
{
	PicController& c = pics[which];
	c.poll = false;
	int bit = PollController(c);
	if (bit < 0) return 0x00;
	c.request &= uint8_t(~(1u << bit));
	if (c.auto_eoi) {
		if (c.rotate_on_auto_eoi) LogOnce(ODD_ROTATE_AEOI, "rotate on automatic EOI ignored");
	} else {
		c.in_service |= uint8_t(1u << bit);
	}
	RecomputePending();
	return uint8_t(0x80 | bit);
}

void EndOfInterrupt(PicController& c, bool specific, unsigned bit)
{
	if (specific) {
		c.in_service &= uint8_t(~(1u << bit));
		return;
	}
	// Non-specific: the highest-priority line in service on this controller.
	if (c.in_service) c.in_service &= uint8_t(c.in_service - 1);
}

void WriteIcw1(PicController& c, uint8_t value)
{
	// Bits 2 (call address interval) and 5-7 (8080/8085 vector address) mean nothing in x86 mode.
	if (value & 0x08) LogOnce(ODD_LEVEL, "level-triggered mode not emulated, staying edge-triggered");
	c.icw_words = uint8_t(2 + (value & 0x01));
	c.single = (value & 0x02) != 0;
	c.icw_index = 1;
}

void WriteOcw3(PicController& c, uint8_t value)
{
	if (value & 0x04) c.poll = true;
	if (value & 0x02) c.read_isr = (value & 0x01) != 0;
	if (value & 0x40) {
		c.special_mask = (value & 0x20) != 0;
		if (PIC_PendingMask) PIC_EndSlice();
	}
}

void WriteOcw2(PicController& c, uint8_t value)
{
	const bool rotate = (value & 0x80) != 0;
	const bool specific = (value & 0x40) != 0;
	if (!(value & 0x20)) {
		if (specific) {
			if (rotate) LogOnce(ODD_ROTATE, "priority rotation not emulated, fixed priority kept");
		} else {
			c.rotate_on_auto_eoi = rotate;
		}
		return;
	}
	if (rotate) LogOnce(ODD_ROTATE, "priority rotation not emulated, fixed priority kept");
	EndOfInterrupt(c, specific, value & 7);
}

void WriteIcw4(PicController& c, uint8_t value)
{
	c.auto_eoi = (value & 0x02) != 0;
	if (!(value & 0x01)) LogOnce(ODD_8085, "8085 mode not emulated, staying in x86 mode");
	if (value & 0x10) LogOnce(ODD_SFNM, "special fully nested mode not emulated, staying fully nested");
	c.icw_index = 0;
}

void WriteMask(unsigned which, uint8_t value)
{
	PicController& c = pics[which];
	c.mask = value;
	if (which == 0 && pcjr_line6) c.mask &= uint8_t(~0x40);
	RecomputePending();
	if (PIC_PendingMask) PIC_EndSlice();
}

} // namespace

void PIC_WriteCommand(uint32_t port, uint8_t value)
{
	PicController& c = pics[port >= 0xA0 ? 1 : 0];
	if (value & 0x10) {
		WriteIcw1(c, value);
	} else if (value & 0x08) {
		WriteOcw3(c, value);
	} else {
		WriteOcw2(c, value);
	}
}

void PIC_WriteData(uint32_t port, uint8_t value)
{
	const unsigned which = port >= 0xA0 ? 1 : 0;
	PicController& c = pics[which];
	switch (c.icw_index) {
	case 0:
		WriteMask(which, value);
		break;
	case 1:
		c.vector_base = uint8_t(value & 0xF8);
		c.icw_index = c.single ? 3 : 2;
		break;
	case 2:
		c.icw_index = c.icw_words == 3 ? 3 : 0;
		break;
	default:
		WriteIcw4(c, value);
		break;
	}
}

uint8_t PIC_ReadCommand(uint32_t port)
{
	const unsigned which = port >= 0xA0 ? 1 : 0;
	PicController& c = pics[which];
	if (c.poll) return ReadPoll(which);
	return c.read_isr ? c.in_service : c.request;
}

uint8_t PIC_ReadData(uint32_t port)
{
	return pics[port >= 0xA0 ? 1 : 0].mask;
}

void PIC_RaiseIrq(uint32_t line)
{
	if (line >= 16) return;
	pics[line >> 3].request |= uint8_t(1u << (line & 7));
	RecomputePending();
}

void PIC_LowerIrq(uint32_t line)
{
	if (line >= 16) return;
	pics[line >> 3].request &= uint8_t(~(1u << (line & 7)));
	RecomputePending();
}

void PIC_MaskIrq(uint32_t line, bool masked)
{
	if (line >= 16) return;
	PicController& c = pics[line >> 3];
	const uint8_t bit = uint8_t(1u << (line & 7));
	if (bool(c.mask & bit) == masked) return;
	if (masked) {
		c.mask |= bit;
	} else {
		c.mask &= uint8_t(~bit);
	}
	RecomputePending();
	if (PIC_PendingMask) PIC_EndSlice();
}

void PIC_DeliverPending()
{
	if (!(reg_flags & FLAG_IF) || !PIC_PendingMask) return;
	for (uint8_t line : PriorityOrder) {
		if (!(PIC_PendingMask & (1u << line))) continue;
		if (!LineDeliverable(line)) continue;
		BeginService(line);
		return;
	}
}

uint8_t PIC_InService(unsigned which)
{
	return pics[which & 1].in_service;
}

void PIC_ResetControllers(bool pcjr)
{
	pics[0] = PicController{};
	pics[1] = PicController{};
	pics[0].vector_base = 0x08;
	pics[1].vector_base = 0x70;
	pcjr_line6 = pcjr;
	// Lines 0, 1, 2 and 8 start unmasked; on the PCjr also line 6.
	pics[0].mask = uint8_t(~0x07 & ~(pcjr ? 0x40 : 0));
	pics[1].mask = uint8_t(~0x01);
	for (bool& logged : oddity_logged) logged = false;
	PIC_PendingMask = 0;
}
