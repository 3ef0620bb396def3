// Base class of every emulated device and service module. A section's init function
// creates the module from its section; the destroy function it registers deletes it.
#pragma once

class Section;

class Module_base {
public:
	explicit Module_base(Section* configured_from) : section(configured_from) {}
	virtual ~Module_base();

	Module_base(const Module_base&) = delete;
	Module_base& operator=(const Module_base&) = delete;

	// Re-reads the module's settings after a run-time change of its section. Returns
	// whether the module took the change itself; the base takes none.
	virtual bool ApplyConfig(Section* changed);

protected:
	// The section the module was configured from. Not owned: sections outlive modules.
	Section* section;
};
