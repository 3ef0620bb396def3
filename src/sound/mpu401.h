// The Roland MPU-401 at 330h (data) and 331h (status, command) on line 9: UART mode passes
// bytes to the MIDI output; intelligent mode adds its eight-track sequencer and clock.
#pragma once

#include <cstdint>

class Section;

struct MPU401_Track {
	int32_t counter;   // ticks until the event plays
	uint8_t value[8];  // the stored message, status first
	uint8_t sysVal;    // a system or mark byte
	uint8_t storedCount;
	uint8_t length;    // bytes of the message, kept for running status
	uint32_t type;     // 0 none, 1 mark, 2 system, 3 MIDI message, 4 conductor command
};

void MPU401_DataWrite(uint32_t port, uint32_t value, unsigned width);
void MPU401_CommandWrite(uint32_t port, uint32_t value, unsigned width);
uint32_t MPU401_DataRead(uint32_t port, unsigned width);
uint32_t MPU401_StatusRead(uint32_t port, unsigned width);

void MPU401_QueueByte(uint8_t value);
void MPU401_ClearQueue();
void MPU401_Reset();
void MPU401_ClockEvent(uint32_t value);

// Section midi's second init and its re-runnable destroy.
void MPU401_SectionInit(Section* section);
void MPU401_SectionDestroy(Section* section);
