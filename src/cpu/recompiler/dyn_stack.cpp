#include "cpu/recompiler/dyn_stack.h"

#include "cpu/recompiler/dyn_translate.h"

void dyn_install_stack_translators() {}
