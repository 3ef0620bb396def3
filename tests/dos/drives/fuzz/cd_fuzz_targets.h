// Fuzz targets of the CD-ROM code that reads outside input: the CUE sheet parser, the ISO 9660
// directory record parser and the extension's directory-entry search (AX=150Fh) over a disc
// of arbitrary sectors. Each takes one input and must neither crash nor read out of bounds;
// the fixed-seed corpus runs in cd_fuzz_test.cpp and the libFuzzer mains call them.
#pragma once

#include <cstddef>
#include <cstdint>

void FUZZ_CueSheet(const uint8_t* data, size_t size);
// Sheets the parser accepted so far (a corpus that reaches nothing is no corpus).
extern unsigned FUZZ_CueAccepted;
void FUZZ_DirRecord(const uint8_t* data, size_t size);
// Needs guest memory and the kernel (the caller sets them up) with the extension started.
void FUZZ_FindDirEntry(const uint8_t* data, size_t size);
