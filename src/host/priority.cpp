// Process priority for the focused and unfocused window through the nice value. Without
// CAP_SYS_NICE a process may lower its nice value only down to 20 - RLIMIT_NICE (by
// default not below the value it started with), so levels are applied within that floor
// and an unfocused level is used only when the focused one can be restored from it.
#include "host/gfx.h"
#include "host/gfx_state.h"

#include "frame/support.h"

#include <algorithm>
#include <cerrno>
#include <sys/resource.h>
#include <unistd.h>

namespace {

// Nice values of the levels 0 (pause: the idle value) to 5.
constexpr int kNice[6] = {19, 19, 10, 0, -5, -10};

bool floor_known = false;
bool privileged = false;
int rlimit_floor = 20; // 20 - RLIMIT_NICE: the lowest value an unprivileged call may set
int nice_floor = 0;

// The lowest nice value this process may use: -20 when privileged, else the lower of
// 20 - RLIMIT_NICE and the value at start.
int NiceFloor()
{
	if (floor_known)
		return nice_floor;
	floor_known = true;
	errno = 0;
	int start = getpriority(PRIO_PROCESS, 0);
	if (errno)
		start = 0;
	struct rlimit limit;
	if (getrlimit(RLIMIT_NICE, &limit) == 0)
		rlimit_floor = limit.rlim_cur == RLIM_INFINITY ? -20 : 20 - int(std::min<rlim_t>(limit.rlim_cur, 40));
	// A process that may go to -20 and back is privileged.
	if (setpriority(PRIO_PROCESS, 0, -20) == 0 && setpriority(PRIO_PROCESS, 0, start) == 0)
		privileged = true;
	nice_floor = privileged ? -20 : std::min(rlimit_floor, start);
	return nice_floor;
}

int NiceOf(int level) { return std::max(kNice[level], NiceFloor()); }

} // namespace

bool GFX_CanRestoreFrom(int level)
{
	if (level < 0 || level > 5)
		return true;
	const int focused = NiceOf(std::clamp(gfx.priority_focus, 0, 5));
	return privileged || focused >= NiceOf(level) || focused >= rlimit_floor;
}

void GFX_ApplyPriority(int level)
{
	if (level < 0 || level > 5)
		return;
	static bool logged_floor = false, logged_error = false;
	if (kNice[level] < NiceFloor() && !logged_floor) {
		logged_floor = true;
		LOG_Message("SDL:Priority level %d is above what this user may set, using the highest allowed", level);
	}
	if (setpriority(PRIO_PROCESS, 0, NiceOf(level)) != 0 && !logged_error) {
		logged_error = true;
		LOG_Message("SDL:Could not set priority level %d", level);
	}
}
