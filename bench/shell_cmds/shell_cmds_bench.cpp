// Figures for the shell's file commands, run in-process without a CPU on a host directory
// mounted as C: with standard output on NUL: bytes per second for TYPE of a 1 MB file, the
// time of DIR over 5,000 files, and MB per second for COPY of a 16 MB file.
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
#include "platform/callback.h"
#include "platform/io_ports.h"
#include "platform/memory.h"
#include "shell/mount.h"
#include "shell/shell.h"

namespace {

double Now()
{
	return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void SetUpKernel()
{
	IO_Init();
	MEM_Init(16);
	CPU_ResetState();
	CALLBACK_Reset();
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

void WriteFile(const std::string& path, size_t bytes)
{
	std::ofstream out(path, std::ios::binary);
	const std::string chunk(65536, 'x');
	for (size_t done = 0; done < bytes; done += chunk.size())
		out.write(chunk.data(), std::streamsize(std::min(chunk.size(), bytes - done)));
}

double Timed(DOS_Shell& shell, const char* line)
{
	const double start = Now();
	shell.RunLine(line);
	return Now() - start;
}

} // namespace

int main()
{
	char pattern[] = "/tmp/bench_shell_cmdsXXXXXX";
	const std::string dir = mkdtemp(pattern) ? pattern : "/tmp/bench_shell_cmds";
	WriteFile(dir + "/TYPE.BIN", 1 << 20);
	WriteFile(dir + "/BIG.BIN", 16 << 20);
	mkdir((dir + "/MANY").c_str(), 0755);
	for (int i = 0; i < 5000; ++i)
		WriteFile(dir + "/MANY/F" + std::to_string(i) + ".DAT", 10);

	SetUpKernel();
	SHELL_DefineMessages();
	MOUNT_DefineMessages();
	DOS_Shell shell;
	shell.echo = false;
	MOUNT_AddDirectory(shell, 'C', dir, "dir", "", "");
	DOS_SetCurrentDrive(2);

	const double type_seconds = Timed(shell, "type type.bin");
	std::printf("type: %.0f bytes per second (1 MB in %.3f s)\n", (1 << 20) / type_seconds, type_seconds);
	Timed(shell, "dir many"); // fills the directory cache
	const double dir_seconds = Timed(shell, "dir many");
	std::printf("dir of 5,000 files: %.1f ms\n", dir_seconds * 1000);
	const double copy_seconds = Timed(shell, "copy big.bin copy.bin");
	std::printf("copy: %.1f MB per second (16 MB in %.3f s)\n", 16 / copy_seconds, copy_seconds);
	std::system(("rm -rf '" + dir + "'").c_str());
	return 0;
}
