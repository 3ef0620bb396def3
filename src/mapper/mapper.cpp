// The mapper's set-up, hot-key registration and host event dispatch.
#include "mapper/mapper.h"

#include "frame/config.h"
#include "mapper/mapper_binds.h"
#include "mapper/mapper_file.h"
#include "mapper/mapper_gui.h"
#include "mapper/mapper_keys.h"
#include "mapper/mapper_sticks.h"

#include <cstring>

// Takes the mapper from its settings to a working set of binds, then offers host events to the
// bind groups in list order until one takes the event. MAPPER_SectionInit runs first and
// MAPPER_Prepare after the other modules have registered their hot keys.
void MAPPER_SectionInit(Section* section)
{
	auto* prop = static_cast<Section_prop*>(section);
	MAPPER_StickGroups.clear();
	MAPPER_DetectHostKind();
	MAPPER_SetScanCodeMode(prop->GetBool("usescancodes"));
	MAPPER_FileName = prop->GetString("mapperfile");
	MAPPER_RegisterHandler(MAPPER_RunGui, MK_F1, MMOD1, "mapper", "Mapper");
}

void MAPPER_MakeBindGroups()
{
	MAPPER_BindGroups.clear();
	// Not stored here: the CBindGroup constructor adds the object to MAPPER_BindGroups.
	new CKeyBindGroup();
	MAPPER_MakeStickGroups();
}

void MAPPER_Prepare()
{
	MAPPER_BuildLayout();
	MAPPER_MakeBindGroups();
	if (!MAPPER_LoadMappingFile())
		MAPPER_MakeDefaultBinds();
	// Comes last, since registrations after it count as late.
	MAPPER_SetPrepared(true);
}

void MAPPER_DispatchEvent(const SDL_Event& event)
{
	MAPPER_DispatchScope scope;
	for (size_t i = 0; i < MAPPER_BindGroups.size(); ++i)
		if (MAPPER_BindGroups[i]->TakeEvent(event))
			return;
}

void MAPPER_Reset()
{
	MAPPER_ResetScreen();
	MAPPER_ResetModel();
	MAPPER_StickGroups.clear();
	MAPPER_ForgetRegistrations();
}
