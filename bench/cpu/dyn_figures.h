// The recompiler's own figures for a benchmark run: translation, run-loop returns, links,
// the cache and the code pages, taken as the difference of two snapshots of its counters.
#pragma once

#include <array>
#include <cstdint>

struct DynFigures {
	uint64_t blocks = 0;          // blocks translated
	uint64_t instructions = 0;    // guest instructions translated
	uint64_t hostBytes = 0;       // host code bytes written
	uint64_t translateNanos = 0;  // time spent translating
	std::array<uint64_t, 9> returns{}; // run-loop returns by status (8: unknown)
	uint64_t links = 0;
	uint64_t linksRefused = 0;
	uint64_t linksAcrossPages = 0;
	uint64_t wraps = 0;
	uint64_t flushes = 0;
	uint64_t pagesAttached = 0;
	uint64_t pagesGivenBack = 0;
	uint64_t blocksDropped = 0;
	uint64_t tlbFlushes = 0;
	uint64_t callsRel32 = 0;
	uint64_t callsR11 = 0;
	std::array<uint64_t, 512> handOvers{};

	// The counters now; translation is timed from the first call on.
	static DynFigures Now();
	DynFigures operator-(const DynFigures& before) const;
};

// Prints the figures of `runs` runs that executed `guest_instructions` in `seconds` in all,
// indented under the workload's row.
void DynFigures_Print(const DynFigures& f, uint64_t guest_instructions, double seconds);
