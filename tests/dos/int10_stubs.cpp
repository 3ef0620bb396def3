// Recording stand-ins for the video BIOS text services (see int10_stubs.h).
#include "dos/int10_stubs.h"

#include "video/int10.h"
#include "platform/memory.h"

std::vector<Int10StubCall>& INT10_StubJournal()
{
	static std::vector<Int10StubCall> journal;
	return journal;
}

namespace {

// A long run keeps only recent calls.
void Record(const Int10StubCall& call)
{
	std::vector<Int10StubCall>& journal = INT10_StubJournal();
	// The journal is emptied at once when full, so indexes and references taken earlier no longer
	// hold.
	if (journal.size() >= 65536) journal.clear();
	journal.push_back(call);
}

} // namespace

void INT10_TeletypeAttr(uint8_t character, uint8_t attribute, bool use_attribute)
{
	Int10StubCall call{};
	call.kind = INT10_StubTeletype;
	call.character = character;
	call.attribute = attribute;
	call.use_attribute = use_attribute;
	Record(call);
}

void INT10_Teletype(uint8_t character, uint8_t attribute) { INT10_TeletypeAttr(character, attribute, false); }

void INT10_PlaceCursor(uint8_t row, uint8_t column, uint8_t page)
{
	Int10StubCall call{};
	call.kind = INT10_StubPlaceCursor;
	call.row = row;
	call.column = column;
	call.page = page;
	Record(call);
	// The call is journaled even when nothing is stored. Pages 0 to 7 have a column and row byte
	// each, so page 7 uses 0x45E and 0x45F; a higher page would write past them.
	if (page > 7 || MEM_PageCount() == 0) return;
	MEM_WriteByte(0x450 + 2u * page, column);
	MEM_WriteByte(0x451 + 2u * page, row);
}

void INT10_ScrollArea(uint8_t top, uint8_t left, uint8_t bottom, uint8_t right, int8_t lines, uint8_t attribute,
                      uint8_t page)
{
	Int10StubCall call{};
	call.kind = INT10_StubScroll;
	call.row = top;
	call.column = left;
	call.bottom = bottom;
	call.right = right;
	call.lines = lines;
	call.attribute = attribute;
	call.page = page;
	Record(call);
}

void INT10_WriteCharN(uint8_t character, uint8_t attribute, uint8_t page, uint16_t count, bool use_attribute)
{
	Int10StubCall call{};
	call.kind = INT10_StubWriteCharN;
	call.character = character;
	call.attribute = attribute;
	call.page = page;
	call.count = count;
	call.use_attribute = use_attribute;
	Record(call);
}
