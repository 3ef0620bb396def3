#include "cpu/cpu_state.h"

CPU_StateBlock cpu_state;
