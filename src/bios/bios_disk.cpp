/*
 * Serves INT 13h from disk images held in drive slots. The handler turns the drive number into a
 * slot, and the function behind it moves sectors between the image and guest memory at ES:BX, then
 * answers in AH and the carry flag. BIOS_DiskStatus keeps the outcome for function 01h. Slots 0
 * and 1 are floppies and those from 2 on are hard disks; BIOS_SetDriveSlot is the way to change
 * one, as it also renews the equipment word, disk count and parameter tables. BIOS_DiskSetup
 * empties both slots and swap list, so images have to be inserted after it.
 */
#include "bios/bios_disk.h"

#include <algorithm>

#include "bios/bios.h"
#include "bios/bios_data.h"
#include "cpu/cpu_state.h"
#include "frame/hotkeys.h"
#include "frame/support.h"
#include "frame/tarvik_section.h"
#include "platform/callback.h"
#include "platform/cmos.h"
#include "platform/memory.h"

std::shared_ptr<DiskImage> BIOS_DriveSlots[BIOS_DriveSlotCount];
std::shared_ptr<DiskImage> BIOS_SwapList[BIOS_SwapListSize];
unsigned BIOS_SwapPosition = 0;
uint8_t BIOS_DiskStatus = 0;
// Armed by INT 13h function 17h and cleared by the next read that ends in an error.
bool BIOS_FailNextRead = false;
bool BIOS_SwapRequest = false;

namespace {

BIOS_SwapFlushFn swap_flush = nullptr;

constexpr uint32_t LogKeyReadError = 0x130002;

struct DiskCallbacks {
	CallbackHandle int13, table41, table46;
};
// Null outside the time between BIOS_DiskSetup and BIOS_DiskShutdown; other functions test it to
// learn whether a BIOS is there to update.
std::unique_ptr<DiskCallbacks> callbacks;

uint32_t ParamTableAddress(unsigned hard_disk)
{
	return CALLBACK_StubAddress(hard_disk == 0 ? callbacks->table41.Number() : callbacks->table46.Number());
}

bool SlotForCmos(unsigned slot, CmosDriveInfo* info)
{
	if (slot >= BIOS_DriveSlotCount || !BIOS_DriveSlots[slot]) return false;
	uint32_t heads, cylinders, sectors, size;
	BIOS_DriveSlots[slot]->QueryGeometry(heads, cylinders, sectors, size);
	info->bios_type = BIOS_DriveSlots[slot]->BiosDriveType();
	// Values too large for the narrower CMOS fields are held at their maximum, so 256 heads become
	// 255 and not 0.
	info->cylinders = uint16_t(cylinders > 0xFFFF ? 0xFFFF : cylinders);
	info->heads = uint8_t(heads > 0xFF ? 0xFF : heads);
	info->sectors = uint8_t(sectors > 0xFF ? 0xFF : sectors);
	return true;
}

// Keeps the stored status, AH and the carry flag in agreement. Carry is set in the flags on the
// guest stack, because the stub's IRET loads the flags from there.
void Finish(uint8_t status)
{
	BIOS_DiskStatus = status;
	reg_ah = status;
	CALLBACK_SetStackCF(status != 0);
}

bool UsableImage(unsigned slot)
{
	const DiskImage* image = BIOS_DriveSlots[slot].get();
	return image && image->GeometryKnown() && image->SectorSize() == DISK_SectorSize;
}

bool AnySlotFilled()
{
	for (const auto& image : BIOS_DriveSlots)
		if (image) return true;
	return false;
}

// CL bits 6 and 7 are cylinder bits 8 and 9: CH = 2Ch with CL = 41h is cylinder 12Ch, or 300, and
// sector 1.
uint32_t RequestCylinder() { return reg_ch | (uint32_t(reg_cl & 0xC0) << 2); }

void Reset(unsigned slot)
{
	// With no image in any slot, a reset succeeds for every drive number. BIOS_DriveMissing has
	// already set carry and status 01h, so the failing path adds just AH; the lenient machines go
	// on to Finish(0), which overwrites both if a floppy is usable.
	if (AnySlotFilled() && BIOS_DriveMissing(slot)) {
		const bool lenient = MachineKind == MACHINE_Cga || MachineKind == MACHINE_Pcjr;
		if (!(lenient && (UsableImage(0) || UsableImage(1)))) {
			reg_ah = 0x01;
			return;
		}
	}
	Finish(0);
}

// The first sector must lie inside the geometry; the others follow it linearly.
bool FirstSector(DiskImage& image, uint32_t& lba)
{
	return image.ChsToLba(reg_dh, RequestCylinder(), reg_cl & 0x3F, lba);
}

void ReadSectors(unsigned slot)
{
	if (reg_al == 0) {
		reg_ah = 0x01;
		CALLBACK_SetStackCF(true);
		return;
	}
	// AH becomes FFh here, while function 01h will report the 01h that BIOS_DriveMissing stored.
	if (BIOS_DriveMissing(slot)) {
		reg_ah = 0xFF;
		return;
	}
	DiskImage& image = *BIOS_DriveSlots[slot];
	uint32_t lba = 0;
	const bool inside = FirstSector(image, lba);
	const uint32_t segment = SegBase(SEG_ES);
	uint16_t offset = reg_bx; // BX itself stays as the caller set it
	uint8_t buffer[DISK_SectorSize];
	for (uint32_t i = 0; i < reg_al; ++i) {
		// A start outside the geometry still runs the loop once: a sector of zeros reaches the
		// guest, then the error ends the call.
		uint8_t status = inside ? image.ReadLba(lba + i, buffer) : uint8_t(DISK_SectorNotFound);
		if (!inside) std::fill(buffer, buffer + DISK_SectorSize, 0);
		if (status == 0 && BIOS_FailNextRead) status = DISK_SectorNotFound;
		for (uint32_t b = 0; b < DISK_SectorSize; ++b) {
			MEM_WriteByte(segment + offset, buffer[b]);
			// The offset is 16 bits wide, so a transfer past FFFFh continues at the start of the
			// same segment.
			offset = uint16_t(offset + 1);
		}
		// Tested after the copy, so the guest gets the buffer of the failing sector as well.
		// Sectors read before it stay in guest memory.
		if (status != 0) {
			BIOS_LogOnce(LogKeyReadError, "Error in disk read");
			BIOS_FailNextRead = false;
			Finish(status);
			return;
		}
	}
	Finish(0);
}

void WriteSectors(unsigned slot)
{
	if (BIOS_DriveMissing(slot)) {
		reg_ah = 0xFF;
		return;
	}
	DiskImage& image = *BIOS_DriveSlots[slot];
	uint32_t lba = 0;
	// A count of zero skips the geometry check and the loop, and so succeeds.
	if (reg_al != 0 && !FirstSector(image, lba)) {
		Finish(DISK_SectorNotFound);
		return;
	}
	const uint32_t segment = SegBase(SEG_ES);
	uint16_t offset = reg_bx;
	uint8_t buffer[DISK_SectorSize];
	for (uint32_t i = 0; i < reg_al; ++i) {
		for (uint32_t b = 0; b < DISK_SectorSize; ++b) {
			buffer[b] = uint8_t(MEM_ReadByte(segment + offset));
			offset = uint16_t(offset + 1);
		}
		const uint8_t status = image.WriteLba(lba + i, buffer);
		// Sectors written before the failure stay in the image.
		if (status != 0) {
			Finish(status);
			return;
		}
	}
	Finish(0);
}

void Verify(unsigned slot)
{
	if (reg_al == 0) {
		reg_ah = 0x01;
		CALLBACK_SetStackCF(true);
		return;
	}
	if (BIOS_DriveMissing(slot)) return;
	Finish(0);
}

// Counts a pair of slots: first is 0 for the floppies or 2 for the first two hard disks.
unsigned FilledSlots(unsigned first)
{
	return (BIOS_DriveSlots[first] ? 1u : 0u) + (BIOS_DriveSlots[first + 1] ? 1u : 0u);
}

void Parameters(unsigned slot)
{
	if (BIOS_DriveMissing(slot)) {
		Finish(0x07);
		return;
	}
	uint32_t heads, cylinders, sectors, size;
	BIOS_DriveSlots[slot]->QueryGeometry(heads, cylinders, sectors, size);
	// For 615 cylinders of 17 sectors the highest is 614, or 266h: CH gets 66h, and CL gets 80h
	// from the top two bits plus 11h, making 91h.
	const uint32_t highest = cylinders - 1 > 1023 ? 1023 : cylinders - 1; // ten bits
	// Comes before the other registers and also sets AH to 0, the success status.
	reg_ax = 0;
	reg_bl = BIOS_DriveSlots[slot]->BiosDriveType();
	reg_ch = uint8_t(highest);
	reg_cl = uint8_t(((highest >> 2) & 0xC0) | (sectors & 0x3F));
	reg_dh = uint8_t((heads > 256 ? 256 : heads) - 1);
	reg_dl = uint8_t(FilledSlots(slot >= 2 ? 2 : 0));
	BIOS_DiskStatus = 0;
	CALLBACK_SetStackCF(false);
}

void WriteParamTable(uint32_t address, const DiskImage* image)
{
	// Clearing first means that an emptied slot leaves no old geometry behind.
	for (uint32_t i = 0; i < 16; ++i) MEM_PhysWriteByte(address + i, 0);
	if (!image) return;
	uint32_t heads, cylinders, sectors, size;
	image->QueryGeometry(heads, cylinders, sectors, size);
	const uint16_t cyl = uint16_t(cylinders > 0xFFFF ? 0xFFFF : cylinders);
	MEM_PhysWriteWord(address + 0x00, cyl);
	MEM_PhysWriteByte(address + 0x02, heads > 0xFF ? 0xFF : heads);
	MEM_PhysWriteWord(address + 0x05, 0xFFFF);
	MEM_PhysWriteByte(address + 0x08, heads > 8 ? 0xC8 : 0xC0);
	MEM_PhysWriteWord(address + 0x0C, cyl);
	MEM_PhysWriteByte(address + 0x0E, sectors > 0xFF ? 0xFF : sectors);
}

// The position must hold an image, since its name is logged. The slot shares the image with the
// list, so the list entry stays usable.
void LoadSwapEntry(unsigned slot, unsigned position)
{
	BIOS_SetDriveSlot(slot, BIOS_SwapList[position]);
	LOG_Message("Loaded disk %u from swaplist position %u - \"%s\"", slot, position,
	            BIOS_SwapList[position]->Name().c_str());
}

} // namespace

// A null image empties the slot. A slot number out of range is fatal.
void BIOS_SetDriveSlot(unsigned slot, std::shared_ptr<DiskImage> image)
{
	if (slot >= BIOS_DriveSlotCount) FatalError("BIOS: drive slot %u does not exist", slot);
	BIOS_DriveSlots[slot] = std::move(image);
	if (!callbacks) return; // no BIOS yet: start-up counts the slots
	BIOS_UpdateFloppyEquipment(BIOS_DriveSlots[0] != nullptr, BIOS_DriveSlots[1] != nullptr);
	BDA_WriteByte(BDA_HardDiskCount, uint8_t(FilledSlots(2)));
	BIOS_WriteDiskParamTables();
}

void BIOS_DiskSetup()
{
	callbacks = std::make_unique<DiskCallbacks>();
	callbacks->int13.Install(BIOS_Int13Handler, CB_IRET, "Int 13 Bios disk");
	REAL_SetVector(0x13, callbacks->int13.StubFarPointer());
	for (auto& entry : BIOS_SwapList) entry.reset();
	for (auto& slot : BIOS_DriveSlots) slot.reset();
	callbacks->table41.Reserve(nullptr, "hard disk 0 table");
	callbacks->table46.Reserve(nullptr, "hard disk 1 table");
	// Vectors 41h and 46h point at data, not code: the reserved stub space holds the two parameter
	// tables.
	REAL_SetVector(0x41, callbacks->table41.StubFarPointer());
	REAL_SetVector(0x46, callbacks->table46.StubFarPointer());
	BIOS_WriteDiskParamTables();
	BIOS_SwapPosition = 0;
	BDA_WriteByte(BDA_HardDiskCount, 0);
	TARVIK_RegisterHotKey(BIOS_SwapImageHotkey, MK_F1 + 3, MMOD1, "swapimg", "Swap Image");
	BIOS_FailNextRead = false;
	BIOS_SwapRequest = false;
	BIOS_DiskStatus = 0;
	CMOS_SetDriveSlotSource(SlotForCmos);
}

void BIOS_DiskShutdown()
{
	// Removed first, so that the CMOS cannot ask about slots while they are emptied.
	CMOS_SetDriveSlotSource(nullptr);
	callbacks.reset();
	for (auto& entry : BIOS_SwapList) entry.reset();
	for (auto& slot : BIOS_DriveSlots) slot.reset();
}

unsigned BIOS_DriveSlot(uint8_t drive)
{
	switch (drive) {
	case 0x00: return 0;
	case 0x01: return 1;
	case 0x80: return 2;
	case 0x81: return 3;
	case 0x82: return 4;
	case 0x83: return 5;
	default: return BIOS_NoSlot;
	}
}

// Does more than test: a missing or unusable drive also sets status 01h and the carry flag. AH is
// left to the caller.
bool BIOS_DriveMissing(unsigned slot)
{
	if (slot < BIOS_DriveSlotCount && UsableImage(slot)) return false;
	BIOS_DiskStatus = 0x01;
	CALLBACK_SetStackCF(true);
	return true;
}

void BIOS_WriteDiskParamTables()
{
	if (!callbacks) return;
	WriteParamTable(ParamTableAddress(0), BIOS_DriveSlots[2].get());
	WriteParamTable(ParamTableAddress(1), BIOS_DriveSlots[3].get());
}

void BIOS_LoadSwapDisks()
{
	unsigned filled = 0, first = 0;
	// Looks at each position once, starting at the current one and wrapping. With images at 0, 1
	// and 2 and position 2, drive A gets image 2 and drive B image 0. An empty list leaves both
	// drives as they were.
	for (unsigned step = 0; step < BIOS_SwapListSize && filled < 2; ++step) {
		const unsigned position = (BIOS_SwapPosition + step) % BIOS_SwapListSize;
		if (!BIOS_SwapList[position]) continue;
		if (filled == 0) first = position;
		LoadSwapEntry(filled++, position);
	}
	if (filled == 1) LoadSwapEntry(1, first); // a single image serves both floppy drives
}

void BIOS_SetSwapFlush(BIOS_SwapFlushFn flush) { swap_flush = flush; }

void BIOS_SwapImageHotkey(bool pressed)
{
	if (!pressed) return;
	// Runs while the old images are still in their slots.
	if (swap_flush) swap_flush();
	++BIOS_SwapPosition;
	// A gap in the list counts as its end, so the position returns to 0 there.
	if (BIOS_SwapPosition >= BIOS_SwapListSize || !BIOS_SwapList[BIOS_SwapPosition]) BIOS_SwapPosition = 0;
	BIOS_LoadSwapDisks();
	BIOS_SwapRequest = true;
}

bool BIOS_TakeSwapRequest()
{
	// Reading clears the request, so each swap is reported once.
	const bool request = BIOS_SwapRequest;
	BIOS_SwapRequest = false;
	return request;
}

uint32_t BIOS_Int13Handler()
{
	const unsigned slot = BIOS_DriveSlot(reg_dl);
	switch (reg_ah) {
	case 0x00: Reset(slot); break;
	case 0x01:
		// The status is reported but not cleared, so asking again gives the same answer.
		reg_ah = BIOS_DiskStatus;
		CALLBACK_SetStackCF(BIOS_DiskStatus != 0);
		break;
	case 0x02: ReadSectors(slot); break;
	case 0x03: WriteSectors(slot); break;
	case 0x04: Verify(slot); break;
	case 0x08: Parameters(slot); break;
	case 0x11: Finish(0); break;
	case 0x17:
		BIOS_FailNextRead = true;
		reg_ah = 0;
		CALLBACK_SetStackCF(false);
		break;
	default:
		// BIOS_DiskStatus is not touched, so function 01h still reports the call before.
		reg_ah = 0xFF;
		CALLBACK_SetStackCF(true);
		break;
	}
	return 0;
}
