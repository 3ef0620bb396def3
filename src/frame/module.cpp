/*
 * Defaults for modules: destruction does nothing extra, configuration changes are refused.
 */
#include "frame/module.h"

Module_base::~Module_base() = default;

bool Module_base::ApplyConfig(Section*) { return false; }
