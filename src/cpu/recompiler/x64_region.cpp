#include "cpu/recompiler/x64_region.h"

#include <cerrno>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>

#include "cpu/cpu_state.h"
#include "cpu/lazyflags.h"
#include "frame/support.h"

extern "C" void __register_frame(void* begin);
extern "C" void __deregister_frame(void* begin);

namespace {

DynRegion region;
bool region_made = false;
int region_fd = -1;

std::size_t RoundPage(std::size_t n) {
	return (n + DYN_PAGE_SIZE - 1) & ~(DYN_PAGE_SIZE - 1);
}

// One CIE and one FDE covering the execute view, followed by the terminating zero word.
// CFA = RBP + 16; return address at CFA-8, RBP at CFA-16, RBX and R12-R15 at CFA-24 to -56:
// the trampoline's frame, which no generated code changes.
alignas(8) uint8_t unwind_info[96];
bool unwind_registered = false;

void Put32(uint8_t* p, uint32_t v) {
	std::memcpy(p, &v, 4);
}
void Put64(uint8_t* p, uint64_t v) {
	std::memcpy(p, &v, 8);
}

void RegisterUnwind(const uint8_t* start, std::size_t size) {
	static const uint8_t cie_body[] = {
	    0, 0, 0, 0,        // CIE id
	    1,                 // version
	    0,                 // augmentation "" (absolute FDE pointers)
	    1,                 // code alignment
	    0x78,              // data alignment -8
	    16,                // return address column (RIP)
	    0x0C, 6, 16,       // DW_CFA_def_cfa RBP, 16
	    0x90, 1,           // RIP at CFA-8
	    0x86, 2,           // RBP at CFA-16
	    0x83, 3,           // RBX at CFA-24
	    0x8C, 4,           // R12
	    0x8D, 5,           // R13
	    0x8E, 6,           // R14
	    0x8F, 7,           // R15 at CFA-56
	};
	std::memset(unwind_info, 0, sizeof unwind_info);
	// CIE: length, body, padded with DW_CFA_nop to a multiple of 8 (with the length field).
	std::size_t cie_len = (sizeof cie_body + 4 + 7) / 8 * 8 - 4;
	Put32(unwind_info, uint32_t(cie_len));
	std::memcpy(unwind_info + 4, cie_body, sizeof cie_body);
	uint8_t* fde = unwind_info + 4 + cie_len;
	// FDE: length, CIE pointer (distance back to the CIE), pc begin, pc range; no instructions.
	const uint32_t fde_len = 4 + 8 + 8; // with its length field a multiple of 8
	Put32(fde, fde_len);
	Put32(fde + 4, uint32_t(fde + 4 - unwind_info));
	Put64(fde + 8, reinterpret_cast<uintptr_t>(start));
	Put64(fde + 16, size);
	// The zero terminator after the FDE stays 0.
	__register_frame(unwind_info);
	unwind_registered = true;
}

void LogFailure(const char* call) {
	LOG_Message("DynCore: %s failed (errno %d: %s), using the normal core", call, errno,
	            std::strerror(errno));
}

// Reserves size + two guard pages as PROT_NONE and maps the file into the middle.
uint8_t* MapView(std::size_t size, int prot, bool low) {
	std::size_t total = size + 2 * DYN_GUARD_SIZE;
	int flags = MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | (low ? MAP_32BIT : 0);
	void* base = mmap(nullptr, total, PROT_NONE, flags, -1, 0);
	if (base == MAP_FAILED) {
		LogFailure(low ? "mmap(MAP_32BIT)" : "mmap");
		return nullptr;
	}
	uint8_t* view = static_cast<uint8_t*>(base) + DYN_GUARD_SIZE;
	if (mmap(view, size, prot, MAP_FIXED | MAP_SHARED, region_fd, 0) == MAP_FAILED) {
		LogFailure("mmap(MAP_FIXED|MAP_SHARED)");
		munmap(base, total);
		return nullptr;
	}
	return view;
}

void UnmapView(uint8_t* view, std::size_t size) {
	if (view != nullptr) {
		munmap(view - DYN_GUARD_SIZE, size + 2 * DYN_GUARD_SIZE);
	}
}

// POP RCX; MOV EAX,status; RET: an exit that is not linked yet.
void EmitLinkStub(x64::X64Code& c, uint32_t status) {
	const uint8_t b[] = {0x59, 0xB8, uint8_t(status), 0, 0, 0, 0xC3};
	c.Put(b, sizeof b);
}

// push rbp; mov rbp,rsp; push rbx, r12-r15; sub rsp,8; mov r15,rdx; call E
// return point: merge ECX AND 8D5h into the flags word; add rsp,8; pops; ret
// E: push rsi (the flags slot); jmp rdi
void EmitTrampoline(x64::X64Code& c) {
	using namespace x64;
	const uint8_t prologue[] = {0x55, 0x48, 0x89, 0xE5, 0x53, 0x41, 0x54, 0x41, 0x55,
	                            0x41, 0x56, 0x41, 0x57, 0x48, 0x83, 0xEC, 0x08, 0x49,
	                            0x89, 0xD7};
	c.Put(prologue, sizeof prologue);
	Patch to_entry = {nullptr, 4};
	{
		const uint8_t call[] = {0xE8, 0, 0, 0, 0};
		c.Put(call, sizeof call);
		to_entry.at = c.pos() - 4;
	}
	constexpr int32_t flags_offset = int32_t(offsetof(CPU_StateBlock, regs.flags));
	AluImm(c, AluOp::AND, r32(RCX), FLAG_ARITH);
	AluImm(c, AluOp::AND, state(flags_offset), Size::D, ~FLAG_ARITH);
	Alu(c, AluOp::OR, state(flags_offset), r32(RCX));
	const uint8_t epilogue[] = {0x48, 0x83, 0xC4, 0x08, 0x41, 0x5F, 0x41, 0x5E, 0x41,
	                            0x5D, 0x41, 0x5C, 0x5B, 0x5D, 0xC3};
	c.Put(epilogue, sizeof epilogue);
	PatchTo(c, to_entry, c.pos());
	const uint8_t entry[] = {0x56, 0xFF, 0xE7};
	c.Put(entry, sizeof entry);
}

} // namespace

void DynRegion_CheckBelow2G(const void* address, std::size_t size, const char* what) {
	uintptr_t a = reinterpret_cast<uintptr_t>(address);
	if (a >= 0x80000000u || size > 0x80000000u - a) {
		FatalError("DynCore: %s at %p is not below 2 GB; the build must not be position "
		           "independent",
		           what, address);
	}
}

bool DynRegion_Create(std::size_t code_size, std::size_t spare_size) {
	DynRegion_Destroy();
	DynRegion_CheckBelow2G(&cpu_state, sizeof cpu_state, "the CPU state block");
	code_size = RoundPage(code_size);
	spare_size = RoundPage(spare_size);
	std::size_t size = DYN_PAGE_SIZE + code_size + spare_size;
	region_fd = memfd_create("tarvik-code", MFD_CLOEXEC);
	if (region_fd < 0) {
		LogFailure("memfd_create");
		return false;
	}
	if (ftruncate(region_fd, off_t(size)) != 0) {
		LogFailure("ftruncate");
		close(region_fd);
		region_fd = -1;
		return false;
	}
	uint8_t* exec = MapView(size, PROT_READ | PROT_EXEC, true);
	uint8_t* write = exec != nullptr ? MapView(size, PROT_READ | PROT_WRITE, false) : nullptr;
	if (write == nullptr) {
		UnmapView(exec, size);
		close(region_fd);
		region_fd = -1;
		return false;
	}
	DynRegion_CheckBelow2G(exec - DYN_GUARD_SIZE, size + 2 * DYN_GUARD_SIZE, "the code region");
	region.exec = exec;
	region.write = write;
	region.size = size;
	region.delta = write - exec;
	region.code = exec + DYN_PAGE_SIZE;
	region.code_size = code_size;
	region.spare = region.code + code_size;
	region.spare_size = spare_size;
	region_made = true;

	x64::X64Code c = DynRegion_Writer(exec, exec + DYN_PAGE_SIZE);
	for (uint32_t n = 0; n < 2; n++) {
		region.link_stub[n] = c.pos();
		EmitLinkStub(c, 2 + n);
	}
	c.set_pos(exec + 64);
	region.trampoline = c.pos();
	EmitTrampoline(c);
	RegisterUnwind(exec, size);
	return true;
}

void DynRegion_Destroy() {
	if (unwind_registered) {
		__deregister_frame(unwind_info);
		unwind_registered = false;
	}
	if (!region_made) {
		return;
	}
	UnmapView(region.exec, region.size);
	UnmapView(region.write, region.size);
	close(region_fd);
	region_fd = -1;
	region = DynRegion{};
	region_made = false;
}

const DynRegion* DynRegion_Get() {
	return region_made ? &region : nullptr;
}

x64::X64Code DynRegion_Writer(uint8_t* start, uint8_t* limit) {
	if (!region_made || start < region.exec || limit > region.exec + region.size || start > limit) {
		FatalError("DynCore: writer outside the code region");
	}
	return x64::X64Code(start, limit, region.delta);
}

uint32_t DynCore_EnterBlock(const void* code) {
	auto enter = reinterpret_cast<DynTrampoline>(region.trampoline);
	return enter(code, FLAGS_Fill() & FLAG_ARITH, &cpu_state);
}
