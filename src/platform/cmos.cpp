// The CMOS clock. See cmos.h.
#include "platform/cmos.h"

#include <ctime>
#include <memory>

#include "frame/module.h"
#include "frame/sections.h"
#include "platform/io_ports.h"
#include "platform/memory.h"
#include "platform/pic.h"

namespace {

struct CmosState {
	uint8_t ram[64];
	uint8_t index;
	bool nmi_disable;
	bool bcd;              // clock values in BCD (register B bit 2 clear)
	uint8_t rate;          // effective periodic rate 3-15, or 0 for none
	bool periodic_enabled; // register B bit 6
	float period;          // ms between periodic interrupts
	double last_periodic_poll;
	double last_update_poll;
	// When the pending periodic event is due; the next is scheduled from it, so event
	// lateness does not slow the rate down.
	double periodic_due;
};

CmosState cmos;

bool NoDriveSlots(unsigned, CmosDriveInfo*)
{
	return false;
}
CMOS_DriveSlotFn drive_slots = NoDriveSlots;

time_t HostTime()
{
	return time(nullptr);
}
CMOS_HostClockFn host_clock = HostTime;

uint8_t ToBcd(int value)
{
	return uint8_t((value / 10) << 4 | (value % 10));
}

uint8_t ClockValue(int value)
{
	return cmos.bcd ? ToBcd(value) : uint8_t(value);
}

uint8_t ReadClock(uint8_t reg)
{
	const time_t now = host_clock();
	struct tm local = {};
	localtime_r(&now, &local);
	switch (reg) {
	case 0x00: return ClockValue(local.tm_sec);
	case 0x02: return ClockValue(local.tm_min);
	case 0x04: return ClockValue(local.tm_hour);
	case 0x06: return ClockValue(local.tm_wday + 1);
	case 0x07: return ClockValue(local.tm_mday);
	case 0x08: return ClockValue(local.tm_mon + 1);
	case 0x09: return ClockValue(local.tm_year % 100);
	default: return ClockValue(local.tm_year / 100 + 19); // 32h, the century
	}
}

bool IsClockRegister(uint8_t reg)
{
	return reg == 0x00 || reg == 0x02 || reg == 0x04 || (reg >= 0x06 && reg <= 0x09) || reg == 0x32;
}

// Register C without the periodic interrupt: the flags a poll at this moment would see.
uint8_t PollRegisterC()
{
	const double now = PIC_MsNow();
	uint8_t value = 0;
	if (cmos.rate != 0 && now >= cmos.last_periodic_poll + cmos.period) {
		cmos.last_periodic_poll = now;
		value |= 0x40;
	}
	if (now >= cmos.last_update_poll + 1000) {
		cmos.last_update_poll = now;
		value |= 0x10;
	}
	return value;
}

uint8_t FloppyTypes()
{
	CmosDriveInfo a = {}, b = {};
	const uint8_t high = drive_slots(0, &a) ? uint8_t(a.bios_type & 0xF) : 0;
	const uint8_t low = drive_slots(1, &b) ? uint8_t(b.bios_type & 0xF) : 0;
	return uint8_t(high << 4 | low);
}

// Registers 1Bh-23h (slot 2) and 24h-2Ch (slot 3): the hard disk's geometry.
uint8_t HardDiskParameter(unsigned slot, unsigned offset)
{
	CmosDriveInfo info = {};
	if (!drive_slots(slot, &info)) return 0;
	switch (offset) {
	case 0: case 6: return uint8_t(info.cylinders);      // cylinders, then landing zone
	case 1: case 7: return uint8_t(info.cylinders >> 8);
	case 2: return info.heads;
	case 3: case 4: return 0xFF;                         // no write precompensation
	case 5: return info.heads < 9 ? 0xC0 : 0xC8;         // control byte
	default: return info.sectors;
	}
}

uint8_t ReadRegister(uint8_t reg)
{
	if (IsClockRegister(reg)) return ReadClock(reg);
	CmosDriveInfo unused = {};
	switch (reg) {
	case 0x0A:
		// Update in progress for the first 0.2% of every emulated millisecond.
		return uint8_t(cmos.ram[0x0A] | (PIC_MsFraction() < 0.002 ? 0x80 : 0));
	case 0x0C:
		if (cmos.periodic_enabled) {
			const uint8_t value = cmos.ram[0x0C];
			cmos.ram[0x0C] = 0;
			return value;
		}
		return PollRegisterC();
	case 0x10:
		return FloppyTypes();
	case 0x12:
		return uint8_t((drive_slots(2, &unused) ? 0xF0 : 0) | (drive_slots(3, &unused) ? 0x0F : 0));
	case 0x19:
	case 0x1A:
		return drive_slots(2 + (reg - 0x19), &unused) ? 0x2F : 0; // extended type 47
	case 0x39:
	case 0x3A:
		return 0;
	default:
		if (reg >= 0x1B && reg <= 0x2C) return HardDiskParameter(reg < 0x24 ? 2 : 3, (reg - 0x1B) % 9);
		return cmos.ram[reg];
	}
}

void WriteRegister(uint8_t reg, uint8_t value)
{
	if (IsClockRegister(reg)) return; // the clock follows the host
	switch (reg) {
	case 0x01:
	case 0x03:
	case 0x05: // alarm
		cmos.ram[reg] = value;
		break;
	case 0x0A:
		cmos.ram[reg] = value & 0x7F;
		CMOS_UpdateRate();
		break;
	case 0x0B:
		cmos.ram[reg] = value & 0x7F;
		cmos.bcd = !(value & 0x04);
		cmos.periodic_enabled = value & 0x40;
		CMOS_UpdateRate();
		break;
	case 0x0D:
		cmos.ram[reg] = value & 0x80;
		break;
	default:
		cmos.ram[reg] = value & 0x7F;
		break;
	}
}

void StoreMemorySize()
{
	cmos.ram[0x15] = 0x80; // 640 KB base memory
	cmos.ram[0x16] = 0x02;
	int64_t extended_kb = int64_t(MEM_PageCount()) * 4 - 1024;
	if (extended_kb < 0) extended_kb = 0;
	if (extended_kb > 0xFFFF) extended_kb = 0xFFFF;
	cmos.ram[0x17] = cmos.ram[0x30] = uint8_t(extended_kb);
	cmos.ram[0x18] = cmos.ram[0x31] = uint8_t(extended_kb >> 8);
}

// Schedules the periodic event one period after `from`, or at once when that has passed.
void SchedulePeriodic(double from)
{
	const double now = PIC_MsNow();
	cmos.periodic_due = from + cmos.period;
	if (cmos.periodic_due < now) cmos.periodic_due = now;
	PIC_ScheduleEvent(CMOS_PeriodicEvent, float(cmos.periodic_due - now), 0);
}

void ResetCmos()
{
	PIC_CancelEvents(CMOS_PeriodicEvent);
	cmos = CmosState{};
	WriteRegister(0x0A, 0x26); // rate 6: 1024 Hz
	WriteRegister(0x0B, 0x02); // 24-hour, BCD, periodic off
	WriteRegister(0x0D, 0x80); // battery good
	StoreMemorySize();
	cmos.index = 0x0D;
}

class CMOS final : public Module_base {
public:
	explicit CMOS(Section* configured_from) : Module_base(configured_from)
	{
		index_write.Install(0x70, CMOS_WriteIndex, IO_WidthByte);
		data_write.Install(0x71, CMOS_WriteData, IO_WidthByte);
		data_read.Install(0x71, CMOS_ReadData, IO_WidthByte);
		ResetCmos();
	}
	~CMOS() override { PIC_CancelEvents(CMOS_PeriodicEvent); }

private:
	IO_WriteHandle index_write;
	IO_WriteHandle data_write;
	IO_ReadHandle data_read;
};

std::unique_ptr<CMOS> cmos_module;

} // namespace

void CMOS_SetDriveSlotSource(CMOS_DriveSlotFn source)
{
	drive_slots = source ? source : NoDriveSlots;
}

void CMOS_SetHostClock(CMOS_HostClockFn clock)
{
	host_clock = clock ? clock : HostTime;
}

void CMOS_StoreRegister(uint32_t reg, uint8_t value)
{
	cmos.ram[reg & 0x3F] = value;
}

void CMOS_WriteIndex(uint32_t, uint32_t value, unsigned)
{
	cmos.index = value & 0x3F;
	cmos.nmi_disable = value & 0x80;
}

void CMOS_WriteData(uint32_t, uint32_t value, unsigned)
{
	WriteRegister(cmos.index, uint8_t(value));
}

uint32_t CMOS_ReadData(uint32_t, unsigned)
{
	return ReadRegister(cmos.index);
}

void CMOS_UpdateRate()
{
	PIC_CancelEvents(CMOS_PeriodicEvent);
	// Rates 1 and 2 divide like 8 and 9; rate 0 gives no periodic interrupt at all.
	uint8_t rate = cmos.ram[0x0A] & 0x0F;
	if (rate == 1 || rate == 2) rate = uint8_t(rate + 7);
	cmos.rate = rate;
	cmos.period = rate ? 1000.0f / (32768.0f / float(1u << (rate - 1))) : 0.0f;
	if (cmos.periodic_enabled && rate) SchedulePeriodic(PIC_MsNow());
}

float CMOS_PeriodicPeriod()
{
	return cmos.period;
}

void CMOS_PeriodicEvent(uint32_t)
{
	PIC_RaiseIrq(8);
	if (cmos.periodic_enabled && cmos.rate) {
		const double now = PIC_MsNow();
		SchedulePeriodic(now - cmos.periodic_due > cmos.period ? now : cmos.periodic_due);
		cmos.ram[0x0C] = 0xC0; // interrupt request and periodic flag
	}
}

void CMOS_SectionInit(Section* section)
{
	cmos_module.reset(); // the old module gives its ports and event back first
	cmos_module = std::make_unique<CMOS>(section);
	if (section) section->AddDestroyHandler(CMOS_SectionDestroy, false);
}

void CMOS_SectionDestroy(Section*)
{
	cmos_module.reset();
}
