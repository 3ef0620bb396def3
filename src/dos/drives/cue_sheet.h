// CUE sheets: the text that names the data files of a CD image and lays out their tracks
// (TRACK, INDEX, FILE, PREGAP, CATALOG). The parser builds the track table; the data files
// come from an opener, which for a sheet on the host resolves names only beneath the sheet's
// own directory.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dos/drives/cd_image.h"

class HostRoot;

// Why a sheet was refused: the line (1 for the first) and the name or word at fault.
struct CueRefusal {
	int line = 0;
	std::string word;
	std::string reason;
};

// CueOpener (cd_image.h): the data file named on a FILE line, or null when it cannot be
// opened.

// "mm:ss:ff" with seconds below 60 and frames below 75, digits only: the frame count.
bool CUE_ReadFrames(const std::string& word, int64_t& frames);
// The track table of the sheet, ending with its lead-out; false with `refusal` filled.
bool CUE_ParseSheet(const std::string& text, const CueOpener& open, std::vector<CdTrack>& tracks,
                    std::string& catalog, CueRefusal& refusal);
// Appends `track` to the table as the sheet's layout rules say (working out the previous
// track's length); false when the track does not follow on.
bool CUE_AppendTrack(std::vector<CdTrack>& tracks, CdTrack track, int64_t& shift, int64_t index0,
                     int64_t& total_pregap, int64_t current_pregap);
// Opens a FILE name beneath the sheet's directory: an absolute, drive-letter or ".." name is
// looked up by its last component; when the exact name is missing, a single match that
// differs only in case is taken. Symlinks that lead out are refused.
std::shared_ptr<CdTrackFile> CUE_OpenDataFile(const HostRoot& directory, const std::string& name);
