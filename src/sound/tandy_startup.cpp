// The Tandy sound's start-up until its sound chip is built: the decision and its effects are
// real. With the Tandy sound on, the second DMA controller goes (its ports would clash) and
// the BIOS data byte at 40h:D4h tells the BIOS's Tandy DAC services to drive the Sound
// Blaster. No chip, ports or channel yet.
#include "frame/config.h"
#include "frame/sections.h"
#include "frame/sections_journal.h"
#include "frame/tarvik_section.h"
#include "frame/text.h"
#include "platform/dma.h"
#include "platform/memory.h"

#include <string>

// Linear address of the BIOS data byte the DAC services read.
constexpr uint32_t TANDY_DacByte = 0x4D4;

void TANDYSOUND_SectionDestroy(Section*) { STUB_Destroy("TANDYSOUND_SectionDestroy"); }

void TANDYSOUND_SectionInit(Section* section)
{
	STUB_Init(section, "TANDYSOUND_SectionInit", {{TANDYSOUND_SectionDestroy, true}});
	if (!section)
		return;
	MEM_WriteByte(TANDY_DacByte, 0x00);
	const std::string tandy = str_lower(static_cast<Section_prop*>(section)->GetString("tandy"));
	const bool tandy_machine = MachineKind == MACHINE_Tandy || MachineKind == MACHINE_Pcjr;
	const bool on = tandy == "true" || tandy == "on" || (tandy_machine && tandy == "auto");
	if (!on)
		return;
	if (!tandy_machine)
		DMA_CloseSecondController();
	MEM_WriteByte(TANDY_DacByte, 0xFF);
}
