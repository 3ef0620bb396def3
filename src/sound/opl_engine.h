// The FM synthesis engine shared by the OPL2 (YM3812) and OPL3 (YMF262) emulations: one
// sample loop and one register decoder, written once over a traits type that holds what the
// two chips differ in. Every operator output is a log-sine lookup followed by an
// exponential (attenuation to linear) lookup; per sample the loop does only integer adds,
// shifts and table lookups.
//
// Fixed point: operator phases are 16.16 (sine index = bits 16-25), the envelope timer is
// 16.16, both LFO counters are 8.24. Envelope attenuation runs 0 (loudest) to 511 (silent)
// in units of 8/256 octave.
#pragma once

#include <cstdint>

// Callbacks a chip makes: timer started (parameter + timer number 0/1, period in seconds),
// interrupt line (parameter, level), register update about to happen (parameter, 0).
using OPL_TimerFn = void (*)(int parameter, double period);
using OPL_IrqFn = void (*)(int parameter, int level);
using OPL_UpdateFn = void (*)(int parameter, int unused);

struct Opl2Traits {
	static constexpr bool kOpl3 = false;
	static constexpr int kClockDivisor = 72;
	static constexpr int kExpLength = 6144; // 12 octaves x 2 signs x 256
	static constexpr uint32_t kQuiet = 384;  // kExpLength / 16
	static constexpr int kInstantAttack = 78;
	static constexpr uint8_t kStatusMask = 0x78;
	static constexpr int kChannels = 9;
	static constexpr int kWaveforms = 4;
};

struct Opl3Traits {
	static constexpr bool kOpl3 = true;
	static constexpr int kClockDivisor = 288;
	static constexpr int kExpLength = 6656; // 13 octaves; negative entries are NOT n
	static constexpr uint32_t kQuiet = 416;
	static constexpr int kInstantAttack = 76;
	static constexpr uint8_t kStatusMask = 0x60;
	static constexpr int kChannels = 18;
	static constexpr int kWaveforms = 8;
};

// Where an operator's output goes: a channel accumulator (0-17) or a phase-modulation
// variable of the sample being computed.
enum OplTarget : uint8_t { kOplTargetPm = 18, kOplTargetPm2 = 19, kOplTargets = 20 };

// Envelope states.
enum OplEnvelope : uint8_t { kEnvOff = 0, kEnvRelease, kEnvSustain, kEnvDecay, kEnvAttack };

struct OplOperator {
	int32_t ar, dr, rr;    // attack, decay, release rate indexes (0 or 16 + 4r)
	uint8_t ksr_shift;     // 0 when register 20h bit 4 is set, else 2
	uint8_t ksl_shift;     // 31 (off), 2, 1 or 0
	uint8_t ksr;           // key code >> ksr_shift
	uint8_t mul;           // multiplier x 2
	uint32_t phase;        // 16.16
	uint32_t incr;         // frequency step x multiplier
	uint8_t fb_shift;      // 0, or feedback + 7
	uint8_t connect;       // an OplTarget
	int32_t last[2];       // the modulator's last two outputs
	uint8_t con;           // connection bit (register C0h bit 0)
	uint8_t sustain;       // register 20h bit 5
	uint8_t state;         // OplEnvelope
	uint32_t tl;           // total level x 4
	int32_t tll;           // total level with key scaling
	int32_t volume;        // envelope attenuation
	uint32_t sl;           // sustain level
	uint8_t sh_ar, sel_ar, sh_dr, sel_dr, sh_rr, sel_rr; // rate shift and row x 8
	uint32_t mask_ar, mask_dr, mask_rr;                  // 2^shift - 1
	uint32_t key;          // 1 normal, 2 rhythm, 4 CSM key-on
	uint32_t am_mask;      // all ones or 0
	uint8_t vib;
	uint32_t wave;         // waveform x 1024
};

struct OplChannel {
	OplOperator op[2];     // modulator, carrier
	uint32_t block_fnum;   // block in bits 10-12
	uint32_t fc;           // the F-number's phase increment for the block
	uint32_t ksl_base;
	uint8_t kcode;
	uint8_t four_op;       // OPL3: first half of a four-operator pair
};

template <class Traits>
struct OplChip {
	OplChannel ch[Traits::kChannels];
	uint32_t selector[Traits::kChannels][4]; // OPL3 output selectors S0-S3 (all ones or 0)
	uint32_t eg_cnt, eg_timer, eg_timer_add, eg_timer_overflow;
	uint8_t rhythm;        // register BDh AND 3Fh
	uint32_t fn_tab[1024];
	uint8_t am_depth;
	uint8_t vib_depth;     // 0 or 8
	uint32_t lfo_am_cnt, lfo_am_inc, lfo_pm_cnt, lfo_pm_inc;
	uint32_t noise_rng, noise_p, noise_f;
	uint8_t wavesel;       // OPL2: register 01h bit 5
	uint8_t opl3_mode;     // OPL3: register 105h bit 0
	int32_t t_count[2];    // timer preset counts T1, T2
	int32_t countdown[2];  // status-read countdowns
	uint8_t running[2];
	OPL_TimerFn timer_fn;
	int timer_param;
	OPL_IrqFn irq_fn;
	int irq_param;
	OPL_UpdateFn update_fn;
	int update_param;
	uint8_t type;          // bit 0: waveform select supported
	uint32_t address;      // latched register (OPL3: bank x 256 + register)
	uint8_t status;
	uint8_t status_mask;
	uint8_t mode;          // register 08h: bit 7 CSM (OPL2), bit 6 note select
	int clock;
	int rate;
	double freqbase;
	double timer_base;
};

using Opl2Chip = OplChip<Opl2Traits>;
using Opl3Chip = OplChip<Opl3Traits>;

// One engine kind: its shared tables (built once under a reference count) and its array of
// two chips. Only the emulation thread calls it; generation is not reentrant.
template <class Traits>
struct OplEngine {
	using Chip = OplChip<Traits>;

	static int InitChips(int count, int clock, int rate);
	static Chip* CreateChip(int type, int clock, int rate);
	static void ResetChip(Chip& chip);
	static void DestroyAll();
	static Chip* ChipAt(int number);

	static void WriteReg(Chip& chip, uint32_t reg, uint8_t value);
	static uint8_t ReadStatus(Chip& chip);
	static int TimerOver(Chip& chip, int timer);
	// Mono samples for the OPL2, stereo frames (left first) for the OPL3.
	static void Generate(Chip& chip, int16_t* buffer, int count);

	// The same by chip number; nothing happens for a chip that does not exist.
	static int TimerOverAt(int chip, int timer);
	static void GenerateAt(int chip, int16_t* buffer, int count);
	static void SetTimerHandler(int chip, OPL_TimerFn handler, int parameter);
	static void SetIrqHandler(int chip, OPL_IrqFn handler, int parameter);
	static void SetUpdateHandler(int chip, OPL_UpdateFn handler, int parameter);

	static const int32_t* ExpTable();
	static const uint32_t* SineTable();
	static int TableReferences();
};

extern template struct OplEngine<Opl2Traits>;
extern template struct OplEngine<Opl3Traits>;
