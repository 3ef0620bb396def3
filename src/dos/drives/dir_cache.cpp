/*
 * Keeps a tree of host directories in memory and translates between DOS short names and host
 * names. ResolveDirectory is the shared walk: it descends from the root entry by short name, joins
 * the real long names into a host path and, where the caller allows it, lists directories it has
 * not read yet. Lookups and searches may list; adding, removing and forgetting names work only on
 * what is already cached. Searches copy their results into numbered records, so later changes to
 * the tree do not disturb them. Lookups by short name are binary searches, which need the children
 * sorted.
 */
#include "dos/drives/dir_cache.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <strings.h>

#include "dos/drives/host_root.h"

namespace {

uint8_t UpperAscii(uint8_t c) { return (c >= 'a' && c <= 'z') ? uint8_t(c - 32) : c; }

// The bytes a DOS name can show (after upper-casing); the rest are mapped to "_".
bool Showable(uint8_t c)
{
	// Lower-case letters fail here, so the caller upper-cases first.
	if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.') return true;
	if (c == 0xA0 || c == 0xF6 || c == 0xFF) return true;
	// strchr also matches the terminating zero, hence the separate test for a zero byte.
	return c < 0x80 && std::strchr("!#$%&'()-@^_`{}~+", c) != nullptr && c != 0;
}

// "README." and "README" are one DOS name; "." and ".." keep their dots.
std::string DropTrailingDot(const std::string& name)
{
	if (name.empty() || name == "." || name == ".." || name.back() != '.') return name;
	return name.substr(0, name.size() - 1);
}

// Splits "A\B\C" into its directory part "A\B" and last part "C".
void SplitLast(const std::string& path, std::string& directory, std::string& last)
{
	// Without a backslash the directory part is empty, which means the root; a trailing backslash
	// leaves the last part empty.
	const size_t slash = path.rfind('\\');
	if (slash == std::string::npos) {
		directory.clear();
		last = path;
	} else {
		directory = path.substr(0, slash);
		last = path.substr(slash + 1);
	}
}

// Must order names exactly as SortChildren does, or the binary searches miss entries.
bool ShortLess(const std::unique_ptr<DirCacheEntry>& entry, const std::string& name) { return entry->short_name < name; }

} // namespace

DirCacheEntry* DirCacheEntry::FindShort(const std::string& name) const
{
	// The comparison is case-sensitive, so the name has to be upper case already.
	const std::string key = DropTrailingDot(name);
	auto it = std::lower_bound(children.begin(), children.end(), key, ShortLess);
	return (it != children.end() && (*it)->short_name == key) ? it->get() : nullptr;
}

DirCacheEntry* DirCacheEntry::FindLong(const std::string& name) const
{
	// A linear scan, because the children are ordered by short name and not by long name.
	for (const auto& child : children)
		if (child->long_name == name) return child.get();
	return nullptr;
}

DirCacheEntry* DirCacheEntry::Add(const std::string& host_name, bool directory, bool keep_sorted)
{
	auto child = std::make_unique<DirCacheEntry>();
	child->long_name = host_name;
	child->is_directory = directory;
	// MakeShortName only picks a free name; the insertion into the used set is what reserves it.
	child->short_name = DirCache::MakeShortName(*this, host_name, child->tilde_number);
	used_short_names.insert(child->short_name);
	if (!keep_sorted) {
		// Until SortChildren runs, FindShort cannot be relied on. The returned pointer survives
		// sorting, since only the owning pointers move.
		children.push_back(std::move(child));
		return children.back().get();
	}
	auto it = std::lower_bound(children.begin(), children.end(), child->short_name, ShortLess);
	return children.insert(it, std::move(child))->get();
}

void DirCacheEntry::SortChildren()
{
	std::sort(children.begin(), children.end(),
	          [](const std::unique_ptr<DirCacheEntry>& a, const std::unique_ptr<DirCacheEntry>& b) {
		          return a->short_name < b->short_name;
	          });
}

void DirCacheEntry::Clear()
{
	// Frees the whole subtree, so pointers to entries below become invalid. Resetting the counters
	// makes a new listing number from 1 again.
	children.clear();
	used_short_names.clear();
	tilde_counters.clear();
	listed = false;
}

// "Long File Name.text" loses its spaces and becomes "LONGFILENAME.TEXT"; the four-letter
// extension forces shortening, and the result is "LONGFI~1.TEX". The next such name gets "~2", and
// with "~10" only five stem letters stay.
std::string DirCache::MakeShortName(DirCacheEntry& directory, const std::string& host_name, uint32_t& tilde)
{
	tilde = 0;
	if (host_name == "." || host_name == "..") return host_name;
	std::string text;
	bool shorten = false;
	for (const char raw : host_name) {
		const uint8_t c = UpperAscii(uint8_t(raw));
		if (c == ' ') {
			shorten = true;
			continue;
		}
		if (!Showable(c)) shorten = true;
		text += Showable(c) ? char(c) : '_';
	}
	size_t dot = text.find('.');
	if (dot != std::string::npos && text.size() - dot - 1 > 3) {
		shorten = true;
		// Leading dots go when too much follows the first one: ".profile" becomes "PROFILE" and
		// then "PROFIL~1".
		if (dot == 0) text.erase(0, text.find_first_not_of('.') == std::string::npos ? text.size() : text.find_first_not_of('.'));
	}
	dot = text.find('.');
	if (text.empty() || dot == 0) { // nothing left before the extension
		text.insert(0, "_");
		shorten = true;
		dot = text.find('.');
	}
	const size_t stem_length = dot == std::string::npos ? text.size() : dot;
	// A name that already fits is used as it is unless taken. With "README.TXT" and "readme.txt"
	// side by side, the first in byte order keeps "README.TXT" and the second becomes
	// "README~1.TXT".
	if (!shorten && stem_length <= 8) {
		const std::string candidate = DropTrailingDot(text);
		if (directory.used_short_names.count(candidate) == 0) return candidate;
	}
	// The stem ends at the first dot but the extension starts at the last, so "a.tar.gz" gives
	// "A~1.GZ".
	const size_t last_dot = text.rfind('.');
	const std::string extension = last_dot == std::string::npos ? std::string() : text.substr(last_dot, 4);
	const std::string key = text.substr(0, std::min<size_t>(stem_length, 6));
	uint32_t number = directory.tilde_counters[key];
	std::string name;
	// Repeats because a host file may itself be called something like "LONGFI~1.TEX".
	do {
		++number;
		const std::string digits = std::to_string(number);
		const size_t d = digits.size();
		const size_t keep = stem_length + d + 1 > 8 ? (d < 7 ? 7 - d : 0) : stem_length;
		name = DropTrailingDot((text.substr(0, keep) + "~" + digits + extension).substr(0, 12));
	} while (directory.used_short_names.count(name) != 0);
	directory.tilde_counters[key] = number;
	tilde = number;
	return name;
}

DirCache::DirCache(const HostRoot* host_root) : root(host_root) {}

bool DirCache::List(DirCacheEntry& directory, const std::string& host_path)
{
	// Cleared before reading, so a failed read leaves the directory empty and unlisted, and the
	// next lookup tries again.
	directory.Clear();
	std::vector<HostListEntry> entries;
	if (root == nullptr || !root->List(host_path, entries)) return false;
	// Byte order first, so one directory always gives the same short names.
	std::sort(entries.begin(), entries.end(),
	          [](const HostListEntry& a, const HostListEntry& b) { return a.name < b.name; });
	directory.children.reserve(entries.size());
	// Short names depend only on the names made before, not on the children's order.
	for (const HostListEntry& entry : entries) directory.Add(entry.name, entry.is_directory, false);
	directory.SortChildren();
	directory.listed = true;
	return true;
}

// Once a component is not a cached directory, `current` stays null, but the loop goes on so that
// `host_path` still covers the whole path, with the remaining components as given. With `list`
// false an unread directory counts as unknown.
DirCacheEntry* DirCache::ResolveDirectory(const std::string& dos_directory, std::string& host_path, bool& valid,
                                          bool list)
{
	host_path.clear();
	valid = true;
	DirCacheEntry* current = &root_entry;
	if (!current->listed && (!list || !List(*current, host_path))) current = nullptr;
	size_t start = 0;
	while (start <= dos_directory.size()) {
		size_t slash = dos_directory.find('\\', start);
		if (slash == std::string::npos) slash = dos_directory.size();
		const std::string component = dos_directory.substr(start, slash - start);
		start = slash + 1;
		// Leading, doubled and trailing backslashes give empty components; an empty path is the
		// root.
		if (component.empty()) continue;
		DirCacheEntry* child = current ? current->FindShort(component) : nullptr;
		const std::string name = child ? child->long_name : component;
		if (!HOSTROOT_ValidComponent(name)) valid = false;
		// A name the listing left out as a loop is not followed when named as it stands.
		if (!child && valid && root != nullptr && root->LoopsBack(host_path, name)) valid = false;
		host_path = HOSTROOT_Join(host_path, name);
		if (child && child->is_directory) {
			current = child;
			if (!current->listed && (!list || !List(*current, host_path))) current = nullptr;
		} else {
			current = nullptr;
		}
	}
	return current;
}

DirCacheEntry* DirCache::RereadForCase(DirCacheEntry& directory, const std::string& host_path,
                                       const std::string& component)
{
	// Names only: the one candidate is checked (and confined) below.
	std::vector<HostListEntry> entries;
	if (root == nullptr || !root->List(host_path, entries, false)) return nullptr;
	// Sorted so that the same name wins each time when several differ only in case.
	std::sort(entries.begin(), entries.end(),
	          [](const HostListEntry& a, const HostListEntry& b) { return a.name < b.name; });
	for (const HostListEntry& entry : entries) {
		// Names already cached have a short name of their own and are passed over.
		if (strcasecmp(entry.name.c_str(), component.c_str()) != 0 || directory.FindLong(entry.name)) continue;
		struct stat status;
		if (!root->Stat(HOSTROOT_Join(host_path, entry.name), status) || root->LoopsBack(host_path, entry.name)) continue;
		return directory.Add(entry.name, S_ISDIR(status.st_mode));
	}
	return nullptr;
}

bool DirCache::HostPathOf(const std::string& dos_path, std::string& host_path)
{
	std::string directory, last;
	SplitLast(dos_path, directory, last);
	bool valid = true;
	DirCacheEntry* entry = ResolveDirectory(directory, host_path, valid, true);
	// The path names the directory itself, and `host_path` already holds it.
	if (last.empty()) return valid;
	DirCacheEntry* child = nullptr;
	if (entry) {
		child = entry->FindShort(last);
		if (child == nullptr) child = RereadForCase(*entry, host_path, last);
	}
	// An unknown name stays as given, so a file about to be created gets that name on the host.
	const std::string name = child ? child->long_name : last;
	const std::string directory_path = host_path;
	host_path = HOSTROOT_Join(host_path, name);
	if (!valid || !HOSTROOT_ValidComponent(name)) return false;
	return child != nullptr || root == nullptr || !root->LoopsBack(directory_path, name);
}

bool DirCache::BeginFind(const std::string& dos_directory, uint16_t& record)
{
	uint32_t number = next_record++;
	// When the numbers run out, the whole table is dropped at once, unfinished searches included,
	// and numbering restarts at 0.
	if (number >= FindRecordCount) {
		for (auto& slot : records) slot.reset();
		number = 0;
		next_record = 1;
	}
	records[number].reset();
	std::string host_path;
	bool valid = true;
	DirCacheEntry* entry = ResolveDirectory(dos_directory, host_path, valid, true);
	if (entry == nullptr || !valid) return false;
	auto copy = std::make_unique<FindRecord>();
	copy->names.reserve(entry->children.size());
	for (const auto& child : entry->children)
		copy->names.push_back({child->short_name, HOSTROOT_Join(host_path, child->long_name), child->is_directory});
	// Directories first; within each group the children's short-name order stays.
	std::stable_partition(copy->names.begin(), copy->names.end(),
	                      [](const DirCacheFound& found) { return found.is_directory; });
	records[number] = std::move(copy);
	record = uint16_t(number);
	return true;
}

bool DirCache::NextFind(uint16_t record, DirCacheFound& found)
{
	if (record >= FindRecordCount || !records[record]) return false;
	FindRecord& search = *records[record];
	if (search.position >= search.names.size()) {
		records[record].reset();
		return false;
	}
	found = search.names[search.position++];
	return true;
}

void DirCache::AddName(const std::string& dos_path)
{
	std::string directory, last, host_path;
	SplitLast(dos_path, directory, last);
	bool valid = true;
	DirCacheEntry* entry = ResolveDirectory(directory, host_path, valid, false);
	// An unlisted parent needs no update, as its next listing will pick the name up.
	if (entry == nullptr || !entry->listed || entry->FindShort(last) || entry->FindLong(last)) return;
	struct stat status;
	if (root == nullptr || !root->Stat(HOSTROOT_Join(host_path, last), status)) return;
	entry->Add(last, S_ISDIR(status.st_mode));
}

void DirCache::RemoveName(const std::string& dos_path)
{
	std::string directory, last, host_path;
	SplitLast(dos_path, directory, last);
	bool valid = true;
	DirCacheEntry* entry = ResolveDirectory(directory, host_path, valid, false);
	if (entry == nullptr) return;
	const std::string key = DropTrailingDot(last);
	auto it = std::lower_bound(entry->children.begin(), entry->children.end(), key, ShortLess);
	if (it == entry->children.end() || (*it)->short_name != key) return;
	// The short name becomes free again, but the tilde counter stays, so a new long name with that
	// stem gets a higher number.
	entry->used_short_names.erase(key);
	entry->children.erase(it);
}

void DirCache::ForgetDirectory(const std::string& dos_directory)
{
	std::string host_path;
	bool valid = true;
	// The entry itself stays in its parent; only its contents are dropped, to be listed again when
	// next needed.
	DirCacheEntry* entry = ResolveDirectory(dos_directory, host_path, valid, false);
	if (entry) entry->Clear();
}

void DirCache::ForgetParent(const std::string& dos_path)
{
	std::string directory, last;
	SplitLast(dos_path, directory, last);
	ForgetDirectory(directory);
}

void DirCache::Flush() { root_entry.Clear(); }

std::string DirCache::MakeLabel(const std::string& name)
{
	// A stem over eight characters runs on into the extension: "MyLongLabel" becomes
	// "MYLONGLA.BEL".
	std::string out;
	size_t i = 0;
	while (i < name.size() && out.size() < 8 && name[i] != '.') out += char(UpperAscii(uint8_t(name[i++])));
	if (i < name.size()) {
		if (name[i] == '.') ++i;
		out += '.';
		for (int k = 0; k < 3 && i < name.size(); ++k) out += char(UpperAscii(uint8_t(name[i++])));
	}
	if (!out.empty() && out.back() == '.') out.pop_back();
	return out;
}

void DirCache::AssignLabel(const std::string& name, bool may_change)
{
	if (!label_may_change) return;
	// A call with `may_change` false still stores its own label; it is the later calls that are
	// ignored.
	label_may_change = may_change;
	label = MakeLabel(name);
}
