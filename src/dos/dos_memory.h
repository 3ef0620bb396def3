// Conventional memory as DOS manages it: the chain of memory control blocks, the three
// allocation strategies, resizing, freeing and merging, and the upper memory chain at 9FFFh
// that can be linked to it. Every walk stops with error 7 on a block whose type byte is not
// M or Z or whose successor does not lie above it, so a corrupted chain cannot hang the host.
#pragma once

#include <cstdint>

// Strategy bits: fit in bits 0-5, upper memory only (40h), upper memory first (80h).
enum DOS_AllocFit : uint16_t { DOS_FirstFit = 0, DOS_BestFit = 1, DOS_LastFit = 2 };
constexpr uint16_t DOS_StrategyUmbOnly = 0x40;
constexpr uint16_t DOS_StrategyUmbFirst = 0x80;
constexpr uint16_t DOS_UmbChainSegment = 0x9FFF;

void DOS_InitMemory();
void DOS_ShutdownMemory();
bool DOS_AllocateBlock(uint16_t& segment, uint16_t& size);
bool DOS_ResizeBlock(uint16_t segment, uint16_t& size);
bool DOS_FreeBlock(uint16_t segment);
void DOS_FreeProcessBlocks(uint16_t psp);
bool DOS_MergeFreeBlocks();
uint16_t DOS_GetAllocStrategy();
bool DOS_SetAllocStrategy(uint16_t strategy);
void DOS_CreateUmbChain(const char* umb_setting, bool ems_enabled);
// 0 unlinks, 1 links the upper chain; false with error 1 when there is no upper memory.
bool DOS_LinkUmbs(uint16_t state);
