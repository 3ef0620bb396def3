// The devices the kernel installs itself: the console CON (keys through the guest's INT 16h,
// output through the video BIOS with an ANSI escape interpreter), NUL and LPT1.
#pragma once

#include <cstdint>

#include "dos/dos_files.h"

class ConsoleDevice : public DOS_Device {
public:
	ConsoleDevice();
	bool ReadBytes(uint8_t* data, uint16_t& count) override;
	bool WriteBytes(const uint8_t* data, uint16_t& count) override;
	bool SeekTo(uint32_t& position, uint32_t origin) override;
	bool CloseStream() override { return true; }
	uint16_t GetDeviceInfo() override;
	bool ReadControl(uint32_t, uint16_t, uint16_t&) override { return false; }
	bool WriteControl(uint32_t, uint16_t, uint16_t&) override { return false; }

	static constexpr uint32_t ParameterCount = 10;

private:
	void Output(uint8_t byte);
	void ClearSequence();
	void RunCommand(uint8_t command);
	void SelectRendition();
	void MoveCursor(int row, int column);

	// The scan code of an extended key whose 00h filled the last read's buffer; 0 means nothing is
	// held back.
	uint8_t cached_key = 0;
	// The last byte printed as text. Bytes inside escape sequences leave it alone.
	uint8_t last_written = 0;
	bool in_escape = false;
	// Set only while in_escape is set too; ClearSequence drops both together.
	bool in_sequence = false;
	// Passed to the video BIOS beside the attribute; the reset parameter 0 clears it and other
	// rendition parameters set it.
	bool attribute_in_use = false;
	uint8_t attribute = 0x07;
	uint8_t parameters[ParameterCount] = {};
	uint8_t parameter_index = 0;
	uint16_t rows = 25, columns = 80;
	uint8_t saved_column = 0, saved_row = 0;
};

class NulDevice : public DOS_Device {
public:
	NulDevice();
	bool ReadBytes(uint8_t* data, uint16_t& count) override;
	bool WriteBytes(const uint8_t* data, uint16_t& count) override;
	bool SeekTo(uint32_t& position, uint32_t origin) override;
	bool CloseStream() override { return true; }
	// Bit 7 marks a character device and bit 2 the NUL device.
	uint16_t GetDeviceInfo() override { return 0x8084; }
	bool ReadControl(uint32_t, uint16_t, uint16_t&) override { return false; }
	bool WriteControl(uint32_t, uint16_t, uint16_t&) override { return false; }
};

// Inherits the NUL behaviour: writes succeed and are dropped, reads give end of file. Only the
// name and the device word differ.
class Lpt1Device : public NulDevice {
public:
	Lpt1Device();
	uint16_t GetDeviceInfo() override { return 0x80A0; }
};
