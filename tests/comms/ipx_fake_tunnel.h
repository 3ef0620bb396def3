// The state of the in-process tunnel of the driver tests.
#pragma once

#include <cstdint>
#include <vector>

struct FakeTunnel {
	bool connected = false;
	bool fail_send = false;
	int unexpected_disconnects = 0;
	int programs = 0;
	std::vector<std::vector<uint8_t>> sent;
	std::vector<std::vector<uint8_t>> ping_replies;
};
extern FakeTunnel fake_tunnel;
