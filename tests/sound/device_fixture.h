// Shared set-up of the sound device tests: a fake clock, the mixer without host audio (its
// silent tick runs the channels every emulated millisecond) and the device's section keys.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "frame/config.h"
#include "platform/device_clock.h"
#include "platform/io_ports.h"
#include "platform/log_capture.h"
#include "sound/mixer.h"

class SoundDeviceTest : public testing::Test {
protected:
	DeviceClock clock{100000};
	std::unique_ptr<Section_prop> keys;
	MIXER_Channel* channel = nullptr;

	// Fresh ports and a mixer at 22050 Hz without host audio.
	static void StartMachine()
	{
		IO_Init();
		LogCapture quiet;
		MIXER_Start(true, 22050, 2048, 10);
	}
	// A new key section in place of the last one.
	Section_prop& NewKeys(const char* section)
	{
		keys = std::make_unique<Section_prop>(section);
		return *keys;
	}
};
