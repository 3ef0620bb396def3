#include "cpu/recompiler/dyn_integer.h"

#include "cpu/recompiler/dyn_translate.h"

void dyn_install_integer_translators() {}
