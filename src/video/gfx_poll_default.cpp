// The host event pump the card calls at every frame start. This weak default does nothing,
// for programs and tests built without the host front end, whose definition replaces it.
__attribute__((weak)) void GFX_PollEvents() {}
