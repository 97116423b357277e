// A library with its own copy of the platform layer, as TessiqLink2_0 has,
// that asks a question through the program's prompt.
#include "platform/HostPrompt.h"

extern "C" __attribute__((visibility("default"))) int PlatformTestAsk(const char* text, int buttons)
{
    return static_cast<int>(platform::askHost("Asker", text, static_cast<platform::PromptButtons>(buttons),
                                              platform::PromptIcon::Warning));
}
