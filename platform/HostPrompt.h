// The program's prompt service as the libraries it loads reach it.
//
// A shared library of ours (TessiqLink2_0) has its own copy of this layer,
// so its prompt service is not the program's. The program therefore exports
// one C function, VarsenHostPrompt, and a library asks through askHost(),
// which finds that function in the process at run time. Without it (a test
// program, a foreign host) askHost() falls back to the library's own prompt
// service, whose own fallback writes to standard error.
//
// The C codes are the enumerations' values: buttons = PromptButtons, icon =
// PromptIcon, the answer = PromptAnswer, each as int. Texts are UTF-8; a
// null text reads as empty.
#pragma once

#include "platform/Platform.h"

extern "C" int VarsenHostPrompt(const char* caption, const char* text, int buttons, int icon);

namespace platform {

inline constexpr const char* kHostPromptName = "VarsenHostPrompt";
using HostPromptFunction = int (*)(const char* caption, const char* text, int buttons, int icon);

// For a library: asks through the program's VarsenHostPrompt when the
// process has one, otherwise through this module's prompt service.
PromptAnswer askHost(const std::string& caption, const std::string& text,
                     PromptButtons buttons = PromptButtons::Ok, PromptIcon icon = PromptIcon::None);

// The body of the program's VarsenHostPrompt: decodes the codes (unknown
// buttons read as Ok, an unknown icon as None), asks this module's prompt
// service and answers the code of the answer. Never throws: a failing
// prompt answers the first button's answer.
int answerHostPrompt(const char* caption, const char* text, int buttons, int icon) noexcept;

// The first button's answer of a button set (Ok, Ok, Yes, Yes, Retry, Abort).
PromptAnswer firstAnswer(PromptButtons buttons);

}  // namespace platform
