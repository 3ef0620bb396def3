// The interrupt controller module: created by section tarvik, it puts the controllers in
// their power-on state, empties the event queue and claims ports 20h, 21h, A0h and A1h.
#include "platform/pic.h"

#include "frame/config.h"
#include "frame/module.h"
#include "frame/tarvik_section.h"
#include "platform/io_ports.h"

namespace {

// These adapters fit the controller functions to the port handler signature. The unnamed last
// argument is ignored, as the handlers are installed for byte access only.
uint32_t ReadCommandPort(uint32_t port, unsigned) { return PIC_ReadCommand(port); }
uint32_t ReadDataPort(uint32_t port, unsigned) { return PIC_ReadData(port); }
void WriteCommandPort(uint32_t port, uint32_t value, unsigned) { PIC_WriteCommand(port, uint8_t(value)); }
void WriteDataPort(uint32_t port, uint32_t value, unsigned) { PIC_WriteData(port, uint8_t(value)); }

class PIC final : public Module_base {
public:
	explicit PIC(Section* configured_from) : Module_base(configured_from)
	{
		// Both resets come before the ports are installed, so port handlers start from power-on
		// state. The queue reset also drops tick handlers registered earlier.
		PIC_ResetControllers(MachineKind == MACHINE_Pcjr);
		PIC_ResetEventQueue();
		for (unsigned i = 0; i < 2; ++i) {
			const uint32_t base = i ? 0xA0 : 0x20;
			// Pass 0 fills slots 0 and 1 with ports 20h and 21h, pass 1 fills slots 2 and 3 with
			// A0h and A1h.
			read_handles[2 * i].Install(base, ReadCommandPort, IO_WidthByte);
			read_handles[2 * i + 1].Install(base + 1, ReadDataPort, IO_WidthByte);
			write_handles[2 * i].Install(base, WriteCommandPort, IO_WidthByte);
			write_handles[2 * i + 1].Install(base + 1, WriteDataPort, IO_WidthByte);
		}
	}

private:
	IO_ReadHandle read_handles[4];
	IO_WriteHandle write_handles[4];
};

PIC* pic_module = nullptr;

} // namespace

void PIC_Create(Section* section)
{
	// The old module goes first, so two never exist together; deleting null does nothing.
	delete pic_module;
	pic_module = nullptr;
	pic_module = new PIC(section);
}

void PIC_SectionDestroy(Section*)
{
	delete pic_module;
	pic_module = nullptr;
}

void PIC_SectionInit(Section* section)
{
	PIC_Create(section);
	section->AddDestroyHandler(PIC_SectionDestroy);
}
