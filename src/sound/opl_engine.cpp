// The FM engine: tables, register decoding, envelope, phase, noise and LFO steps and the
// sample loop, instantiated once for the OPL2 and once for the OPL3.
#include "sound/opl_engine.h"

#include <cmath>
#include <cstring>
#include <new>

namespace {

constexpr int kSineLength = 1024;
constexpr uint32_t kSineMask = 1023;
// Ceiling of the envelope volume: release stops here and a reset operator starts here. Larger
// values are quieter, 0 is loudest.
constexpr int32_t kMaxAttenuation = 511;

// Register 20h bits 0-3: the multiplier, times 2.
constexpr uint8_t kMulTable[16] = {1, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 20, 24, 24, 30, 30};

// Key-scale-level base by (block << 4) | (F-number >> 6), in attenuation units.
constexpr uint8_t kKslTable[8 * 16] = {
	0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
	0, 0, 0, 0, 0, 0, 0, 0, 0, 8, 12, 16, 20, 24, 28, 32,
	0, 0, 0, 0, 0, 12, 20, 28, 32, 40, 44, 48, 52, 56, 60, 64,
	0, 0, 0, 20, 32, 44, 52, 60, 64, 72, 76, 80, 84, 88, 92, 96,
	0, 0, 32, 52, 64, 76, 84, 92, 96, 104, 108, 112, 116, 120, 124, 128,
	0, 32, 64, 84, 96, 108, 116, 124, 128, 136, 140, 144, 148, 152, 156, 160,
	0, 64, 96, 116, 128, 140, 148, 156, 160, 168, 172, 176, 180, 184, 188, 192,
	0, 96, 128, 148, 160, 172, 180, 188, 192, 200, 204, 208, 212, 216, 220, 224,
};

// Register 40h bits 6-7: how far the key-scale-level base is shifted (31: not at all used).
constexpr uint8_t kKslShift[4] = {31, 2, 1, 0};

// Register 80h bits 4-7: sustain level in attenuation units.
constexpr uint32_t kSustainTable[16] = {0,   16,  32,  48,  64,  80,  96,  112,
                                        128, 144, 160, 176, 192, 208, 224, 496};

// Envelope increments: 15 rows of 8 steps, indexed by row x 8 + step.
constexpr uint8_t kEgInc[15 * 8] = {
	0, 1, 0, 1, 0, 1, 0, 1, // 0
	0, 1, 0, 1, 1, 1, 0, 1, // 1
	0, 1, 1, 1, 0, 1, 1, 1, // 2
	0, 1, 1, 1, 1, 1, 1, 1, // 3
	1, 1, 1, 1, 1, 1, 1, 1, // 4
	1, 1, 1, 2, 1, 1, 1, 2, // 5
	1, 2, 1, 2, 1, 2, 1, 2, // 6
	1, 2, 2, 2, 1, 2, 2, 2, // 7
	2, 2, 2, 2, 2, 2, 2, 2, // 8
	2, 2, 2, 4, 2, 2, 2, 4, // 9
	2, 4, 2, 4, 2, 4, 2, 4, // 10
	2, 4, 4, 4, 2, 4, 4, 4, // 11
	4, 4, 4, 4, 4, 4, 4, 4, // 12
	8, 8, 8, 8, 8, 8, 8, 8, // 13: instant attack
	0, 0, 0, 0, 0, 0, 0, 0, // 14: the envelope never moves
};

// Rate select (row x 8) and rate shift by effective rate (rate index + key scale).
struct RateTables {
	// Both tables are indexed by rate + ksr. A rate is 0 or 16 + 4 x n (76 at most) and ksr
	// reaches 15, so the highest index is 91, inside the 96 entries.
	uint8_t select[96];
	uint8_t shift[96];
};
constexpr RateTables MakeRateTables()
{
	RateTables t{};
	// A register rate of 0 stays 0 after conversion, so with any key scale it falls in these 16
	// entries and the envelope stands still.
	for (int i = 0; i < 16; ++i) {
		t.select[i] = 14 * 8;
		t.shift[i] = 0;
	}
	// Each step of four halves the time between envelope moves. Register rate 4 with ksr 0 gives
	// index 32: row 0 and shift 8, so one move per 256 envelope ticks.
	for (int rate = 0; rate <= 12; ++rate)
		for (int sub = 0; sub < 4; ++sub) {
			t.select[16 + rate * 4 + sub] = uint8_t(sub * 8);
			t.shift[16 + rate * 4 + sub] = uint8_t(12 - rate);
		}
	// From index 68 up the shift stays 0, left so by the zero initialisation, because the envelope
	// already moves on each tick; higher rates can only take rows with larger increments.
	for (int sub = 0; sub < 4; ++sub) {
		t.select[68 + sub] = uint8_t((4 + sub) * 8);
		t.select[72 + sub] = uint8_t((8 + sub) * 8);
		t.select[76 + sub] = 12 * 8;
	}
	for (int i = 80; i < 96; ++i)
		t.select[i] = 12 * 8;
	return t;
}
constexpr RateTables kRates = MakeRateTables();

// Amplitude LFO: 210 steps of a triangle from 0 to 26 and back.
constexpr int kLfoAmLength = 210;
struct AmTable {
	uint8_t v[kLfoAmLength];
};
constexpr AmTable MakeAmTable()
{
	// 7 zeros, four entries for each level from 1 to 25, three of 26 and four for each level back
	// down give 7 + 100 + 3 + 100 = 210 entries.
	AmTable t{};
	int n = 0;
	for (int i = 0; i < 7; ++i)
		t.v[n++] = 0;
	for (int level = 1; level <= 25; ++level)
		for (int i = 0; i < 4; ++i)
			t.v[n++] = uint8_t(level);
	for (int i = 0; i < 3; ++i)
		t.v[n++] = 26;
	for (int level = 25; level >= 1; --level)
		for (int i = 0; i < 4; ++i)
			t.v[n++] = uint8_t(level);
	return t;
}
constexpr AmTable kLfoAm = MakeAmTable();
static_assert(7 + 100 + 3 + 100 == kLfoAmLength, "AM table length");

// Vibrato offsets: 8 rows by F-number bits 7-9, 8 shallow then 8 deep steps.
constexpr int8_t kLfoPm[8 * 16] = {
	0, 0, 0, 0, 0, 0, 0, 0,      0, 0, 0, 0, 0, 0, 0, 0,
	0, 0, 0, 0, 0, 0, 0, 0,      1, 0, 0, 0, -1, 0, 0, 0,
	1, 0, 0, 0, -1, 0, 0, 0,     2, 1, 0, -1, -2, -1, 0, 1,
	1, 0, 0, 0, -1, 0, 0, 0,     3, 1, 0, -1, -3, -1, 0, 1,
	2, 1, 0, -1, -2, -1, 0, 1,   4, 2, 0, -2, -4, -2, 0, 2,
	2, 1, 0, -1, -2, -1, 0, 1,   5, 2, 0, -2, -5, -2, 0, 2,
	3, 1, 0, -1, -3, -1, 0, 1,   6, 3, 0, -3, -6, -3, 0, 3,
	3, 1, 0, -1, -3, -1, 0, 1,   7, 3, 0, -3, -7, -3, 0, 3,
};

// Operator number by the low 5 bits of an operator register; -1 for none.
constexpr int8_t kSlotMap[32] = {0,  2,  4,  1,  3,  5,  -1, -1, 6,  8,  10, 7,  9,  11, -1, -1,
                                 12, 14, 16, 13, 15, 17, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};

// A double truncated to 32 bits without undefined behaviour for large values.
uint32_t Truncate32(double x)
{
	// Written as a negation so that a NaN also yields 0, as zero and negative values do.
	if (!(x > 0.0))
		return 0;
	if (x >= 18446744073709551616.0)
		return 0xFFFFFFFFu;
	// Going through 64 bits keeps the low 32 bits of values from 2^32 up; a direct conversion of
	// such a double would be undefined.
	return uint32_t(uint64_t(x));
}

// The working values of one Generate call: channel accumulators and the phase-modulation
// variables (indexed by OplTarget), the current AM value and vibrato index.
struct Work {
	// Operators add their output to the entry named by their connect field: a channel number goes
	// to the mix, kOplTargetPm or kOplTargetPm2 to the next operator's phase.
	int32_t slot[kOplTargets];
	uint32_t am;
	uint32_t pm_index;
};

} // namespace

// State shared by the chips of one engine type. OPL2 and OPL3 each get their own copy, so their
// tables, chip slots and reference counts are independent.
template <class Traits>
struct OplTablesOf {
	static int32_t exp_tab[Traits::kExpLength];
	static uint32_t sin_tab[Traits::kWaveforms * kSineLength];
	static int refs;
	static OplChip<Traits>* chips[2];
	static int num_chips;
};
template <class Traits> int32_t OplTablesOf<Traits>::exp_tab[Traits::kExpLength];
template <class Traits> uint32_t OplTablesOf<Traits>::sin_tab[Traits::kWaveforms * kSineLength];
template <class Traits> int OplTablesOf<Traits>::refs = 0;
template <class Traits> OplChip<Traits>* OplTablesOf<Traits>::chips[2] = {nullptr, nullptr};
template <class Traits> int OplTablesOf<Traits>::num_chips = 0;

namespace {

template <class Traits>
void BuildTables()
{
	using T = OplTablesOf<Traits>;
	constexpr bool opl3 = Traits::kOpl3;
	constexpr int octaves = Traits::kExpLength / 512;
	// Entries come in pairs, positive at the even index and negative at the odd one, and each
	// further block of 512 halves them. For x = 0, 65358 >> 4 is 4084, rounded and doubled back to
	// 4084; index 512 then holds 2042.
	for (int x = 0; x < 256; ++x) {
		double m = std::floor(65536.0 / std::pow(2.0, double(x + 1) / 256.0));
		int32_t n = int32_t(m);
		n >>= 4;
		n = (n & 1) ? (n >> 1) + 1 : n >> 1;
		n *= 2;
		for (int i = 0; i < octaves; ++i) {
			int32_t v = n >> i;
			T::exp_tab[2 * x + 512 * i] = v;
			T::exp_tab[2 * x + 1 + 512 * i] = opl3 ? ~v : -v;
		}
	}
	// A sine entry of this size pushes the index in OpCalc past the end of exp_tab, which the
	// lookup turns into 0.
	const uint32_t silent = uint32_t(Traits::kExpLength);
	uint32_t* wf0 = T::sin_tab;
	for (int i = 0; i < kSineLength; ++i) {
		// The odd multiples 2 x i + 1 sample between the zero crossings, so s is never 0 and the
		// logarithm stays finite.
		double s = std::sin(double(2 * i + 1) * M_PI / double(kSineLength));
		// The sine is stored as attenuation, 256 steps per halving, doubled to leave bit 0 for the
		// sign. For i = 0 the attenuation is about 2137.2, stored as 4274; the matching point of
		// the negative half gets 4275. Bit 0 thus picks the right entry of each exp_tab pair.
		double o = 8.0 * std::log(1.0 / std::fabs(s)) / std::log(2.0);
		o = o / (1.0 / 32.0);
		int32_t n = int32_t(2.0 * o);
		n = (n & 1) ? (n >> 1) + 1 : n >> 1;
		wf0[i] = uint32_t(n * 2 + (s >= 0.0 ? 0 : 1));
	}
	for (int i = 0; i < kSineLength; ++i) {
		uint32_t* w = T::sin_tab;
		// Waveforms 1 to 3 are cut from the sine: the first half then silence, both halves
		// positive, and the rising quarter alone, once per half.
		w[1 * kSineLength + i] = (i & 0x200) ? silent : wf0[i];
		w[2 * kSineLength + i] = wf0[i & 511];
		w[3 * kSineLength + i] = (i & 0x100) ? silent : wf0[i & 255];
		if constexpr (opl3) {
			// Waveforms 4 and 5 run the sine at double speed in the first half and are silent in
			// the second. Waveform 6 is a square wave: attenuation 0 with only the sign bit
			// changing.
			w[4 * kSineLength + i] = (i & 0x200) ? silent : wf0[(2 * i) & kSineMask];
			w[5 * kSineLength + i] = (i & 0x200) ? silent : wf0[(2 * i) & 511];
			w[6 * kSineLength + i] = (i & 0x200) ? 1 : 0;
			// A straight line in attenuation, hence an exponential curve in output. It starts at 0
			// (loudest), climbs by 16 per step and is mirrored with the sign bit set, so i = 1023
			// gives 1. Values past the table are cut to silence.
			uint32_t saw = (i & 0x200) ? uint32_t(16 * (1023 - i) + 1) : uint32_t(16 * i);
			w[7 * kSineLength + i] = saw > silent ? silent : saw;
		}
	}
}

template <class Traits>
inline uint32_t Volume(const OplOperator& op, uint32_t am)
{
	// Attenuations add up because they are logarithmic: total level with key scaling, envelope,
	// and the tremolo where am_mask lets it through.
	return uint32_t(op.tll) + uint32_t(op.volume) + (am & op.am_mask);
}

// A carrier: modulation in sine-index units.
template <class Traits>
inline int32_t OpCalc(uint32_t phase, uint32_t env, int32_t pm, uint32_t wave)
{
	using T = OplTablesOf<Traits>;
	// One envelope unit equals 16 table steps, so 32 units move one block of 512 on and halve the
	// output: env 32 at the sine's peak reads 2042 instead of 4084. A negative pm wraps through
	// the unsigned sum and the mask.
	uint32_t p = (env << 4) + T::sin_tab[wave + (((phase >> 16) + uint32_t(pm)) & kSineMask)];
	return p < uint32_t(Traits::kExpLength) ? T::exp_tab[p] : 0;
}

// A modulator: feedback in 16.16 units.
template <class Traits>
inline int32_t OpCalc1(uint32_t phase, uint32_t env, int32_t feedback, uint32_t wave)
{
	using T = OplTablesOf<Traits>;
	// The fraction of the phase is dropped before the feedback is added, so the feedback's own
	// fraction can't carry together with it into the index.
	uint32_t index = (((phase & 0xFFFF0000u) + uint32_t(feedback)) >> 16) & kSineMask;
	uint32_t p = (env << 4) + T::sin_tab[wave + index];
	return p < uint32_t(Traits::kExpLength) ? T::exp_tab[p] : 0;
}

// The shift is done unsigned because shifting a negative value left is undefined before C++20.
inline int32_t ShiftLeft(int32_t v, unsigned shift) { return int32_t(uint32_t(v) << shift); }

// The modulator's feedback and output; the OPL2 hands on last sample's output, the OPL3
// the new one.
template <class Traits>
inline void CalcModulator(OplOperator& m, Work& w)
{
	uint32_t env = Volume<Traits>(m, w.am);
	// Feedback is the sum of the last two outputs, taken before the history moves on. At full
	// level and shift 14, (4084 + 4084) << 14 is 2042 sine steps, almost two turns.
	int32_t out = m.last[0] + m.last[1];
	m.last[0] = m.last[1];
	if constexpr (!Traits::kOpl3)
		w.slot[m.connect] += m.last[0];
	// A quiet operator leaves 0 in its history, so old output doesn't feed back when it becomes
	// audible again.
	m.last[1] = 0;
	if (env < Traits::kQuiet) {
		// Shift 0 stands for feedback off; shifting by 0 would still let the sum through, so it is
		// cleared.
		if (!m.fb_shift)
			out = 0;
		m.last[1] = OpCalc1<Traits>(m.phase, env, ShiftLeft(out, m.fb_shift), m.wave);
	}
	if constexpr (Traits::kOpl3)
		w.slot[m.connect] += m.last[1];
}

template <class Traits>
inline void CalcChannel(OplChannel& ch, Work& w)
{
	// The modulation variables are shared by all channels and must be cleared first, or one
	// channel would modulate the next. With an additive connection the modulator writes to the mix
	// and this entry stays 0.
	w.slot[kOplTargetPm] = 0;
	if constexpr (Traits::kOpl3)
		w.slot[kOplTargetPm2] = 0;
	CalcModulator<Traits>(ch.op[0], w);
	OplOperator& c = ch.op[1];
	uint32_t env = Volume<Traits>(c, w.am);
	if (env < Traits::kQuiet)
		w.slot[c.connect] += OpCalc<Traits>(c.phase, env, w.slot[kOplTargetPm], c.wave);
}

// The second channel of a four-operator pair (OPL3).
template <class Traits>
inline void CalcSecondHalf(OplChannel& ch, Work& w)
{
	// kOplTargetPm2 still holds what the first channel's carrier left, so this must run directly
	// after CalcChannel for the first half. The operator here takes no feedback.
	w.slot[kOplTargetPm] = 0;
	OplOperator& a = ch.op[0];
	uint32_t env = Volume<Traits>(a, w.am);
	if (env < Traits::kQuiet)
		w.slot[a.connect] += OpCalc<Traits>(a.phase, env, w.slot[kOplTargetPm2], a.wave);
	OplOperator& b = ch.op[1];
	env = Volume<Traits>(b, w.am);
	if (env < Traits::kQuiet)
		w.slot[b.connect] += OpCalc<Traits>(b.phase, env, w.slot[kOplTargetPm], b.wave);
}

// Rhythm mode on channels 6-8: bass drum, hi-hat, snare, tom-tom and cymbal, each twice.
template <class Traits>
inline void CalcRhythm(OplChannel* ch, uint32_t noise, Work& w)
{
	w.slot[kOplTargetPm] = 0;
	OplOperator& bd_mod = ch[6].op[0];
	uint32_t env = Volume<Traits>(bd_mod, w.am);
	int32_t out = bd_mod.last[0] + bd_mod.last[1];
	bd_mod.last[0] = bd_mod.last[1];
	// The drum uses the modulator's previous output in both engines. With the connection bit set
	// the modulator is left out altogether: it neither modulates nor reaches the mix.
	int32_t pm = bd_mod.con ? 0 : bd_mod.last[0];
	bd_mod.last[1] = 0;
	if (env < Traits::kQuiet) {
		if (!bd_mod.fb_shift)
			out = 0;
		bd_mod.last[1] =
			OpCalc1<Traits>(bd_mod.phase, env, ShiftLeft(out, bd_mod.fb_shift), bd_mod.wave);
	}
	OplOperator& bd = ch[6].op[1];
	env = Volume<Traits>(bd, w.am);
	if (env < Traits::kQuiet)
		w.slot[6] += OpCalc<Traits>(bd.phase, env, pm, bd.wave) * 2;

	OplOperator& hh = ch[7].op[0];
	OplOperator& sd = ch[7].op[1];
	OplOperator& tom = ch[8].op[0];
	OplOperator& cym = ch[8].op[1];
	uint32_t h = hh.phase >> 16;
	uint32_t c = cym.phase >> 16;
	// Single phase bits of the hi-hat and cymbal operators are mixed into two flags, which the
	// hi-hat and the cymbal below both use. Their frequencies therefore shape both instruments.
	uint32_t r1 = (((h >> 2) ^ (h >> 7)) | (h >> 3)) & 1;
	uint32_t r2 = ((c >> 3) ^ (c >> 5)) & 1;

	env = Volume<Traits>(hh, w.am);
	if (env < Traits::kQuiet) {
		// The hi-hat jumps between four fixed phases: 234h, or 2D0h with noise, when a flag is
		// set; 0D0h, or 34h with noise, otherwise.
		uint32_t phase = r1 ? 0x234 : 0xD0;
		if (r2)
			phase = 0x234;
		if (phase & 0x200) {
			if (noise)
				phase = 0x2D0;
		} else if (noise) {
			phase = 0x34;
		}
		w.slot[7] += OpCalc<Traits>(phase << 16, env, 0, hh.wave) * 2;
	}
	env = Volume<Traits>(sd, w.am);
	if (env < Traits::kQuiet) {
		// The snare takes bit 8 of the hi-hat's phase, not its own: 200h or 100h, which noise
		// turns into 300h or 0.
		uint32_t phase = ((h >> 8) & 1) ? 0x200 : 0x100;
		if (noise)
			phase ^= 0x100;
		w.slot[7] += OpCalc<Traits>(phase << 16, env, 0, sd.wave) * 2;
	}
	// The tom-tom is a plain unmodulated operator and the one of these four that plays from its
	// own phase.
	env = Volume<Traits>(tom, w.am);
	if (env < Traits::kQuiet)
		w.slot[8] += OpCalc<Traits>(tom.phase, env, 0, tom.wave) * 2;
	env = Volume<Traits>(cym, w.am);
	if (env < Traits::kQuiet) {
		uint32_t phase = (r1 | r2) ? 0x300 : 0x100;
		w.slot[8] += OpCalc<Traits>(phase << 16, env, 0, cym.wave) * 2;
	}
}

template <class Traits>
inline void AdvanceLfo(OplChip<Traits>& chip, Work& w)
{
	constexpr uint32_t am_end = uint32_t(kLfoAmLength) << 24;
	// The top 8 bits index kLfoAm and the low 24 are the fraction. At freqbase 1 the increment of
	// 2^18 makes a step last 64 samples and the full cycle 13440.
	chip.lfo_am_cnt += chip.lfo_am_inc;
	while (chip.lfo_am_cnt >= am_end) // more than once only at tiny output rates
		chip.lfo_am_cnt -= am_end;
	w.am = kLfoAm.v[chip.lfo_am_cnt >> 24];
	// Shallow tremolo is a quarter of the depth, so the peak of 26 becomes 6.
	if (!chip.am_depth)
		w.am >>= 2;
	chip.lfo_pm_cnt += chip.lfo_pm_inc;
	// The vibrato counter wraps by itself in 32 bits. vib_depth is 0 or 8 and so moves the index
	// to the shallow or deep half of a kLfoPm row.
	w.pm_index = ((chip.lfo_pm_cnt >> 24) & 7) | chip.vib_depth;
}

inline void EnvelopeTick(OplOperator& op, uint32_t cnt)
{
	switch (op.state) {
	case kEnvAttack:
		// The operator moves only when the low sh_ar bits of the counter are 0; the three bits
		// above them pick one of the row's eight increments. Decay and release work the same way.
		if (!(cnt & op.mask_ar)) {
			int32_t inc = kEgInc[op.sel_ar + ((cnt >> op.sh_ar) & 7)];
			// ~volume is -(volume + 1), so the step shrinks as the level nears 0. With increment
			// 4, 511 goes to 255, then 127. Increment 8 gives -1 from 511, which is clamped to 0:
			// an instant attack.
			op.volume += (~op.volume * inc) >> 3;
			if (op.volume <= 0) {
				op.volume = 0;
				op.state = kEnvDecay;
			}
		}
		break;
	case kEnvDecay:
		if (!(cnt & op.mask_dr)) {
			op.volume += kEgInc[op.sel_dr + ((cnt >> op.sh_dr) & 7)];
			if (uint32_t(op.volume) >= op.sl)
				op.state = kEnvSustain;
		}
		break;
	case kEnvSustain:
		// With the sustain bit set the level holds until key-off. Without it the sound goes on
		// fading at the release rate while the key is down.
		if (op.sustain)
			break;
		if (!(cnt & op.mask_rr)) {
			op.volume += kEgInc[op.sel_rr + ((cnt >> op.sh_rr) & 7)];
			if (op.volume >= kMaxAttenuation)
				op.volume = kMaxAttenuation;
		}
		break;
	case kEnvRelease:
		if (!(cnt & op.mask_rr)) {
			op.volume += kEgInc[op.sel_rr + ((cnt >> op.sh_rr) & 7)];
			if (op.volume >= kMaxAttenuation) {
				op.volume = kMaxAttenuation;
				// Once off, the operator is skipped by later ticks until KeyOn starts a new
				// attack.
				op.state = kEnvOff;
			}
		}
		break;
	default:
		break;
	}
}

template <class Traits>
inline void AdvanceEnvelopes(OplChip<Traits>& chip)
{
	// Envelopes advance at the chip's own rate whatever the output rate: with freqbase 1.5 the
	// loop runs once, then twice, and so on. eg_cnt is shared, so equal rates step together in all
	// operators.
	chip.eg_timer += chip.eg_timer_add;
	while (chip.eg_timer >= chip.eg_timer_overflow) {
		chip.eg_timer -= chip.eg_timer_overflow;
		chip.eg_cnt++;
		for (OplChannel& ch : chip.ch) {
			EnvelopeTick(ch.op[0], chip.eg_cnt);
			EnvelopeTick(ch.op[1], chip.eg_cnt);
		}
	}
}

template <class Traits>
inline void AdvancePhases(OplChip<Traits>& chip, const Work& w)
{
	for (OplChannel& ch : chip.ch)
		for (OplOperator& op : ch.op) {
			if (op.vib) {
				// F-number bits 7-9 choose the row, so higher notes swing wider. F-number 896 has
				// row 7 and swings by up to 3, or by 7 when deep.
				int8_t offset = kLfoPm[w.pm_index + 16 * ((ch.block_fnum >> 7) & 7)];
				if (offset) {
					// The offset is added to block and F-number together, so a carry out of the
					// F-number moves the block too. The increment is then derived afresh, since
					// op.incr holds the value without vibrato.
					uint32_t bfn = ch.block_fnum + uint32_t(int32_t(offset));
					uint32_t block = (bfn >> 10) & 7;
					op.phase += (chip.fn_tab[bfn & 0x3FF] >> (7 - block)) * op.mul;
					continue;
				}
			}
			op.phase += op.incr;
		}
}

template <class Traits>
inline void AdvanceNoise(OplChip<Traits>& chip)
{
	// noise_p collects fractions of a step, so the generator runs at the chip's rate too.
	chip.noise_p += chip.noise_f;
	uint32_t n = chip.noise_p >> 16;
	chip.noise_p &= 0xFFFF;
	while (n--) {
		// A feedback shift register: from 1 the next state is 400181h. State 0 would repeat
		// forever, which is why ResetChip seeds it with 1.
		if (chip.noise_rng & 1)
			chip.noise_rng ^= 0x800302;
		chip.noise_rng >>= 1;
	}
}

inline int16_t Clip(int32_t v)
{
	// Channel sums can leave the 16-bit range (nine at 4084 make 36756), so they saturate instead
	// of wrapping round.
	return int16_t(v > 32767 ? 32767 : v < -32768 ? -32768 : v);
}

// ---- status and timers ----

template <class Traits>
void StatusSet(OplChip<Traits>& chip, uint8_t flags)
{
	// The OPL3 drops masked flags here. The OPL2 below stores them and lets the mask decide only
	// about the interrupt. In both, the handler is called when bit 7 rises, not for further flags
	// while it is up.
	if constexpr (Traits::kOpl3) {
		chip.status |= flags & chip.status_mask;
		if (!(chip.status & 0x80) && (chip.status & 0x7F)) {
			chip.status |= 0x80;
			if (chip.irq_fn)
				chip.irq_fn(chip.irq_param, 1);
		}
	} else {
		chip.status |= flags;
		if (!(chip.status & 0x80) && (chip.status & chip.status_mask)) {
			chip.status |= 0x80;
			if (chip.irq_fn)
				chip.irq_fn(chip.irq_param, 1);
		}
	}
}

template <class Traits>
void StatusReset(OplChip<Traits>& chip, uint8_t flags)
{
	chip.status &= uint8_t(~flags);
	// The interrupt falls only when no flag that may raise it is left, so clearing one timer flag
	// keeps it up while the other is pending. Flags 0 just re-evaluates it.
	uint8_t pending = Traits::kOpl3 ? (chip.status & 0x7F) : (chip.status & chip.status_mask);
	if ((chip.status & 0x80) && !pending) {
		chip.status &= 0x7F;
		if (chip.irq_fn)
			chip.irq_fn(chip.irq_param, 0);
	}
}

template <class Traits>
void StartTimer(OplChip<Traits>& chip, int n)
{
	// Two clocks are loaded: a count of status reads for ReadStatus and a period in seconds for
	// the handler. Timer register FFh gives t_count 4, hence 80 reads. The handler gets
	// timer_param + n, so two chips need parameters at least 2 apart.
	chip.countdown[n] = chip.t_count[n] * 20;
	if (chip.timer_fn)
		chip.timer_fn(chip.timer_param + n, chip.t_count[n] * chip.timer_base);
}

template <class Traits>
void WriteTimerControl(OplChip<Traits>& chip, uint8_t v)
{
	// With bit 7 set the other bits are ignored: the flags are cleared, while run bits and mask
	// stay as they were.
	if (v & 0x80) {
		StatusReset(chip, Traits::kOpl3 ? 0x60 : 0x7F);
		return;
	}
	chip.running[0] = v & 1;
	chip.running[1] = (v >> 1) & 1;
	// A set mask bit both clears its flag and, inverted into status_mask, blocks it from raising
	// the interrupt.
	StatusReset(chip, v & Traits::kStatusMask);
	chip.status_mask = uint8_t(~v) & Traits::kStatusMask;
	if constexpr (!Traits::kOpl3) { // recompute the interrupt bit for the new mask
		StatusSet(chip, 0);
		StatusReset(chip, 0);
	}
	// A timer that is already running is reloaded whenever its start bit is written again.
	for (int n = 0; n < 2; ++n)
		if (chip.running[n])
			StartTimer(chip, n);
}

// ---- operators and channels ----

template <class Traits>
void SetAttackRate(OplOperator& op)
{
	int rate = op.ar + op.ksr;
	// The fastest attacks leave the table for row 13, whose increment 8 reaches full level in one
	// step; shift 0 gives mask 0, so it acts on the next tick.
	if (rate < Traits::kInstantAttack) {
		op.sh_ar = kRates.shift[rate];
		op.sel_ar = kRates.select[rate];
	} else {
		op.sh_ar = 0;
		op.sel_ar = 13 * 8;
	}
	op.mask_ar = (1u << op.sh_ar) - 1;
}

inline void SetDecayRate(OplOperator& op)
{
	// The index is the converted rate plus key scale. The mask has sh_dr low bits set: shift 3
	// gives 7 and so a move each 8 ticks.
	op.sh_dr = kRates.shift[op.dr + op.ksr];
	op.sel_dr = kRates.select[op.dr + op.ksr];
	op.mask_dr = (1u << op.sh_dr) - 1;
}

inline void SetReleaseRate(OplOperator& op)
{
	op.sh_rr = kRates.shift[op.rr + op.ksr];
	op.sel_rr = kRates.select[op.rr + op.ksr];
	op.mask_rr = (1u << op.sh_rr) - 1;
}

// The operator's phase increment and key scale from a channel's frequency values.
template <class Traits>
void UpdateOperator(const OplChannel& from, OplOperator& op)
{
	op.incr = from.fc * op.mul;
	// The shift is 0 or 2, so key code 13 adds 13 or 3 to the rates. The three rates depend on ksr
	// and are refreshed only when it changes; writes to the rate registers refresh their own.
	uint8_t ksr = uint8_t(from.kcode >> op.ksr_shift);
	if (op.ksr != ksr) {
		op.ksr = ksr;
		SetAttackRate<Traits>(op);
		SetDecayRate(op);
		SetReleaseRate(op);
	}
}

inline void UpdateKeyScaleLevel(const OplChannel& from, OplOperator& op)
{
	// tll caches level plus key scaling and must be renewed when tl, ksl_shift or the channel's
	// ksl_base changes. Shift 31 removes the key scaling.
	op.tll = int32_t(op.tl + (from.ksl_base >> op.ksl_shift));
}

inline void KeyOn(OplOperator& op, uint32_t bit)
{
	// key is a set of sources: 1 for the channel's key bit, 2 for rhythm, 4 for CSM. Only the
	// first one restarts the note; a second source leaves the sound running. The attack climbs
	// from the current volume, not from silence.
	if (!op.key) {
		op.phase = 0;
		op.state = kEnvAttack;
	}
	op.key |= bit;
}

inline void KeyOff(OplOperator& op, uint32_t bit)
{
	if (op.key) {
		op.key &= ~bit;
		// Release starts when the last source lets go. The comparison relies on the order of the
		// state values: states at or below kEnvRelease are left alone.
		if (!op.key && op.state > kEnvRelease)
			op.state = kEnvRelease;
	}
}

inline void KeyChannel(OplChannel& ch, bool on, uint32_t bit)
{
	for (OplOperator& op : ch.op)
		on ? KeyOn(op, bit) : KeyOff(op, bit);
}

// OPL3 four-operator pairs, only while the OPL3 mode flag is set: the first channel of a
// pair (0-2, 9-11) with its flag, or -1.
template <class Traits>
int PairFirst(const OplChip<Traits>& chip, int ch)
{
	if constexpr (!Traits::kOpl3) {
		(void)chip;
		(void)ch;
		return -1;
	} else {
		if (!chip.opl3_mode)
			return -1;
		int local = ch % 9;
		if (local < 3 && chip.ch[ch].four_op)
			return ch;
		// Channels 3-5 of a bank ask the flag three channels below. Channel 13 is local 4, so
		// channel 10 decides and is returned. Channels 6-8 and 15-17 never pair.
		if (local >= 3 && local < 6 && chip.ch[ch - 3].four_op)
			return ch - 3;
		return -1;
	}
}

template <class Traits>
void FrequencyUpdate(OplChip<Traits>& chip, int chn, uint32_t block_fnum)
{
	OplChannel& ch = chip.ch[chn];
	if (ch.block_fnum == block_fnum)
		return;
	// block_fnum holds the block in bits 10-12 and the F-number in bits 0-9. For block 5 and
	// F-number 2AEh it is 16AEh: ksl_base is entry 90 of the table, 140, and fc is shifted right
	// by 2.
	uint32_t block = block_fnum >> 10;
	ch.block_fnum = block_fnum;
	ch.ksl_base = kKslTable[block_fnum >> 6];
	ch.fc = chip.fn_tab[block_fnum & 0x3FF] >> (7 - block);
	// The key code is twice the block plus one F-number bit, chosen by bit 6 of register 08h: bit
	// 8 if set, else bit 9. 16AEh gives 10 or 11.
	ch.kcode = uint8_t((block_fnum >> 9) & 0x0E);
	if (chip.mode & 0x40)
		ch.kcode |= (block_fnum >> 8) & 1;
	else
		ch.kcode |= (block_fnum >> 9) & 1;
	int first = PairFirst(chip, chn);
	if (first >= 0 && first != chn)
		return; // the second channel of a pair stores its frequency and touches no operator
	// The first channel of a pair hands its frequency to all four operators.
	int count = first == chn ? 2 : 1;
	for (int k = 0; k < count; ++k) {
		OplChannel& target = chip.ch[chn + 3 * k];
		for (OplOperator& op : target.op) {
			UpdateKeyScaleLevel(ch, op);
			UpdateOperator<Traits>(ch, op);
		}
	}
}

template <class Traits>
void WriteFrequency(OplChip<Traits>& chip, int chn, uint8_t r, uint8_t v)
{
	OplChannel& ch = chip.ch[chn];
	uint32_t block_fnum;
	// A0h-A8h replace the low 8 bits and B0h-B8h the upper 5, each keeping the rest. AEh followed
	// by 36h gives 16AEh with the key on (bit 5).
	if (!(r & 0x10)) {
		block_fnum = (ch.block_fnum & 0x1F00) | v;
	} else {
		block_fnum = (uint32_t(v & 0x1F) << 8) | (ch.block_fnum & 0xFF);
		bool on = v & 0x20;
		int first = PairFirst(chip, chn);
		// In a pair the first channel keys all four operators; a key bit written to the second one
		// matches neither branch and has no effect.
		if (first == chn) {
			KeyChannel(chip.ch[chn], on, 1);
			KeyChannel(chip.ch[chn + 3], on, 1);
		} else if (first < 0) {
			KeyChannel(ch, on, 1);
		}
	}
	FrequencyUpdate(chip, chn, block_fnum);
}

template <class Traits>
void WriteRhythm(OplChip<Traits>& chip, uint8_t v)
{
	chip.am_depth = v & 0x80;
	chip.vib_depth = (v & 0x40) ? 8 : 0;
	chip.rhythm = v & 0x3F;
	OplChannel* ch = chip.ch;
	// The drums use key source 2, so a note held by a channel's own key bit survives a drum's
	// key-off and the end of rhythm mode.
	if (chip.rhythm & 0x20) {
		KeyChannel(ch[6], v & 0x10, 2);
		(v & 0x01) ? KeyOn(ch[7].op[0], 2) : KeyOff(ch[7].op[0], 2);
		(v & 0x08) ? KeyOn(ch[7].op[1], 2) : KeyOff(ch[7].op[1], 2);
		(v & 0x04) ? KeyOn(ch[8].op[0], 2) : KeyOff(ch[8].op[0], 2);
		(v & 0x02) ? KeyOn(ch[8].op[1], 2) : KeyOff(ch[8].op[1], 2);
	} else {
		for (int c = 6; c <= 8; ++c)
			KeyChannel(ch[c], false, 2);
	}
}

template <class Traits>
void WriteConnection(OplChip<Traits>& chip, int chn, uint8_t v)
{
	OplChannel& ch = chip.ch[chn];
	if constexpr (Traits::kOpl3) {
		uint32_t* s = chip.selector[chn];
		// Each selector is a full mask ANDed with the channel's output in Generate. In OPL2 mode
		// all four are open. They are computed only here, so a change of opl3_mode shows at the
		// next write to this register.
		for (int i = 0; i < 4; ++i)
			s[i] = (!chip.opl3_mode || (v >> (4 + i)) & 1) ? 0xFFFFFFFFu : 0;
	}
	uint8_t fb = (v >> 1) & 7;
	// Settings 1-7 become shifts of 8-14; 0 keeps its meaning of no feedback.
	ch.op[0].fb_shift = fb ? uint8_t(fb + 7) : 0;
	ch.op[0].con = v & 1;
	int first = PairFirst(chip, chn);
	if (first >= 0) {
		// The two connection bits give two routings: a serial chain or two FM pairs.
		bool pairs = chip.ch[first].op[0].con | chip.ch[first + 3].op[0].con;
		// In the chain, operators 1 to 4 modulate one another in turn and only the fourth reaches
		// the mix, through the second channel. With either bit set, the second operator goes to
		// the mix of the first channel instead, leaving kOplTargetPm2 at 0.
		chip.ch[first].op[0].connect = kOplTargetPm;
		chip.ch[first].op[1].connect = pairs ? uint8_t(first) : uint8_t(kOplTargetPm2);
		chip.ch[first + 3].op[0].connect = kOplTargetPm;
		chip.ch[first + 3].op[1].connect = uint8_t(first + 3);
		return;
	}
	ch.op[0].connect = ch.op[0].con ? uint8_t(chn) : uint8_t(kOplTargetPm);
	ch.op[1].connect = uint8_t(chn);
}

// The channel whose frequency values an operator of channel chn takes: the partner for the
// second channel of an OPL3 four-operator pair.
template <class Traits>
const OplChannel& FrequencySource(const OplChip<Traits>& chip, int chn)
{
	int first = PairFirst(chip, chn);
	return first >= 0 ? chip.ch[first] : chip.ch[chn];
}

template <class Traits>
void WriteOperator(OplChip<Traits>& chip, uint32_t bank, uint8_t r, uint8_t v)
{
	// For register 2Bh, entry 11 is 7: channel 3 (7 / 2), second operator (7 & 1). In bank 1 it
	// becomes 25, the second operator of channel 12.
	int slot = kSlotMap[r & 0x1F];
	if (slot < 0)
		return;
	slot += 18 * int(bank);
	int chn = slot / 2;
	OplOperator& op = chip.ch[chn].op[slot & 1];
	switch (r & 0xE0) {
	case 0x20:
		op.am_mask = (v & 0x80) ? 0xFFFFFFFFu : 0;
		op.vib = v & 0x40;
		op.sustain = v & 0x20;
		op.ksr_shift = (v & 0x10) ? 0 : 2;
		op.mul = kMulTable[v & 0x0F];
		// Multiplier and key-scale shift both feed cached values, so the increment and perhaps the
		// rates must be renewed at once.
		UpdateOperator<Traits>(FrequencySource(chip, chn), op);
		break;
	case 0x40:
		op.ksl_shift = kKslShift[v >> 6];
		op.tl = uint32_t(v & 0x3F) << 2;
		UpdateKeyScaleLevel(FrequencySource(chip, chn), op);
		break;
	case 0x60:
		// Nonzero rates 1-15 become 20-76, leaving room for the key scale; 0 stays 0 to select the
		// row that never moves.
		op.ar = (v >> 4) ? 16 + ((v >> 4) << 2) : 0;
		SetAttackRate<Traits>(op);
		op.dr = (v & 0x0F) ? 16 + ((v & 0x0F) << 2) : 0;
		SetDecayRate(op);
		break;
	case 0x80:
		op.sl = kSustainTable[v >> 4];
		op.rr = (v & 0x0F) ? 16 + ((v & 0x0F) << 2) : 0;
		SetReleaseRate(op);
		break;
	case 0xE0:
		// wave is an offset into sin_tab. Outside OPL3 mode only the first four waveforms can be
		// chosen; the OPL2 ignores the write until register 01h has enabled waveform select.
		if constexpr (Traits::kOpl3)
			op.wave = uint32_t(v & (chip.opl3_mode ? 7 : 3)) * kSineLength;
		else if (chip.wavesel)
			op.wave = uint32_t(v & 3) * kSineLength;
		break;
	}
}

template <class Traits>
void WriteControl(OplChip<Traits>& chip, uint32_t bank, uint8_t r, uint8_t v)
{
	if constexpr (Traits::kOpl3) {
		if (bank == 1 && r == 0x04) {
			static constexpr int kPairChannels[6] = {0, 1, 2, 9, 10, 11};
			// Only the flags change here; the operators' routing follows when a connection
			// register of the pair is written.
			for (int i = 0; i < 6; ++i)
				chip.ch[kPairChannels[i]].four_op = (v >> i) & 1;
			return;
		}
		if (bank == 1 && r == 0x05) {
			chip.opl3_mode = v & 1;
			return;
		}
	}
	switch (r) {
	case 0x01:
		if constexpr (!Traits::kOpl3)
			if (chip.type & 1)
				chip.wavesel = v & 0x20;
		break;
	case 0x02:
		// Timers count up to 256 and the registers hold the start, so FFh is the shortest period:
		// 4 units for the first timer, 16 for the second. A running timer takes the new count when
		// it is next loaded.
		chip.t_count[0] = (256 - v) * 4;
		break;
	case 0x03:
		chip.t_count[1] = (256 - v) * 16;
		break;
	case 0x04:
		if (bank == 0)
			WriteTimerControl(chip, v);
		break;
	case 0x08:
		chip.mode = v;
		break;
	default:
		break;
	}
}

} // namespace

// ---- the engine ----

template <class Traits>
OplChip<Traits>* OplEngine<Traits>::CreateChip(int type, int clock, int rate)
{
	using T = OplTablesOf<Traits>;
	// The first reference builds the tables; a failed allocation gives its reference back so the
	// count matches the live chips.
	if (T::refs++ == 0)
		BuildTables<Traits>();
	Chip* chip = new (std::nothrow) Chip();
	if (!chip) {
		--T::refs;
		return nullptr;
	}
	chip->type = uint8_t(type);
	chip->clock = clock;
	chip->rate = rate;
	// freqbase is the number of chip samples per output sample: 50000 Hz against an output of
	// 25000 Hz gives 2. A rate of 0 gives 0, which stops all the steps derived from it.
	double chip_rate = double(clock) / double(Traits::kClockDivisor);
	chip->freqbase = rate ? chip_rate / double(rate) : 0.0;
	chip->timer_base = double(Traits::kClockDivisor) / double(clock);
	// Increments are in 16.16 sine steps for block 7; lower blocks shift them right. At freqbase
	// 1, F-number 512 in block 4 gives 2097152 >> 3, or 4 steps, and 8 with mul 2: a period of 128
	// samples.
	for (int i = 0; i < 1024; ++i)
		chip->fn_tab[i] = Truncate32(double(i) * chip->freqbase * 4096.0);
	chip->lfo_am_inc = Truncate32(chip->freqbase * 262144.0);
	chip->lfo_pm_inc = Truncate32(chip->freqbase * 16384.0);
	chip->noise_f = Truncate32(chip->freqbase * 65536.0);
	chip->eg_timer_add = Truncate32(chip->freqbase * 65536.0);
	chip->eg_timer_overflow = 1u << 16;
	for (int c = 0; c < Traits::kChannels; ++c) {
		chip->ch[c].op[0].connect = kOplTargetPm;
		chip->ch[c].op[1].connect = uint8_t(c);
		for (uint32_t& s : chip->selector[c])
			s = 0xFFFFFFFFu;
	}
	return chip;
}

template <class Traits>
void OplEngine<Traits>::ResetChip(Chip& chip)
{
	chip.eg_timer = 0;
	chip.eg_cnt = 0;
	chip.noise_rng = 1;
	chip.mode = 0;
	StatusReset(chip, Traits::kOpl3 ? 0x60 : 0x7F);
	// Register 01h comes first and turns the OPL2's waveform select off; 04h comes last and stops
	// both timers.
	for (uint32_t r = 1; r <= 4; ++r)
		WriteReg(chip, r, 0);
	// The clearing goes through WriteReg so that cached rates, levels and routing follow the
	// registers. Both loops end above 0, so the unsigned counter can't wrap.
	for (uint32_t r = 0xFF; r >= 0x20; --r)
		WriteReg(chip, r, 0);
	if constexpr (Traits::kOpl3)
		for (uint32_t r = 0x1FF; r >= 0x120; --r)
			WriteReg(chip, r, 0);
	for (OplChannel& ch : chip.ch)
		for (OplOperator& op : ch.op) {
			// The writes alone aren't enough: the OPL2 ignored E0h-F5h with waveform select off,
			// and a key-off only starts a release. This silences the operators at once.
			op.wave = 0;
			op.state = kEnvOff;
			op.volume = kMaxAttenuation;
		}
}

template <class Traits>
int OplEngine<Traits>::InitChips(int count, int clock, int rate)
{
	using T = OplTablesOf<Traits>;
	if (T::num_chips || count < 1 || count > 2)
		return -1;
	for (int i = 0; i < count; ++i) {
		Chip* chip = CreateChip(1, clock, rate);
		// The chips made so far are already in T::chips, so DestroyAll can free them and drop
		// their references.
		if (!chip) {
			T::num_chips = i;
			DestroyAll();
			return -1;
		}
		ResetChip(*chip);
		T::chips[i] = chip;
	}
	T::num_chips = count;
	return 0;
}

template <class Traits>
void OplEngine<Traits>::DestroyAll()
{
	using T = OplTablesOf<Traits>;
	for (Chip*& chip : T::chips) {
		if (!chip)
			continue;
		delete chip;
		chip = nullptr;
		// When the count returns to 0 the next CreateChip builds the tables again.
		if (T::refs > 0)
			--T::refs;
	}
	T::num_chips = 0;
}

template <class Traits>
OplChip<Traits>* OplEngine<Traits>::ChipAt(int number)
{
	using T = OplTablesOf<Traits>;
	return number >= 0 && number < 2 ? T::chips[number] : nullptr;
}

template <class Traits>
void OplEngine<Traits>::WriteReg(Chip& chip, uint32_t reg, uint8_t v)
{
	uint32_t bank = Traits::kOpl3 ? (reg >> 8) & 1 : 0;
	uint8_t r = uint8_t(reg);
	switch (r & 0xE0) {
	case 0x00:
		WriteControl(chip, bank, r, v);
		break;
	case 0x20:
	case 0x40:
	case 0x60:
	case 0x80:
	case 0xE0:
		WriteOperator(chip, bank, r, v);
		break;
	case 0xA0:
		// BDh has to be tested first: its low digit is above 8, so the channel check below would
		// drop it.
		if (r == 0xBD) {
			if (bank == 0)
				WriteRhythm(chip, v);
			break;
		}
		if ((r & 0x0F) > 8)
			break;
		// Bank 1 adds 9, so register 1B3h addresses channel 12.
		WriteFrequency(chip, int(r & 0x0F) + 9 * int(bank), r, v);
		break;
	case 0xC0:
		if ((r & 0x0F) > 8)
			break;
		WriteConnection(chip, int(r & 0x0F) + 9 * int(bank), v);
		break;
	}
}

template <class Traits>
uint8_t OplEngine<Traits>::ReadStatus(Chip& chip)
{
	for (int n = 0; n < 2; ++n) {
		if (!chip.running[n])
			continue;
		// A program that polls the status sees a timer run out by reading alone. With a countdown
		// of 80, the first 80 reads count down and the 81st sets the flag and reloads. TimerOver
		// sets the same flags independently.
		if (chip.countdown[n]) {
			chip.countdown[n]--;
		} else {
			chip.countdown[n] = chip.t_count[n] * 20;
			StatusSet(chip, n ? 0x20 : 0x40);
		}
	}
	// The OPL3 masks flags when they are set, so its status can be returned whole; the OPL2 hides
	// its masked ones here.
	if constexpr (Traits::kOpl3)
		return chip.status;
	else
		return chip.status & (chip.status_mask | 0x80);
}

template <class Traits>
int OplEngine<Traits>::TimerOver(Chip& chip, int timer)
{
	if (timer == 1) {
		StatusSet(chip, 0x20);
	} else {
		StatusSet(chip, 0x40);
		if constexpr (!Traits::kOpl3) {
			if (chip.mode & 0x80) { // CSM: a key-on and key-off of every channel
				// The handler is called while the operators are still unchanged, as for a register
				// write.
				if (chip.update_fn)
					chip.update_fn(chip.update_param, 0);
				for (OplChannel& ch : chip.ch) {
					// Operators without another key source restart at phase 0 and drop straight
					// into release. Those already held keep their other bit and notice nothing.
					KeyChannel(ch, true, 4);
					KeyChannel(ch, false, 4);
				}
			}
		}
	}
	return chip.status >> 7;
}

template <class Traits>
void OplEngine<Traits>::Generate(Chip& chip, int16_t* buffer, int count)
{
	Work w{};
	OplChannel* ch = chip.ch;
	for (int i = 0; i < count; ++i) {
		// The LFO comes first because both the operators and AdvancePhases use its values for this
		// sample.
		AdvanceLfo(chip, w);
		for (int s = 0; s < 18; ++s)
			w.slot[s] = 0;
		// The noise bit is taken once, so the hi-hat and the snare see the same one within a
		// sample.
		const uint32_t noise = chip.noise_rng & 1;
		if constexpr (Traits::kOpl3) {
			for (int base = 0; base <= 9; base += 9) {
				// Each channel is followed at once by its partner three above, which for a
				// four-operator pair picks up the first half's kOplTargetPm2.
				for (int c = base; c < base + 3; ++c) {
					CalcChannel<Traits>(ch[c], w);
					if (ch[c].four_op)
						CalcSecondHalf<Traits>(ch[c + 3], w);
					else
						CalcChannel<Traits>(ch[c + 3], w);
				}
				if (base == 0 && (chip.rhythm & 0x20))
					CalcRhythm<Traits>(ch, noise, w);
				else
					for (int c = base + 6; c < base + 9; ++c)
						CalcChannel<Traits>(ch[c], w);
			}
			int32_t left = 0, right = 0;
			for (int c = 0; c < 18; ++c) {
				const uint32_t* s = chip.selector[c];
				uint32_t acc = uint32_t(w.slot[c]);
				// Selectors 0 and 2 add to the left and 1 and 3 to the right, so a channel with
				// two open on one side counts twice there.
				left += int32_t(acc & s[0]) + int32_t(acc & s[2]);
				right += int32_t(acc & s[1]) + int32_t(acc & s[3]);
			}
			buffer[2 * i] = Clip(left);
			buffer[2 * i + 1] = Clip(right);
		} else {
			for (int c = 0; c < 6; ++c)
				CalcChannel<Traits>(ch[c], w);
			if (chip.rhythm & 0x20)
				CalcRhythm<Traits>(ch, noise, w);
			else
				for (int c = 6; c < 9; ++c)
					CalcChannel<Traits>(ch[c], w);
			int32_t out = 0;
			for (int c = 0; c < 9; ++c)
				out += w.slot[c];
			buffer[i] = Clip(out);
		}
		// The chip state moves on only after the output is taken, so a note just keyed on gives
		// its first sample at phase 0.
		AdvanceEnvelopes(chip);
		AdvancePhases(chip, w);
		AdvanceNoise(chip);
	}
}

template <class Traits>
int OplEngine<Traits>::TimerOverAt(int chip, int timer)
{
	Chip* c = ChipAt(chip);
	// An absent chip reports no interrupt; bit 0 alone picks the timer.
	return c ? TimerOver(*c, timer & 1) : 0;
}

template <class Traits>
void OplEngine<Traits>::GenerateAt(int chip, int16_t* buffer, int count)
{
	if (Chip* c = ChipAt(chip))
		Generate(*c, buffer, count);
}

template <class Traits>
void OplEngine<Traits>::SetTimerHandler(int chip, OPL_TimerFn handler, int parameter)
{
	// Without a chip the handler is dropped, not kept for later, so handlers have to be set after
	// InitChips.
	if (Chip* c = ChipAt(chip)) {
		c->timer_fn = handler;
		c->timer_param = parameter;
	}
}

template <class Traits>
void OplEngine<Traits>::SetIrqHandler(int chip, OPL_IrqFn handler, int parameter)
{
	if (Chip* c = ChipAt(chip)) {
		c->irq_fn = handler;
		c->irq_param = parameter;
	}
}

template <class Traits>
void OplEngine<Traits>::SetUpdateHandler(int chip, OPL_UpdateFn handler, int parameter)
{
	if (Chip* c = ChipAt(chip)) {
		c->update_fn = handler;
		c->update_param = parameter;
	}
}

template <class Traits>
const int32_t* OplEngine<Traits>::ExpTable()
{
	return OplTablesOf<Traits>::exp_tab;
}

template <class Traits>
const uint32_t* OplEngine<Traits>::SineTable()
{
	return OplTablesOf<Traits>::sin_tab;
}

template <class Traits>
int OplEngine<Traits>::TableReferences()
{
	return OplTablesOf<Traits>::refs;
}

// The member bodies live in this source file, so these two lines produce the code other files link
// to; a further Traits type needs its own.
template struct OplEngine<Opl2Traits>;
template struct OplEngine<Opl3Traits>;
