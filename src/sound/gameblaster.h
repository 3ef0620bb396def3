// The Game Blaster (Creative Music System): two SAA1099 generators, each with six
// square-wave voices, two noise generators and two envelope generators, summed into the
// stereo "CMS" channel. The Sound Blaster builds it for oplmode cms and opl2; its four ports
// start at sbbase and it plays at oplrate.
#pragma once

#include <cstdint>

class Section;

struct CmsVoice {
	int32_t frequency, toneEnable, noiseEnable, octave;
	int32_t ampLeft, ampRight;
	int32_t envLeft, envRight; // 0-15, or 16 while the envelope is off
	double counter, step;      // step in toggles per second; 0 until first computed
	int32_t level;             // bit 0: the square wave's state
};

struct CmsNoise {
	double counter, step;
	uint32_t shift; // bit 0 is the output
};

struct CmsChip {
	int32_t spare;
	int32_t noiseParam[2];
	int32_t envEnable[2], envReverse[2], envMode[2], envRes3[2], envExtClock[2], envStep[2];
	int32_t allEnable, sync;
	int32_t selected;
	CmsVoice voice[6];
	CmsNoise noise[2];
};

constexpr uint32_t CMS_ChunkFrames = 128;

const CmsChip& CMS_Chip(int chip);
void CMS_PortWrite(uint32_t port, uint32_t value, unsigned width);
void CMS_WriteRegister(int chip, uint32_t value);
void CMS_EnvelopeStep(int chip, int envelope);
void CMS_GenerateChip(int chip, int16_t* left, int16_t* right, uint32_t count);
void CMS_MixerCallback(uint32_t frames);

// Built and deleted by the Sound Blaster; a second create replaces the module.
void CMS_Create(Section* section);
void CMS_Destroy(Section* section);
