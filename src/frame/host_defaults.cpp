// Weak defaults of front-end services, for tests and tools built without the front end
// (src/host), whose definitions replace them in the program.
#include <cstdint>

__attribute__((weak)) void GFX_UpdateTitle(int32_t, int32_t, bool) {}
