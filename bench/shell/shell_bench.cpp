// Figures for the shell: batch lines per second (a 10,000-line batch file of REM lines read
// one byte per DOS call from a host directory, run in-process without a CPU), and program
// starts per second (RC.COM started 5000 times from a batch file by the real binary, less the
// time of the same run without the starts).
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "cpu/cpu.h"
#include "cpu/cpu_state.h"
#include "dos/dos.h"
#include "dos/dos_files.h"
#include "dos/dos_memory.h"
#include "dos/dos_tables.h"
#include "dos/int10_stubs.h"
#include "platform/callback.h"
#include "platform/io_ports.h"
#include "platform/memory.h"
#include "shell/mount.h"
#include "shell/shell.h"

namespace {

constexpr int BatchLines = 10000;
// Enough starts that they take far longer than the noise of starting the process itself.
constexpr int Starts = 5000;

double Now()
{
	return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::string TempDirectory()
{
	char pattern[] = "/tmp/bench_shellXXXXXX";
	return mkdtemp(pattern) ? pattern : "/tmp";
}

void SetUpKernel()
{
	IO_Init();
	MEM_Init(16);
	CPU_ResetState();
	CALLBACK_Reset();
	MEM_WriteByte(0x484, 24);
	MEM_WriteWord(0x44A, 80);
	DOS_CreateForTest();
	uint16_t segment = 0, size = 0x100;
	DOS_AllocateBlock(segment, size);
	DOS_ProcessBlock psp(segment);
	psp.Create(size);
	DOS_SetCurrentPSP(segment);
	uint16_t handle = 0, copy = 0;
	DOS_OpenHandle("NUL", 2, handle);
	DOS_DuplicateHandle(handle, copy);
	DOS_DuplicateHandle(handle, copy);
	uint16_t env = 0, env_size = 16;
	DOS_AllocateBlock(env, env_size);
	const char block[] = "PATH=Z:\\\0\0\x01\0Z:\\COMMAND.COM";
	MEM_CopyFromHost(uint32_t(env) << 4, block, sizeof(block));
	psp.SetEnvironment(env);
}

void BenchBatchLines(const std::string& dir)
{
	std::ofstream batch(dir + "/BENCH.BAT");
	for (int i = 0; i < BatchLines; ++i)
		batch << "rem line " << i << "\r\n";
	batch.close();
	SetUpKernel();
	DOS_Shell shell;
	shell.echo = false;
	MOUNT_DefineMessages();
	MOUNT_AddDirectory(shell, 'C', dir, "dir", "", "");
	DOS_SetCurrentDrive(2);
	const double start = Now();
	shell.RunProgram("BENCH.BAT", "");
	shell.RunBatchToEnd();
	const double seconds = Now() - start;
	std::printf("batch lines per second: %.0f (%d lines in %.3f s)\n", BatchLines / seconds, BatchLines, seconds);
}

double RunBinary(const std::string& dir, int starts)
{
	std::ofstream batch(dir + "/STARTS.BAT");
	batch << "@echo off\r\n";
	for (int i = 0; i < starts; ++i)
		batch << "rc 0\r\n";
	batch.close();
	std::ofstream(dir + "/run.conf") << "[sdl]\nwaitonerror=false\noutput=surface\n[cpu]\ncycles=max\n";
	const std::string command = "cd " + dir + " && SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy " TARVIK_BINARY
	                            " -noconsole -conf run.conf -c 'mount c " + dir + "' -c c: -c 'call starts.bat' -c exit"
	                            " > /dev/null 2>&1";
	const double start = Now();
	if (std::system(command.c_str()) != 0)
		std::printf("the run of %s failed\n", TARVIK_BINARY);
	return Now() - start;
}

void BenchProgramStarts(const std::string& dir)
{
	std::system(("cp " RC_PROGRAM " " + dir + "/RC.COM").c_str());
	const double base = RunBinary(dir, 0);
	const double with_starts = RunBinary(dir, Starts);
	const double seconds = with_starts - base;
	std::printf("program starts per second: %.0f (%d starts in %.3f s beyond a run of %.3f s)\n",
	            seconds > 0 ? Starts / seconds : 0.0, Starts, seconds, base);
}

} // namespace

int main()
{
	const std::string dir = TempDirectory();
	BenchBatchLines(dir);
	BenchProgramStarts(dir);
	std::system(("rm -rf " + dir).c_str());
	return 0;
}
