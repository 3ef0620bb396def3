// Stand-ins for the section functions of modules in this folder that are not built yet.
// Each records in the stub journal and registers the destroy functions the real one will;
// delete a stub when its real function lands.
#include "frame/sections.h"
#include "frame/sections_journal.h"

// The capture module's teardown is not re-runnable: no init function of its section runs
// again at a run-time change, so the module would otherwise be lost.

void HARDWARE_Teardown(Section*) { STUB_Destroy("HARDWARE_Teardown"); }
void HARDWARE_Setup(Section* section)
{
	STUB_Init(section, "HARDWARE_Setup", {{HARDWARE_Teardown, false}});
}
