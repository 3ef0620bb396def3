// System V calls from generated code with typed argument lists. The called function's type
// is checked at compile time: at most five parameters, each uint32_t, int32_t or bool. The
// arguments go to EDI, ESI, EDX, ECX and R8D, loaded last to first from the kept registers
// (RBX, R12-R14) or immediates, so no move overwrites a source; the result comes back in EAX
// (AX, AL; a bool in AL only) and may be copied into a kept register.
//
// Stack: a block runs with RSP = 0 (mod 16) and the 8-byte flags slot on top. When the slot
// is missing (flags live and marked discardable) the call is wrapped in LEA RSP,[RSP-8] and
// LEA RSP,[RSP+8], which leave the flags alone, so the callee always sees RSP = 8 (mod 16).
#pragma once

#include <cstdint>
#include <tuple>
#include <type_traits>

#include "cpu/recompiler/x64_encode.h"

namespace x64 {

// A kept register's value: the whole dword, or its low word, low byte or high byte
// zero-extended.
struct RegArg {
	Gpr g;
};
inline RegArg Arg(Gpr g) {
	return {g};
}
// A 32-bit immediate.
struct Imm {
	uint32_t v;
	explicit Imm(uint32_t value) : v(value) {}
};
// The saved flags word (the slot on top of the stack), masked to bits 8D5h; only while the
// slot is present.
struct SavedFlags {};
// Where the result goes (a kept register at a width); NoResult to drop it.
struct To {
	Gpr g;
};
struct NoResult {};

// Emits the loads of one argument into its System V register.
void LoadArgument(X64Code& c, Reg target, const RegArg& a, bool slot_present);
void LoadArgument(X64Code& c, Reg target, const Imm& a, bool slot_present);
void LoadArgument(X64Code& c, Reg target, const SavedFlags& a, bool slot_present);
// The call itself with the alignment wrapper, and the result copy.
// With CheckDirectionAtCalls (on in debug builds) the CALL is preceded by a test that DF is
// clear; a set DF clears it and stops with a fatal error instead of calling.
extern bool CheckDirectionAtCalls;
[[noreturn]] void DirectionFlagSetAtCall();
void EmitAlignedCall(X64Code& c, const void* function, bool slot_present);
void StoreResult(X64Code& c, const To& to, std::size_t result_size);
inline void StoreResult(X64Code&, const NoResult&, std::size_t) {}

constexpr Reg kArgumentRegs[5] = {RDI, RSI, RDX, RCX, R8};

namespace detail {
template <typename T>
constexpr bool kParamOk = std::is_same_v<T, uint32_t> || std::is_same_v<T, int32_t> ||
                          std::is_same_v<T, bool>;
template <typename R>
constexpr bool kResultOk = std::is_void_v<R> || std::is_same_v<R, uint32_t> ||
                           std::is_same_v<R, int32_t> || std::is_same_v<R, uint16_t> ||
                           std::is_same_v<R, uint8_t> || std::is_same_v<R, bool>;
template <typename A>
constexpr bool kArgOk = std::is_same_v<A, RegArg> || std::is_same_v<A, Imm> ||
                        std::is_same_v<A, SavedFlags>;

template <std::size_t I, typename Tuple>
void LoadLastToFirst(X64Code& c, const Tuple& args, bool slot_present) {
	if constexpr (I > 0) {
		LoadArgument(c, kArgumentRegs[I - 1], std::get<I - 1>(args), slot_present);
		LoadLastToFirst<I - 1>(c, args, slot_present);
	}
}
} // namespace detail

// Emits a call of function with the given arguments. RAX, RCX and RDX must hold nothing the
// block still needs (the allocator has unbound them).
template <typename R, typename... P, typename Result, typename... A>
void CallFunctionAt(X64Code& c, const void* address, R (*)(P...), bool slot_present, Result result,
                    A... args) {
	static_assert(sizeof...(P) <= 5, "at most five parameters");
	static_assert((detail::kParamOk<P> && ...), "parameters must be uint32_t, int32_t or bool");
	static_assert(detail::kResultOk<R>, "the result must fit EAX");
	static_assert(sizeof...(A) == sizeof...(P), "one argument per parameter");
	static_assert((detail::kArgOk<A> && ...), "arguments are RegArg, Imm or SavedFlags");
	static_assert(std::is_same_v<Result, NoResult> || !std::is_void_v<R>, "no result to store");
	auto tuple = std::make_tuple(args...);
	detail::LoadLastToFirst<sizeof...(A)>(c, tuple, slot_present);
	EmitAlignedCall(c, address, slot_present);
	if constexpr (!std::is_void_v<R>) {
		StoreResult(c, result, std::is_same_v<R, bool> ? 1 : sizeof(R));
	}
}

template <typename R, typename... P, typename Result, typename... A>
void CallFunction(X64Code& c, R (*function)(P...), bool slot_present, Result result, A... args) {
	CallFunctionAt(c, reinterpret_cast<const void*>(function), function, slot_present, result,
	               args...);
}

} // namespace x64
