/*
 * Keeps one directory stream per listing object. Opening only checks that the path exists; the
 * first read opens the stream, and the end, a rewind or closing releases it.
 */
#include "frame/hostdir.h"

#include <dirent.h>
#include <sys/stat.h>

struct HostDir {
	std::string path;
	DIR* stream = nullptr; // opened by the first read after Open or Rewind
	bool first = true;
	std::string name;
};

namespace {

void EndSearch(HostDir* dir)
{
	if (dir->stream)
		closedir(dir->stream);
	dir->stream = nullptr;
}

} // namespace

HostDir* HostDir_Open(const std::string& path)
{
	struct stat info;
	if (path.empty() || stat(path.c_str(), &info) != 0)
		return nullptr;
	HostDir* dir = new HostDir;
	dir->path = path;
	return dir;
}

const std::string* HostDir_Read(HostDir* dir)
{
	if (dir->first) {
		dir->first = false;
		dir->stream = opendir(dir->path.c_str());
	}
	// Null after a failed opendir and after the end alike, so further reads return null until a
	// rewind.
	if (!dir->stream)
		return nullptr;
	const dirent* entry = readdir(dir->stream);
	if (!entry) {
		EndSearch(dir);
		return nullptr;
	}
	dir->name = entry->d_name;
	return &dir->name;
}

void HostDir_Rewind(HostDir* dir)
{
	EndSearch(dir);
	dir->first = true;
}

void HostDir_Close(HostDir* dir)
{
	if (!dir)
		return;
	EndSearch(dir);
	delete dir;
}
