#include "cpu/recompiler/dyn_shift.h"

#include "cpu/recompiler/dyn_translate.h"

void dyn_install_shift_translators() {}
