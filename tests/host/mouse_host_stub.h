// What the mouse stand-in received (tests).
#pragma once

#include <vector>

struct MouseHostRecord {
	struct Move {
		float x_rel, y_rel, x_abs, y_abs;
		bool locked;
	};
	std::vector<Move> moves;
	std::vector<int> downs, ups;
};
extern MouseHostRecord mouse_host_stub;
