#include "cpu/recompiler/dyn_fpu.h"

#include "cpu/recompiler/dyn_translate.h"

void dyn_install_fpu_translators() {}
