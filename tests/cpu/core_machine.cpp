/*
 * Holds the one guest that the core tests share. Memory and the port handlers are installed once,
 * while port log, port script and CPU state start afresh with each ResetMachine. That call comes
 * first, then code, stack and vectors, then RunSlice, which enters whichever decoder is installed.
 * IN drains port_script and OUT fills port_log through the two handlers.
 */
#include "core_machine.h"

#include <cstring>
#include <deque>
#include <map>

#include "cpu/cpu.h"
#include "cpu/fpu.h"
#include "cpu/lazyflags.h"
#include "platform/io_ports.h"
#include "platform/memory.h"

namespace coretest {
namespace {
std::vector<PortWrite> port_log;
std::map<uint32_t, std::deque<uint32_t>> port_script;

uint32_t ScriptedRead(uint32_t port, unsigned width) {
	auto it = port_script.find(port);
	// A port with no script, or one already used up, reads as all ones at the access width: 0xFF
	// for a byte.
	if (it == port_script.end() || it->second.empty()) return width == 1 ? 0xFF : width == 2 ? 0xFFFF : 0xFFFFFFFFu;
	const uint32_t v = it->second.front();
	it->second.pop_front();
	return v;
}
void LoggedWrite(uint32_t port, uint32_t value, unsigned width) { port_log.push_back({port, width, value}); }
}  // namespace

void ResetMachine() {
	static bool memory_ready = false;
	if (!memory_ready) {
		MEM_Init(16);
		IO_SetReadHandlers(0, ScriptedRead, IO_WidthAll, 0x10000);
		IO_SetWriteHandlers(0, LoggedWrite, IO_WidthAll, 0x10000);
		memory_ready = true;
	}
	port_log.clear();
	port_script.clear();
	CPU_ResetState();
	FPU_Init();
	reg_flags = 0x2;  // IF clear: nothing interrupts the code under test
	reg_eip = 0;
	std::memset(&cpu_state.lazy, 0, sizeof(cpu_state.lazy));
	PIC_PendingMask = 0;
	// A run may end with another decoder installed, such as CPU_HaltDecoder, so every reset puts
	// the normal core back.
	CPU_Decoder = CPU_NormalCoreRun;
}

void Poke(uint32_t address, const std::vector<uint8_t>& bytes) {
	for (size_t i = 0; i < bytes.size(); i++) MEM_WriteByte(address + static_cast<uint32_t>(i), bytes[i]);
}
void PokeWord(uint32_t address, uint16_t value) { MEM_WriteWord(address, value); }
uint8_t PeekByte(uint32_t address) { return static_cast<uint8_t>(MEM_ReadByte(address)); }
uint16_t PeekWord(uint32_t address) { return static_cast<uint16_t>(MEM_ReadWord(address)); }
uint32_t PeekDword(uint32_t address) { return MEM_ReadDword(address); }

void SetCode(uint16_t cs, uint16_t ip, const std::vector<uint8_t>& code) {
	SegSetReal(SEG_CS, cs);
	reg_eip = ip;
	Poke((uint32_t(cs) << 4) + ip, code);
}
void SetStack(uint16_t ss, uint32_t esp) {
	SegSetReal(SEG_SS, ss);
	reg_esp = esp;
}
void SetVector(uint8_t n, uint16_t seg, uint16_t off) {
	// Each vector takes four bytes, offset first: vector 8 has its offset at 0x20 and its segment
	// at 0x22.
	PokeWord(n * 4u, off);
	PokeWord(n * 4u + 2, seg);
}

int RunSlice(int32_t slice) {
	CPU_SliceCycles = slice;
	return CPU_Decoder();
}
int Step() { return RunSlice(1); }

std::vector<PortWrite>& PortLog() { return port_log; }
void ScriptPortIn(uint32_t port, std::initializer_list<uint32_t> values) {
	port_script[port] = std::deque<uint32_t>(values);
}

}  // namespace coretest
