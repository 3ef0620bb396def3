// Recording stand-ins for the video BIOS text services, linked into the DOS tests: each
// call is appended to a journal that tests read. INT10_PlaceCursor also stores the cursor
// in the BIOS data area, as the real one does, so callers that read the cursor back work.
#pragma once

#include <cstdint>
#include <vector>

enum Int10StubKind : uint8_t { INT10_StubTeletype, INT10_StubPlaceCursor, INT10_StubScroll, INT10_StubWriteCharN };

struct Int10StubCall {
	Int10StubKind kind;
	uint8_t character; // teletype, write-N
	uint8_t attribute;
	bool use_attribute;
	uint8_t row, column, page; // cursor; top/left for scroll
	uint8_t bottom, right;
	int8_t lines;
	uint16_t count;
};

std::vector<Int10StubCall>& INT10_StubJournal();
