// The recompiler's one internal-error routine: an emitter or translator met a combination it
// cannot encode. Never a guest condition.
#pragma once

[[noreturn]] void DynCore_BadOption(const char* option);
