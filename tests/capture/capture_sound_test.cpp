// WAV and MIDI capture fed by the sound code itself: the mixer with a 1 kHz test channel on
// SDL's dummy audio driver, and the MIDI output's byte stream. soxi and sox judge the WAV,
// python3-mido and midicsv the MIDI file.
#include "capture/capture_fixture.h"

#include "platform/log_capture.h"
#include "sound/midi.h"
#include "sound/mixer.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>

namespace {

using namespace capture_test;

MIXER_Channel* tone_channel = nullptr;
double tone_phase = 0;
constexpr uint32_t kRate = 48000;

void ToneHandler(uint32_t frames)
{
	auto* block = reinterpret_cast<int16_t*>(MIXER_TempBuffer);
	for (uint32_t i = 0; i < frames; ++i) {
		block[i] = int16_t(std::lround(12000 * std::sin(tone_phase)));
		tone_phase = std::fmod(tone_phase + 2 * M_PI * 1000.0 / kRate, 2 * M_PI);
	}
	tone_channel->AddS16Mono(frames, block);
}

class SoundCapture : public CaptureDir {};

TEST_F(SoundCapture, WaveHoldsTwoSecondsOfTheMixersTone)
{
	setenv("SDL_AUDIODRIVER", "dummy", 1);
	ASSERT_EQ(SDL_Init(SDL_INIT_AUDIO), 0) << SDL_GetError();
	MIXER_Start(false, int(kRate), 1024, 20);
	ASSERT_TRUE(MIXER_State.hostAudio);
	ASSERT_EQ(MIXER_State.rate, kRate);
	tone_channel = MIXER_CreateChannel(ToneHandler, kRate, "TONE");
	tone_channel->SetEnabled(true);
	MIXER_TickSound(); // the frames of one millisecond wait for the next tick's mix
	CAPTURE_ToggleWave(true);
	for (int ms = 0; ms < 2000; ++ms)
		MIXER_TickSound();
	CAPTURE_ToggleWave(true);
	MIXER_RemoveChannel(tone_channel);
	MIXER_Stop();
	SDL_Quit();
	const std::string wav = Path("tarvik_000.wav");
	ASSERT_EQ(Files(), std::vector<std::string>{"tarvik_000.wav"});
	const struct {
		const char* option;
		std::string expect;
	} fields[] = {{"-c", "2"}, {"-b", "16"}, {"-r", std::to_string(kRate)}, {"-s", std::to_string(kRate * 2)}};
	for (const auto& f : fields)
		EXPECT_EQ(Shell(std::string("soxi ") + f.option + " '" + wav + "'"), f.expect + "\n") << f.option;
	const std::string stat = Shell("sox '" + wav + "' -n remix 1 stat 2>&1");
	const size_t at = stat.find("Rough   frequency:");
	ASSERT_NE(at, std::string::npos) << stat;
	EXPECT_NEAR(atof(stat.c_str() + at + 18), 1000, 20);
}

// Bytes as a guest sends them to the MIDI port, with the emulated milliseconds between.
void Send(std::initializer_list<uint8_t> bytes)
{
	for (uint8_t b : bytes)
		MIDI_PutByte(b);
}

TEST_F(SoundCapture, MidiFileFromTheMidiOutput)
{
	MIDI_InstallHandlerForTest(nullptr);
	LogCapture log;
	CAPTURE_ToggleMidi(true);
	PIC_Ticks = 7000;
	Send({0xF8, 0x90, 0x3C, 0x64}); // clock, then a note-on
	PIC_Ticks += 400;
	Send({0xFE}); // active sensing
	PIC_Ticks += 600;
	Send({0x3C, 0x64}); // running status: the same note-on again
	PIC_Ticks += 20;
	Send({0xF0, 0x41, 0x10, 0xF7});
	PIC_Ticks += 130;
	Send({0xF8, 0xF2, 0x00, 0x00, 0xC0, 0x05, 0x80, 0x3C, 0xF8, 0x40}); // a clock inside a message
	CAPTURE_ToggleMidi(true);
	const std::vector<std::string> lines = log.Lines();
	ASSERT_EQ(lines.size(), 3u);
	EXPECT_EQ(lines[2], "Stopping raw midi saving and finalizing file.");
	ASSERT_EQ(Files(), std::vector<std::string>{"tarvik_000.mid"});
	EXPECT_NE(Script("midi_check.py", "'" + Path("tarvik_000.mid") + "'").find("rc=0"), std::string::npos);
}

} // namespace
