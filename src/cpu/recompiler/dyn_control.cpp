#include "cpu/recompiler/dyn_control.h"

#include "cpu/recompiler/dyn_translate.h"

void dyn_install_control_translators() {}
