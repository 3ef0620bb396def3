// The block translator: opens a block in the code cache, writes its prologue (the running
// record, the slice check), then decodes instruction after instruction through two dispatch
// tables until an instruction ends the block, the budget is spent or the room runs short.
// Every table entry starts as the hand-over: the block ends there with status 4 and the
// normal core executes the instruction.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "cpu/recompiler/x64_encode.h"

struct CacheBlock;
class CodePageHandler;

// A translator of one opcode (the byte just fetched; prefixes and sizes are in the decode
// state). It emits the instruction's host code and returns true when it closed the block.
using DynCore_Translator = bool (*)(x64::X64Code& c, uint8_t opcode);

// The one-byte opcodes and the second bytes after 0Fh.
extern std::array<DynCore_Translator, 256> DynCore_OneByteTable;
extern std::array<DynCore_Translator, 256> DynCore_TwoByteTable;
// Groups 4 (FE) and 5 (FF) by the ModRM reg field: the row of FE and FF fetches the ModRM
// byte (into the decode state) and calls the entry of its reg field with the opcode.
extern std::array<DynCore_Translator, 8> DynCore_Group4Table;
extern std::array<DynCore_Translator, 8> DynCore_Group5Table;

// Instructions handed over at translation, by opcode: 0-255 one-byte, 256-511 after 0Fh. Shows
// which instructions are not translated yet (benchmarks and tests print it).
extern std::array<uint64_t, 512> DynCore_HandOverCounts;

// Instructions a block may start (33 when an STI, MOV SS or POP SS is the 32nd).
constexpr int32_t DYN_BLOCK_BUDGET = 32;
// The fifth prefix byte of one instruction hands it over, so none is longer than 16 bytes.
constexpr uint32_t DYN_MAX_PREFIXES = 4;

// Worst cases for the room check before each instruction (the exits' own sizes are in
// cpu/recompiler/dyn_exit.h): the longest translation of one instruction, out-of-line exits
// not counted, and the out-of-line exits one instruction may record. A test runs
// translators of exactly these sizes.
constexpr std::size_t DYN_TRANSLATION_MAX = 1024;
constexpr uint32_t DYN_TRANSLATION_EXITS = 8;

// Translates the block that starts at the linear address (in code_page, the code page of
// its first byte) with the given instruction budget; the block is closed, hashed into its
// code page, and carries the current mode key.
CacheBlock* DynCore_TranslateBlock(CodePageHandler* code_page, uint32_t linear, int32_t budget);

// The hand-over: the instruction that starts at the decode state's instruction start runs
// on the normal core (status 4). Closes the block; returns true.
bool dyn_hand_over(x64::X64Code& c, uint8_t opcode);

// Bytes the room check keeps free before an instruction: its longest translation with the
// worst case of the exits it may record, the worst case of every pending out-of-line exit
// and the final exit.
std::size_t dyn_room_reserve();
