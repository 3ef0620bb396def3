/*
 * Decides whether a mount path means a host drive, an image or a directory. A valid forced number
 * wins without a look at the path, then the kind of file decides, and a directory is traced
 * through the mount table to a drive. Drive names and mounted sources both go through realpath, so
 * a symbolic link to a node compares equal to the node itself.
 */
#include "dos/drives/cd_probe.h"

#include <SDL.h>
#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

class SdlHostList : public CdHostList {
public:
	int Count() const override
	{
		// SDL reports a failure as a negative count; that and a subsystem not started both become
		// 0, so a loop over the list does not run.
		if (SDL_WasInit(SDL_INIT_CDROM) == 0) return 0;
		const int count = SDL_CDNumDrives();
		return count > 0 ? count : 0;
	}
	std::string Name(int drive) const override
	{
		if (drive < 0 || drive >= Count()) return "";
		const char* name = SDL_CDName(drive);
		return name != nullptr ? name : "";
	}
};

// "\040" and the like back to their bytes.
std::string Unescape(const std::string& field)
{
	std::string text;
	for (size_t i = 0; i < field.size(); ++i) {
		// A first digit above 3 would not fit a byte, so such text stays as it is. "\040" gives 0
		// * 64 + 4 * 8 + 0 = 32, a blank.
		if (field[i] == '\\' && i + 3 < field.size() && field[i + 1] >= '0' && field[i + 1] <= '3' &&
		    field[i + 2] >= '0' && field[i + 2] <= '7' && field[i + 3] >= '0' && field[i + 3] <= '7') {
			text += char((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0'));
			i += 3;
		} else {
			text += field[i];
		}
	}
	return text;
}

std::string RealPath(const std::string& path)
{
	char resolved[PATH_MAX];
	return realpath(path.c_str(), resolved) != nullptr ? std::string(resolved) : std::string();
}

} // namespace

const CdHostList& CD_SdlHostList()
{
	static const SdlHostList list;
	return list;
}

std::vector<CdMountEntry> CD_ReadMountInfo(const std::string& mountinfo_path)
{
	// id parent major:minor root mount-point options [optional...] - type source super-options
	std::vector<CdMountEntry> entries;
	std::ifstream in(mountinfo_path);
	std::string line;
	while (std::getline(in, line)) {
		std::istringstream words(line);
		std::vector<std::string> fields;
		std::string word;
		while (words >> word) fields.push_back(word);
		// The number of optional fields varies, so the source is counted from the dash, searched
		// for behind the six fixed fields.
		size_t dash = 6;
		while (dash < fields.size() && fields[dash] != "-") ++dash;
		if (fields.size() < 5 || dash + 2 >= fields.size()) continue;
		entries.push_back({Unescape(fields[4]), Unescape(fields[dash + 2])});
	}
	return entries;
}

CdMountType CD_ProbeMountType(const std::string& path, int forced, std::string& device, const CdHostList& drives,
                              const std::string& mountinfo_path)
{
	device.clear();
	const int count = drives.Count();
	if (forced >= 0 && forced < count) {
		device = drives.Name(forced);
		return CD_MountHostDrive;
	}
	struct stat status;
	if (stat(path.c_str(), &status) != 0) return CD_MountDirectory;
	if (S_ISREG(status.st_mode) || S_ISBLK(status.st_mode)) return CD_MountImage;
	if (!S_ISDIR(status.st_mode) || count == 0) return CD_MountDirectory;
	const std::string directory = RealPath(path);
	for (const CdMountEntry& entry : CD_ReadMountInfo(mountinfo_path)) {
		// An empty result is a failed lookup; without this test two failures would compare equal.
		if (directory.empty() || RealPath(entry.mount_point) != directory) continue;
		const std::string source = RealPath(entry.source);
		for (int drive = 0; drive < count && !source.empty(); ++drive)
			if (RealPath(drives.Name(drive)) == source) {
				device = drives.Name(drive);
				return CD_MountHostDrive;
			}
	}
	return CD_MountDirectory;
}
