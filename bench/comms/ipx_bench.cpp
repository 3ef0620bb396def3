// The IPX tunnel under load and at rest, on the real binary: an instance runs the tunnelling
// server (and its own connected client) at the shell prompt; four Python clients send 35
// packets a second each through it (relay latency and loss), and the instance's host CPU is
// read from /proc while it idles connected, against an instance without IPX. The paced
// machine runs one emulated second per host second, so CPU per host second is CPU per
// emulated second.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

int FreeUdpPort()
{
	const int s = socket(AF_INET, SOCK_DGRAM, 0);
	sockaddr_in a{};
	a.sin_family = AF_INET;
	bind(s, reinterpret_cast<sockaddr*>(&a), sizeof(a));
	socklen_t n = sizeof(a);
	getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
	close(s);
	return ntohs(a.sin_port);
}

struct Instance {
	pid_t pid = -1;
	std::string dir;

	Instance(bool ipx, int port)
	{
		char templ[] = "/tmp/tarvik_ipxbench_XXXXXX";
		dir = mkdtemp(templ);
		std::ofstream(dir + "/run.conf") << "[sdl]\nwaitonerror=false\npriority=normal\noutput=surface\n"
		                                 << "[ipx]\nipx=" << (ipx ? "true" : "false") << "\n";
		const std::string command = "ipxnet startserver " + std::to_string(port);
		pid = fork();
		if (pid == 0) {
			if (chdir(dir.c_str()) != 0) _exit(127);
			setenv("SDL_VIDEODRIVER", "dummy", 1);
			setenv("SDL_AUDIODRIVER", "dummy", 1);
			setenv("TARVIK_SDL_WAITONERROR", "false", 1);
			setenv("HOME", dir.c_str(), 1);
			execl(TARVIK_BINARY, TARVIK_BINARY, "-noconsole", "-conf", "run.conf", "-c", command.c_str(),
			      static_cast<char*>(nullptr));
			_exit(127);
		}
	}
	~Instance()
	{
		if (pid > 0) {
			kill(pid, SIGKILL);
			waitpid(pid, nullptr, 0);
		}
		if (system(("rm -rf " + dir).c_str()) != 0) std::fprintf(stderr, "cannot remove %s\n", dir.c_str());
	}
	bool WaitLog(const std::string& text, int seconds) const
	{
		for (int i = 0; i < seconds * 20; ++i) {
			std::ifstream f(dir + "/stdout.txt");
			std::stringstream s;
			s << f.rdbuf();
			if (s.str().find(text) != std::string::npos) return true;
			std::this_thread::sleep_for(std::chrono::milliseconds(50));
		}
		return false;
	}
	// User plus system time in clock ticks.
	long CpuTicks() const
	{
		std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
		std::string line;
		std::getline(f, line);
		std::istringstream rest(line.substr(line.rfind(')') + 2));
		std::string field;
		long utime = 0, stime = 0;
		for (int i = 3; i <= 15 && rest >> field; ++i) {
			if (i == 14) utime = std::stol(field);
			if (i == 15) stime = std::stol(field);
		}
		return utime + stime;
	}
	double CpuMsPerSecond(int seconds) const
	{
		const long before = CpuTicks();
		std::this_thread::sleep_for(std::chrono::seconds(seconds));
		return double(CpuTicks() - before) * 1000.0 / double(sysconf(_SC_CLK_TCK)) / seconds;
	}
};

} // namespace

int main(int argc, char** argv)
{
	const int seconds = argc > 1 ? std::atoi(argv[1]) : 10;
	const int port = FreeUdpPort();
	Instance server(true, port);
	if (!server.WaitLog("IPX: Connected to server.", 30)) {
		std::fprintf(stderr, "the instance did not start its server on port %d\n", port);
		return 1;
	}
	std::this_thread::sleep_for(std::chrono::seconds(1));
	const double with_ipx = server.CpuMsPerSecond(5);
	double without_ipx = 0;
	{
		Instance plain(false, port);
		plain.WaitLog("SHELL", 30);
		std::this_thread::sleep_for(std::chrono::seconds(2));
		without_ipx = plain.CpuMsPerSecond(5);
	}
	std::printf("idle at the prompt, host CPU per emulated second: %.1f ms with the server and a connected "
	            "client, %.1f ms without IPX\n", with_ipx, without_ipx);
	std::fflush(stdout);
	const std::string clients = std::string(TARVIK_PYTHON) + " " + TARVIK_BENCH_DIR + "/ipx_clients.py " +
	                            std::to_string(port) + " " + std::to_string(seconds);
	return system(clients.c_str()) == 0 ? 0 : 1;
}
