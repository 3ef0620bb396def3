/*
 * Turns the recompiler's running counters into a printed report for one benchmark workload. Now
 * copies the global counters into a DynFigures, and subtracting an earlier copy from a later one
 * leaves what the run in between added. DynFigures_Print then scales that difference by seconds
 * and by executed guest instructions. The first snapshot has to come before the run, and taking it
 * also turns translation timing on.
 */
#include "dyn_figures.h"

#include <algorithm>
#include <cstdio>
#include <utility>
#include <vector>

#include "cpu/recompiler/dyn_cache.h"
#include "cpu/recompiler/dyn_code_page.h"
#include "cpu/recompiler/dyn_run.h"
#include "cpu/recompiler/dyn_translate.h"
#include "cpu/recompiler/x64_encode.h"

namespace {

// A run with no measured time reports 0 instead of dividing by zero.
double PerSecond(uint64_t n, double seconds) {
	return seconds > 0 ? double(n) / seconds : 0;
}

// The opcodes handed over most often, at most `count`, as "8B 1234, 0FA2 10".
void PrintHandOvers(const std::array<uint64_t, 512>& counts, size_t count) {
	std::vector<std::pair<uint64_t, size_t>> rows;
	for (size_t i = 0; i < counts.size(); i++) {
		if (counts[i] != 0) rows.push_back({counts[i], i});
	}
	// Highest count first. Equal counts fall back to the lower opcode index, so the same figures
	// print in the same order each time.
	std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) {
		return a.first != b.first ? a.first > b.first : a.second < b.second;
	});
	std::printf("    most handed over:");
	if (rows.empty()) std::printf(" none");
	for (size_t i = 0; i < rows.size() && i < count; i++) {
		const size_t op = rows[i].second;
		// Indexes 0 to 255 are one-byte opcodes and 256 to 511 are the 0F ones: index 418 gives
		// 418 - 256 = 162, printed as 0FA2.
		if (op < 256) {
			std::printf(" %02zX %llu", op, static_cast<unsigned long long>(rows[i].first));
		} else {
			std::printf(" 0F%02zX %llu", op - 256, static_cast<unsigned long long>(rows[i].first));
		}
	}
	std::printf("\n");
}

} // namespace

DynFigures DynFigures::Now() {
	DynCore_RunCounters.timeTranslation = true;
	DynFigures f;
	const DynRunCounters& run = DynCore_RunCounters;
	f.blocks = run.blocks;
	f.instructions = run.instructions;
	f.hostBytes = dyn_cache.hostBytes;
	f.translateNanos = run.translateNanos;
	for (size_t i = 0; i < f.returns.size(); i++) f.returns[i] = run.returns[i];
	f.links = run.links;
	f.linksRefused = run.linksRefused;
	f.linksAcrossPages = run.linksAcrossPages;
	f.wraps = dyn_cache.wraps;
	f.flushes = dyn_cache.flushes;
	f.pagesAttached = DynCore_CodePageCounters.attached;
	f.pagesGivenBack = DynCore_CodePageCounters.givenBack;
	f.blocksDropped = DynCore_CodePageCounters.blocksDropped;
	f.tlbFlushes = DynCore_CodePageCounters.tlbFlushes;
	f.callsRel32 = x64::call_counters.rel32;
	f.callsR11 = x64::call_counters.r11;
	f.handOvers = DynCore_HandOverCounts;
	return f;
}

DynFigures DynFigures::operator-(const DynFigures& b) const {
	// The counters are unsigned, so the left side must be the later snapshot; the other way round
	// a difference of -1 would show as 2^64 - 1.
	DynFigures d = *this;
	d.blocks -= b.blocks;
	d.instructions -= b.instructions;
	d.hostBytes -= b.hostBytes;
	d.translateNanos -= b.translateNanos;
	for (size_t i = 0; i < d.returns.size(); i++) d.returns[i] -= b.returns[i];
	d.links -= b.links;
	d.linksRefused -= b.linksRefused;
	d.linksAcrossPages -= b.linksAcrossPages;
	d.wraps -= b.wraps;
	d.flushes -= b.flushes;
	d.pagesAttached -= b.pagesAttached;
	d.pagesGivenBack -= b.pagesGivenBack;
	d.blocksDropped -= b.blocksDropped;
	d.tlbFlushes -= b.tlbFlushes;
	d.callsRel32 -= b.callsRel32;
	d.callsR11 -= b.callsR11;
	for (size_t i = 0; i < d.handOvers.size(); i++) d.handOvers[i] -= b.handOvers[i];
	return d;
}

void DynFigures_Print(const DynFigures& f, uint64_t guest_instructions, double seconds) {
	// Based on guest instructions executed, not on the translated ones in f.instructions:
	// 2,000,000 executed give 0.5, so 500 returns print as 250.0.
	const double per_million = guest_instructions > 0 ? 1e6 / double(guest_instructions) : 0;
	// Host bytes are divided by instructions translated, however often the code ran. The time
	// share turns nanoseconds into seconds first: 50,000,000 ns in a 2 s run is 2.5%.
	std::printf("    translated: %.0f blocks/s, %.0f host KB/s, %.1f host bytes per guest instruction,"
	            " %.1f%% of the time\n",
	            PerSecond(f.blocks, seconds), PerSecond(f.hostBytes, seconds) / 1024.0,
	            f.instructions > 0 ? double(f.hostBytes) / double(f.instructions) : 0.0,
	            seconds > 0 ? 100.0 * double(f.translateNanos) * 1e-9 / seconds : 0.0);
	std::printf("    returns per M instructions by status:");
	for (size_t i = 0; i < f.returns.size(); i++) {
		std::printf(" %zu:%.1f", i, double(f.returns[i]) * per_million);
	}
	// Records in use comes from the live cache at the moment of printing, not from f, so print
	// before anything resets or refills the cache.
	std::printf("\n    links made %llu (refused %llu, across pages with paging %llu), buffer wraps %llu,"
	            " records in use %u, record flushes %llu\n",
	            static_cast<unsigned long long>(f.links), static_cast<unsigned long long>(f.linksRefused),
	            static_cast<unsigned long long>(f.linksAcrossPages),
	            static_cast<unsigned long long>(f.wraps), DYN_CACHE_RECORDS - dyn_cache.freeCount,
	            static_cast<unsigned long long>(f.flushes));
	std::printf("    code pages attached %llu, given back %llu, blocks dropped by writes %llu,"
	            " TLB flushes from give-backs %llu\n",
	            static_cast<unsigned long long>(f.pagesAttached),
	            static_cast<unsigned long long>(f.pagesGivenBack),
	            static_cast<unsigned long long>(f.blocksDropped),
	            static_cast<unsigned long long>(f.tlbFlushes));
	std::printf("    calls emitted: rel32 %llu, through R11 %llu\n",
	            static_cast<unsigned long long>(f.callsRel32), static_cast<unsigned long long>(f.callsR11));
	PrintHandOvers(f.handOvers, 8);
}
