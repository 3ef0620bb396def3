// Calls of host functions from generated code, at the level of guest values. The called
// function's type is checked at compile time (at most five parameters, each uint32_t, int32_t
// or bool); each argument says where its value comes from:
//   dyn::Reg(entry, width, retire)  a guest value at a width (d dword, w low word, l low byte,
//                                   h high byte; narrower ones zero-extended), retired once
//                                   loaded when `retire` is set
//   dyn::Imm(v)                     a 32-bit immediate
//   dyn::SavedFlags()               the saved flags word (arithmetic flags only)
// and at most one dyn::To(entry, width) receives the result (EAX, AX or AL; AL into the high
// byte for h) and is marked changed.
//
// Every call first unbinds and reserves RAX, RCX and RDX (changed values are stored), so the
// arguments are bound in RBX and R12-R14, and the result is bound outside RAX-RDX. The flags
// are stashed before the call unless they are live and marked discardable; only then is the
// flags slot missing, and the call is wrapped so that the callee still sees an aligned stack.
// Arguments are bound and loaded from the last to the first, each just before its load, so
// binding a later one can never overwrite an argument register that is already loaded: two
// byte-addressable arguments take RBX in turn.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "cpu/recompiler/dyn_regalloc.h"
#include "cpu/recompiler/x64_abi.h"
#include "cpu/recompiler/x64_encode.h"

namespace dyn {

enum Width : uint8_t { d, w, l, h };

struct Reg {
	DynCore_RegEntry* entry;
	Width width;
	bool retire;
	Reg(DynCore_RegEntry* e, Width wd, bool retire_after = false)
	    : entry(e), width(wd), retire(retire_after) {}
};
struct Imm {
	uint32_t v;
	explicit Imm(uint32_t value) : v(value) {}
};
struct SavedFlags {};
struct To {
	DynCore_RegEntry* entry;
	Width width;
	To(DynCore_RegEntry* e, Width wd) : entry(e), width(wd) {}
};

} // namespace dyn

// One argument as the emitter sees it.
struct DynCallArg {
	enum Kind : uint8_t { REG, IMM, FLAGS } kind;
	dyn::Width width;
	bool retire;
	DynCore_RegEntry* entry;
	uint32_t imm;
};

// The call with its arguments in parameter order; result null for none. result_size is the
// width the function defines in EAX (1 for bool and uint8_t).
void dyn_emit_call(x64::X64Code& c, const void* function, const DynCallArg* args,
                   std::size_t count, const dyn::To* result, std::size_t result_size);

namespace dyn_detail {

template <typename A>
constexpr bool kIsTo = std::is_same_v<A, dyn::To>;
template <typename A>
constexpr bool kIsArg = std::is_same_v<A, dyn::Reg> || std::is_same_v<A, dyn::Imm> ||
                        std::is_same_v<A, dyn::SavedFlags>;

inline void Collect(DynCallArg* list, std::size_t& n, const dyn::To*&, const dyn::Reg& a) {
	list[n++] = {DynCallArg::REG, a.width, a.retire, a.entry, 0};
}
inline void Collect(DynCallArg* list, std::size_t& n, const dyn::To*&, const dyn::Imm& a) {
	list[n++] = {DynCallArg::IMM, dyn::d, false, nullptr, a.v};
}
inline void Collect(DynCallArg* list, std::size_t& n, const dyn::To*&, const dyn::SavedFlags&) {
	list[n++] = {DynCallArg::FLAGS, dyn::d, false, nullptr, 0};
}
inline void Collect(DynCallArg*, std::size_t&, const dyn::To*& to, const dyn::To& a) {
	to = &a;
}

} // namespace dyn_detail

// The call of the function at `address`, typed by `prototype` (tests call through a stub).
template <typename R, typename... P, typename... A>
void gen_call_function_at(x64::X64Code& c, const void* address, R (*)(P...), const A&... args) {
	static_assert(sizeof...(P) <= 5, "at most five parameters");
	static_assert((x64::detail::kParamOk<P> && ...),
	              "parameters must be uint32_t, int32_t or bool");
	static_assert(x64::detail::kResultOk<R>, "the result must fit EAX");
	static_assert(((dyn_detail::kIsArg<A> || dyn_detail::kIsTo<A>) && ...),
	              "arguments are dyn::Reg, dyn::Imm, dyn::SavedFlags or dyn::To");
	constexpr std::size_t kResults = (std::size_t(0) + ... + (dyn_detail::kIsTo<A> ? 1 : 0));
	static_assert(kResults <= 1, "at most one result");
	static_assert(sizeof...(A) - kResults == sizeof...(P), "one argument per parameter");
	static_assert(kResults == 0 || !std::is_void_v<R>, "no result to store");
	DynCallArg list[sizeof...(P) + 1] = {};
	std::size_t n = 0;
	const dyn::To* to = nullptr;
	(dyn_detail::Collect(list, n, to, args), ...);
	std::size_t size = 0;
	if constexpr (!std::is_void_v<R>) size = std::is_same_v<R, bool> ? 1 : sizeof(R);
	dyn_emit_call(c, address, list, n, to, size);
}

template <typename R, typename... P, typename... A>
void gen_call_function(x64::X64Code& c, R (*function)(P...), const A&... args) {
	gen_call_function_at(c, reinterpret_cast<const void*>(function), function, args...);
}

// A fault-reporting write of an immediate to guest memory: the address entry's dword and the
// value, size 1, 2 or 4. The flags are always stashed; the address entry is retired. Follow
// it with the fault check.
void gen_call_write(x64::X64Code& c, DynCore_RegEntry* address, uint32_t value, uint32_t size);
