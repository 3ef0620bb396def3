/*
 * Turns the caller's label into a fatal error message.
 */
#include "cpu/recompiler/dyn_support.h"

#include "frame/support.h"

void DynCore_BadOption(const char* option) {
	// This call must not return, as the declaration is noreturn.
	FatalError("DynCore: illegal option in %s", option);
}
