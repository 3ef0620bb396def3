// Records what the timer and the keyboard controller tell the PC speaker through its hooks:
// call counts and the last arguments.
#pragma once

#include <cstdint>

#include "platform/speaker_hooks.h"

struct SpeakerRecord {
	uint32_t counter_calls;
	uint32_t last_count;
	uint8_t last_mode;
	uint32_t gate_calls;
	uint8_t last_gate;
};
inline SpeakerRecord speaker_record;

// Empties the record and routes the hooks to it.
inline void InstallSpeakerRecorder()
{
	speaker_record = SpeakerRecord{};
	PLATFORM_Speaker = {
		[](uint32_t count, uint8_t mode) {
			++speaker_record.counter_calls;
			speaker_record.last_count = count;
			speaker_record.last_mode = mode;
		},
		[](uint8_t bits) {
			++speaker_record.gate_calls;
			speaker_record.last_gate = bits;
		},
	};
}
