/*
 * Builds the four serial ports from the configuration and takes them down again. One module object
 * manages the ports in the global SerialPorts table: its constructor picks a back-end for each
 * slot, then passes the bases to the BIOS, and its destructor empties the table.
 */
#include "frame/sections.h"

#include <memory>
#include <string>

#include "bios/bios.h"
#include "comms/directserial.h"
#include "comms/nullmodem.h"
#include "comms/serial_dummy.h"
#include "comms/serialmodem.h"
#include "comms/serialport.h"
#include "frame/cmdargs.h"
#include "frame/config.h"
#include "frame/module.h"
#include "frame/support.h"

namespace {

class SERIALPORTS : public Module_base {
public:
	explicit SERIALPORTS(Section* configured) : Module_base(configured)
	{
		auto* keys = static_cast<Section_prop*>(configured);
		uint16_t bases[4];
		for (unsigned i = 0; i < 4; ++i) {
			bases[i] = SERIAL_BaseDefaults[i];
			const std::string value = keys->GetString("serial" + std::to_string(i + 1));
			CommandArgs options(nullptr, value.c_str());
			std::string type;
			options.GetArg(1, type);
			SerialPorts[i] = Create(type, i, options);
			// A back-end that could not start is deleted here, so the table keeps fully
			// constructed ports or null.
			if (SerialPorts[i] && !SerialPorts[i]->construction_succeeded) {
				delete SerialPorts[i];
				SerialPorts[i] = nullptr;
			}
			// A slot without a port is handed on as base 0 instead of its default.
			if (!SerialPorts[i]) bases[i] = 0;
		}
		BIOS_StoreComBases(bases);
	}
	~SERIALPORTS() override
	{
		for (CSerial*& port : SerialPorts) {
			delete port;
			port = nullptr;
		}
	}

private:
	static CSerial* Create(const std::string& type, unsigned i, CommandArgs& options)
	{
		if (type == "dummy") return new CSerialDummy(i, options);
		if (type == "directserial") return new CDirectSerial(i, options);
		if (type == "disabled") return nullptr;
		if (type == "nullmodem") return new CNullModem(i, options);
		if (type == "modem") return new CSerialModem(i, options);
		LOG_Message("Invalid type for COM%u.", i + 1);
		return nullptr;
	}
};

std::unique_ptr<SERIALPORTS> module;

} // namespace

void SERIALPORTS_SectionInit(Section* section)
{
	// The old module must go first: its destructor deletes whatever SerialPorts holds, so running
	// it after the new constructor would delete the new ports.
	module.reset();
	module = std::make_unique<SERIALPORTS>(section);
	section->AddDestroyHandler(SERIALPORTS_SectionDestroy, true);
}

void SERIALPORTS_SectionDestroy(Section*) { module.reset(); }
