// The directory cache of a host-directory drive: each host directory is read once, every
// host name gets a unique upper-case 8.3 short name that is the same in every run (names
// are taken in byte order), DOS paths turn back into host paths built from the real long
// names, and searches run over private copies of the cached lists. It also keeps the
// drive's volume label.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

class HostRoot;

struct DirCacheEntry {
	std::string long_name;
	std::string short_name;
	bool is_directory = false;
	bool listed = false; // children read from the host
	uint32_t tilde_number = 0;
	// Sorted ascending by short name (byte order).
	std::vector<std::unique_ptr<DirCacheEntry>> children;
	std::unordered_set<std::string> used_short_names;
	// The last tilde number given per stem, so one stem numbers on across extensions.
	std::unordered_map<std::string, uint32_t> tilde_counters;

	// The child with that short name, or null.
	DirCacheEntry* FindShort(const std::string& short_name) const;
	DirCacheEntry* FindLong(const std::string& long_name) const;
	// Adds a host name with its new short name; returns the child. Without `keep_sorted`
	// the caller sorts once after adding many (SortChildren).
	DirCacheEntry* Add(const std::string& host_name, bool directory, bool keep_sorted = true);
	void SortChildren();
	void Clear();
};

// One result of a search record.
struct DirCacheFound {
	std::string short_name;
	std::string host_path; // relative to the base
	bool is_directory = false;
};

class DirCache {
public:
	static constexpr uint32_t FindRecordCount = 2048;

	// A cache without a host root (image drives) stays empty and never reads the host.
	explicit DirCache(const HostRoot* root = nullptr);

	// Expands a DOS path below the root ("DIR\FILE.TXT") to the host path relative to the
	// base. Components the cache does not know pass unchanged. False when a component could
	// not be a host name.
	bool HostPathOf(const std::string& dos_path, std::string& host_path);
	// Starts a search of a DOS directory; false when it does not exist on the host.
	bool BeginFind(const std::string& dos_directory, uint16_t& record);
	// The next name of a search record; false (and the record freed) when exhausted.
	bool NextFind(uint16_t record, DirCacheFound& found);

	// After host changes made through the drive (DOS paths).
	void AddName(const std::string& dos_path);
	void RemoveName(const std::string& dos_path);
	void ForgetDirectory(const std::string& dos_directory);
	void ForgetParent(const std::string& dos_path);
	void Flush();

	// The label: upper case 8.3 form of `name`; once `may_change` was false it stays.
	void AssignLabel(const std::string& name, bool may_change);
	const std::string& Label() const { return label; }
	static std::string MakeLabel(const std::string& name);

	// The short name a host name gets among `directory`'s children (and its tilde number).
	static std::string MakeShortName(DirCacheEntry& directory, const std::string& host_name, uint32_t& tilde);

private:
	// The cached directory a DOS directory path reaches, listed; null when some part is not
	// a cached directory. `host_path` gets the expanded path either way.
	DirCacheEntry* ResolveDirectory(const std::string& dos_directory, std::string& host_path, bool& valid, bool list);
	bool List(DirCacheEntry& directory, const std::string& host_path);
	// A host name, not cached yet, that equals `component` ignoring case.
	DirCacheEntry* RereadForCase(DirCacheEntry& directory, const std::string& host_path, const std::string& component);

	struct FindRecord {
		std::vector<DirCacheFound> names;
		size_t position = 0;
	};

	const HostRoot* root;
	DirCacheEntry root_entry;
	std::array<std::unique_ptr<FindRecord>, FindRecordCount> records;
	uint32_t next_record = 0;
	std::string label;
	bool label_may_change = true;
};
