/*
 * Declares the whole configuration without building any of the machine. Each Register function
 * creates one section, hands over the init functions that will later build its modules, sets the
 * keys with their defaults and defines the section's help text. The order of the calls matters
 * twice: sections are built in the order they are created, and within a section the function given
 * at creation comes before those added afterwards. A new module therefore belongs after everything
 * its init function relies on.
 */
#include "frame/sections.h"

#include "frame/messages.h"

// The help texts are defined here, before any language file is read, so that a language
// file can replace them.

Section_prop* TARVIK_RegisterSdlSection(Configuration& conf)
{
	// The returned section lets the caller go on working with it while the others are not yet
	// registered.
	Section_prop* sdl = conf.AddPropertySection("sdl", GUI_SectionInit);
	// Added after GUI_SectionInit, so the key mapper comes second, once the front end has been set
	// up.
	sdl->AddInitHandler(MAPPER_SectionInit);
	sdl->AddBool("fullscreen", false);
	sdl->AddBool("fulldouble", false);
	sdl->AddString("fullresolution", "original");
	sdl->AddString("windowresolution", "original");
	sdl->AddString("output", "surface");
	sdl->AddBool("autolock", true);
	sdl->AddInt("sensitivity", 100);
	sdl->AddBool("waitonerror", true);
	// Two levels in one text: the part before the comma applies with focus, the part after it
	// without. The default is thus higher while focused and normal otherwise.
	sdl->AddString("priority", "higher,normal");
	sdl->AddString("mapperfile", "mapper.txt");
	sdl->AddBool("usescancodes", true);
	// Help names follow one pattern throughout: the section name in capitals plus
	// _CONFIGFILE_HELP. Keep to it when adding a section, here SDL_CONFIGFILE_HELP for "sdl".
	MSG_Define("SDL_CONFIGFILE_HELP",
		"fullscreen -- Start tarvik directly in fullscreen.\n"
		"fulldouble -- Use double buffering in fullscreen.\n"
		"fullresolution -- What resolution to use for fullscreen: original or fixed size (e.g. 1024x768).\n"
		"windowresolution -- Scale the window to this size IF the output device supports hardware scaling.\n"
		"output -- What to use for output: surface,overlay,opengl,openglnb,ddraw.\n"
		"autolock -- Mouse will automatically lock, if you click on the screen.\n"
		"sensitiviy -- Mouse sensitivity.\n"
		"waitonerror -- Wait before closing the console if tarvik has an error.\n"
		"priority -- Priority levels for tarvik: lowest,lower,normal,higher,highest,pause (when not focussed).\n"
		"            Second entry behind the comma is for when tarvik is not focused/minimized.\n"
		"mapperfile -- File used to load/save the key/event mappings from.\n"
		"usescancodes -- Avoid usage of symkeys, might not work on all operating systems.\n");
	return sdl;
}

namespace {

// Lays the groundwork that the later sections build on: ports, paging, memory, callbacks,
// interrupt controllers and timer.
void RegisterTarvik(Configuration& conf)
{
	// Has to stay the first handler of the section: it loads the language file and sets
	// MachineKind and SvgaChip, which the modules built after it can then read.
	Section_prop* sec = conf.AddPropertySection("tarvik", TARVIK_SectionInit);
	sec->AddInitHandler(IO_SectionInit);
	sec->AddInitHandler(PAGING_SectionInit);
	sec->AddInitHandler(MEMORY_SectionInit);
	sec->AddInitHandler(HARDWARE_Setup);
	sec->AddInitHandler(CALLBACK_SectionInit);
	sec->AddInitHandler(PIC_SectionInit);
	sec->AddInitHandler(PROGRAMS_SectionInit);
	sec->AddInitHandler(TIMER_SectionInit);
	sec->AddInitHandler(CMOS_SectionInit);
	sec->AddString("language", "");
	// Must be a word that TARVIK_ParseMachineKind knows. An unknown word also ends up as the VGA
	// machine, so the default and the fallback agree.
	sec->AddString("machine", "vga");
	sec->AddString("captures", "capture");
	// Counted in megabytes, so the default machine has 16 MB.
	sec->AddInt("memsize", 16);
	MSG_Define("TARVIK_CONFIGFILE_HELP",
		"language -- Select another language file.\n"
		"memsize -- Amount of memory tarvik has in megabytes.\n"
		"machine -- The type of machine tries to emulate:hercules,cga,tandy,pcjr,vga.\n"
		"captures -- Directory where things like wave,midi,screenshot get captured.\n");
}

void RegisterRender(Configuration& conf)
{
	// The final true marks the init function as re-runnable, so it may run again after a run-time
	// change. TARVIK_SectionInit, registered without it, is not re-runnable.
	Section_prop* sec = conf.AddPropertySection("render", RENDER_SectionInit, true);
	sec->AddInt("frameskip", 0);
	sec->AddBool("aspect", false);
	sec->AddString("scaler", "normal2x");
	MSG_Define("RENDER_CONFIGFILE_HELP",
		"frameskip -- How many frames tarvik skips before drawing one.\n"
		"aspect -- Do aspect correction, if your output method doesn't support scaling this can slow things down!.\n"
		"scaler -- Scaler used to enlarge/enhance low resolution modes.\n"
		"          Supported are none,normal2x,normal3x,advmame2x,advmame3x,hq2x,hq3x,\n"
		"                        2xsai,super2xsai,supereagle,advinterp2x,advinterp3x,\n"
		"                        tv2x,tv3x,rgb2x,rgb3x,scan2x,scan3x.\n");
}

// Groups the CPU with the chips around it. Only CPU_SectionInit is given the re-run flag; the FPU,
// DMA, video and keyboard handlers are added without it.
void RegisterCpu(Configuration& conf)
{
	Section_prop* sec = conf.AddPropertySection("cpu", CPU_SectionInit, true);
	sec->AddInitHandler(FPU_SectionInit);
	sec->AddInitHandler(DMA_SectionInit);
	sec->AddInitHandler(VGA_SectionInit);
	sec->AddInitHandler(KEYBOARD_SectionInit);
	sec->AddString("core", "normal");
	// A text and not a number, because the key accepts the words auto and max besides a count of
	// instructions per millisecond.
	sec->AddString("cycles", "auto");
	sec->AddInt("cycleup", 500);
	// Values below 100 are percentages, so the two defaults differ in kind: cycleup raises the
	// speed by a fixed 500 cycles, cycledown lowers it by 20 percent.
	sec->AddInt("cycledown", 20);
	MSG_Define("CPU_CONFIGFILE_HELP",
		"core -- CPU Core used in emulation: simple,normal,full,dynamic,auto.\n"
		"        auto switches from normal to dynamic if appropriate.\n"
		"cycles -- Amount of instructions tarvik tries to emulate each millisecond.\n"
		"          Setting this higher than your machine can handle is bad!\n"
		"          You can also let Tarvik guess the correct value by setting it to max.\n"
		"          The default setting (auto) switches to max if appropriate.\n"
		"cycleup   -- Amount of cycles to increase/decrease with keycombo.\n"
		"cycledown    Setting it lower than 100 will be a percentage.\n");
}

// Comes ahead of the midi, sblaster, gus and speaker sections, so the mixer is set up before the
// sound devices.
void RegisterMixer(Configuration& conf)
{
	Section_prop* sec = conf.AddPropertySection("mixer", MIXER_SectionInit);
	sec->AddBool("nosound", false);
	sec->AddInt("rate", 22050);
	// At 22050 Hz a block of 2048 sample frames lasts about 93 ms. The 10 ms of prebuffer come on
	// top of that, about 220 frames.
	sec->AddInt("blocksize", 2048);
	sec->AddInt("prebuffer", 10);
	MSG_Define("MIXER_CONFIGFILE_HELP",
		"nosound -- Enable silent mode, sound is still emulated though.\n"
		"rate -- Mixer sample rate, setting any devices higher than this will\n"
		"        probably lower their sound quality.\n"
		"blocksize -- Mixer block size, larger blocks might help sound stuttering\n"
		"             but sound will also be more lagged.\n"
		"prebuffer -- How many milliseconds of data to keep on top of the blocksize.\n");
}

// Both handlers carry the re-run flag, so a change of this section can rebuild the MIDI output and
// the MPU-401 together, output first.
void RegisterMidi(Configuration& conf)
{
	Section_prop* sec = conf.AddPropertySection("midi", MIDI_SectionInit, true);
	sec->AddInitHandler(MPU401_SectionInit, true);
	sec->AddString("mpu401", "intelligent");
	sec->AddString("device", "default");
	sec->AddString("config", "");
	MSG_Define("MIDI_CONFIGFILE_HELP",
		"mpu401      -- Type of MPU-401 to emulate: none, uart or intelligent.\n"
		"device      -- Device that will receive the MIDI data from MPU-401.\n"
		"               This can be default,alsa,oss,win32,coreaudio,none.\n"
		"config      -- Special configuration options for the device. In Windows put\n"
		"               the id of the device you want to use. See README for details.\n");
}

void RegisterSblaster(Configuration& conf)
{
	Section_prop* sec = conf.AddPropertySection("sblaster", SBLASTER_SectionInit, true);
	sec->AddString("sbtype", "sb16");
	// A hexadecimal key, since port addresses are customarily written that way: 220 stands for
	// 0x220, which is 544 in decimal. The irq and dma keys below are plain decimal.
	sec->AddHex("sbbase", 0x220);
	sec->AddInt("irq", 7);
	sec->AddInt("dma", 1);
	// On a PC, channels 0 to 3 transfer bytes and 5 to 7 transfer words, so dma and hdma name
	// channels from different groups.
	sec->AddInt("hdma", 5);
	// A switch of this card that happens to share its name with the "mixer" section; the two are
	// unrelated keys.
	sec->AddBool("mixer", true);
	sec->AddString("oplmode", "auto");
	sec->AddInt("oplrate", 22050);
	MSG_Define("SBLASTER_CONFIGFILE_HELP",
		"sbtype -- Type of sblaster to emulate:none,sb1,sb2,sbpro1,sbpro2,sb16.\n"
		"sbbase,irq,dma,hdma -- The IO/IRQ/DMA/High DMA address of the soundblaster.\n"
		"mixer -- Allow the soundblaster mixer to modify the tarvik mixer.\n"
		"oplmode -- Type of OPL emulation: auto,cms,opl2,dualopl2,opl3.\n"
		"           On auto the mode is determined by sblaster type.\n"
		"           All OPL modes are 'Adlib', except for CMS.\n"
		"oplrate -- Sample rate of OPL music emulation.\n");
}

// The defaults keep clear of those in the sblaster section, so both cards can be enabled at once:
// port 0x240 against 0x220, IRQ 5 against 7, DMA 3 against 1 and 5.
void RegisterGus(Configuration& conf)
{
	Section_prop* sec = conf.AddPropertySection("gus", GUS_SectionInit, true);
	sec->AddBool("gus", true);
	sec->AddInt("gusrate", 22050);
	sec->AddHex("gusbase", 0x240);
	// Both interrupts may be equal, and so may both DMA channels; the defaults use this to occupy
	// just one of each.
	sec->AddInt("irq1", 5);
	sec->AddInt("irq2", 5);
	sec->AddInt("dma1", 3);
	sec->AddInt("dma2", 3);
	// The doubled backslash is C++ escaping; the stored value holds a single one.
	sec->AddString("ultradir", "C:\\ULTRASND");
	MSG_Define("GUS_CONFIGFILE_HELP",
		"gus -- Enable the Gravis Ultrasound emulation.\n"
		"gusbase,irq1,irq2,dma1,dma2 -- The IO/IRQ/DMA addresses of the \n"
		"           Gravis Ultrasound. (Same IRQ's and DMA's are OK.)\n"
		"gusrate -- Sample rate of Ultrasound emulation.\n"
		"ultradir -- Path to Ultrasound directory.  In this directory\n"
		"            there should be a MIDI directory that contains\n"
		"            the patch files for GUS playback.  Patch sets used\n"
		"            with Timidity should work fine.\n");
}

// Three independent sound devices share this section, and each init function has the re-run flag,
// so a change to one key can involve all of them.
void RegisterSpeaker(Configuration& conf)
{
	Section_prop* sec = conf.AddPropertySection("speaker", PCSPEAKER_SectionInit, true);
	sec->AddInitHandler(TANDYSOUND_SectionInit, true);
	sec->AddInitHandler(DISNEY_SectionInit, true);
	sec->AddBool("pcspeaker", true);
	sec->AddInt("pcrate", 22050);
	// Three states are needed, hence a text: off, on, and auto, which follows the `machine` key
	// and enables the sound only for tandy.
	sec->AddString("tandy", "auto");
	sec->AddInt("tandyrate", 22050);
	sec->AddBool("disney", false);
	MSG_Define("SPEAKER_CONFIGFILE_HELP",
		"pcspeaker -- Enable PC-Speaker emulation.\n"
		"pcrate -- Sample rate of the PC-Speaker sound generation.\n"
		"tandy -- Enable Tandy Sound System emulation (off,on,auto).\n"
		"         For auto Tandysound emulation is present only if machine is set to tandy.\n"
		"tandyrate -- Sample rate of the Tandy 3-Voice generation.\n"
		"disney -- Enable Disney Sound Source emulation.\n");
}

// Follows the cpu section, so the video BIOS is initialised after the video card it drives.
void RegisterBios(Configuration& conf)
{
	Section_prop* sec = conf.AddPropertySection("bios", BIOS_SectionInit);
	sec->AddInitHandler(INT10_SectionInit);
	sec->AddInitHandler(MOUSE_SectionInit);
	sec->AddInitHandler(JOYSTICK_SectionInit);
	// One value can hold a type and several options separated by blanks, as in "ch swap34 timed".
	sec->AddString("joysticktype", "2axis");
	MSG_Define("BIOS_CONFIGFILE_HELP",
		"joysticktype -- Type of joystick to emulate: none, 2axis, 4axis,\n"
		"                fcs (Thrustmaster) ,ch (CH Flightstick).\n"
		"                none disables joystick emulation.\n"
		"                2axis is the default and supports two joysticks.\n"
		"                Additional options: autofire, swap34 (swaps axes 3 and 4),\n"
		"                timed (use alternative joystick emulation).\n"
		"                Example: joysticktype=ch swap34 timed\n");
}

// Each port is a single text holding the device type first and then its parameters as name:value
// pairs, for example "modem listenport:5000". By default the first two ports exist as dummies and
// the last two are disabled.
void RegisterSerial(Configuration& conf)
{
	Section_prop* sec = conf.AddPropertySection("serial", SERIALPORTS_SectionInit, true);
	sec->AddString("serial1", "dummy");
	sec->AddString("serial2", "dummy");
	sec->AddString("serial3", "disabled");
	sec->AddString("serial4", "disabled");
	MSG_Define("SERIAL_CONFIGFILE_HELP",
		"serial1-4 -- set type of device connected to com port.\n"
		"             Can be disabled, dummy, modem, nullmodem, directserial.\n"
		"             Additional parameters must be in the same line in the form of\n"
		"             parameter:value. Parameter for all types is irq.\n"
		"             for directserial: realport (required).\n"
		"             for modem: listenport (optional).\n"
		"             for nullmodem: server, rxdelay, txdelay, telnet, usedtr,\n"
		"\t\t\t\t\t\t\t transparent, port, inhsocket (all optional).\n"
		"             Example: serial1=modem listenport:5000\n");
}

// The kernel comes first, then the memory managers and the CD-ROM extension that work on top of
// it. Only XMS and EMS have the re-run flag, so they can be rebuilt without starting the kernel
// again.
void RegisterDos(Configuration& conf)
{
	Section_prop* sec = conf.AddPropertySection("dos", DOS_ModuleInit);
	sec->AddInitHandler(XMS_SectionInit, true);
	sec->AddInitHandler(EMS_SectionInit, true);
	sec->AddInitHandler(MSCDEX_ModuleInit);
	sec->AddBool("xms", true);
	sec->AddBool("ems", true);
	// Unlike xms and ems this is a text, because max is a third choice besides true and false.
	sec->AddString("umb", "true");
	MSG_Define("DOS_CONFIGFILE_HELP",
		"xms -- Enable XMS support.\n"
		"ems -- Enable EMS support.\n"
		"umb -- Enable UMB support (false,true,max).\n");
}

void RegisterIpx(Configuration& conf)
{
	Section_prop* sec = conf.AddPropertySection("ipx", IPX_SectionInit, true);
	sec->AddBool("ipx", false);
	MSG_Define("IPX_CONFIGFILE_HELP",
		"ipx -- Enable ipx over UDP/IP emulation.\n");
}

void RegisterAutoexec(Configuration& conf)
{
	// Holds free lines of commands instead of keys, so there are no defaults to add.
	conf.AddLineSection("autoexec", AUTOEXEC_SectionInit);
	MSG_Define("AUTOEXEC_CONFIGFILE_HELP",
		"Lines in this section will be run at startup.\n");
}

} // namespace

// Do not sort these calls: their sequence is the build order. RegisterTarvik leads because it
// chooses the machine and sets up memory and ports; the shell's autoexec lines come last, when the
// devices and DOS are in place.
void TARVIK_RegisterConfig(Configuration& conf)
{
	RegisterTarvik(conf);
	RegisterRender(conf);
	RegisterCpu(conf);
	RegisterMixer(conf);
	RegisterMidi(conf);
	RegisterSblaster(conf);
	RegisterGus(conf);
	RegisterSpeaker(conf);
	RegisterBios(conf);
	RegisterSerial(conf);
	RegisterDos(conf);
	RegisterIpx(conf);
	RegisterAutoexec(conf);
	// Only names the function here; it runs the shell later, once the sections have been built.
	conf.SetStartFunction(SHELL_Start);
}

// Keeps "sdl" in front, so the host window and the key mapper are set up before the emulated
// machine.
void TARVIK_RegisterAllSections(Configuration& conf)
{
	TARVIK_RegisterSdlSection(conf);
	TARVIK_RegisterConfig(conf);
}
