// Message boxes for code without windows: the replaceable prompt service, its
// standard-error fallback, and the way libraries reach the program's prompt.
#include "platform/HostPrompt.h"

#include <dlfcn.h>

#include <atomic>
#include <cstdio>

namespace platform {

namespace {

class StandardErrorPrompt final : public Prompt {
public:
    PromptAnswer ask(const std::string& caption, const std::string& text, PromptButtons buttons,
                     PromptIcon) override
    {
        // One write per message, so that lines from several threads do not mix.
        if (caption.empty())
            std::fprintf(stderr, "%s\n", text.c_str());
        else
            std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
        return firstAnswer(buttons);
    }
};

StandardErrorPrompt& fallbackPrompt()
{
    static StandardErrorPrompt instance;
    return instance;
}

std::atomic<Prompt*> installedPrompt {nullptr};

bool validButtons(int code)
{
    return code >= static_cast<int>(PromptButtons::Ok) && code <= static_cast<int>(PromptButtons::AbortRetryIgnore);
}

bool validIcon(int code)
{
    return code >= static_cast<int>(PromptIcon::None) && code <= static_cast<int>(PromptIcon::Question);
}

bool validAnswer(int code)
{
    return code >= static_cast<int>(PromptAnswer::Ok) && code <= static_cast<int>(PromptAnswer::Ignore);
}

}  // namespace

PromptAnswer firstAnswer(PromptButtons buttons)
{
    switch (buttons) {
    case PromptButtons::Ok:
    case PromptButtons::OkCancel:
        return PromptAnswer::Ok;
    case PromptButtons::YesNo:
    case PromptButtons::YesNoCancel:
        return PromptAnswer::Yes;
    case PromptButtons::RetryCancel:
    case PromptButtons::Retry:
        return PromptAnswer::Retry;
    case PromptButtons::AbortRetryIgnore:
        return PromptAnswer::Abort;
    }
    return PromptAnswer::Ok;
}

void setPrompt(Prompt* impl)
{
    installedPrompt.store(impl);
}

namespace {

std::atomic<PromptNote> installedNote{nullptr};

// The text with what the program adds to every box of this moment.
std::string noted(const std::string& text)
{
    // The note asks for the main thread itself: a library that carries its
    // own copy of this layer asks no box of the main thread's, and must not
    // pull the main-thread service into its static start-up for it.
    const PromptNote note = installedNote.load();
    if (note == nullptr)
        return text;
    const std::string addition = note(text);
    return addition.empty() ? text : text + "\n\n" + addition;
}

std::atomic<PromptDivert> installedDivert{nullptr};

bool diverted(const std::string& caption, const std::string& text)
{
    const PromptDivert divert = installedDivert.load();
    return divert != nullptr && divert(caption, text);
}

}  // namespace

void setPromptNote(PromptNote note)
{
    installedNote.store(note);
}

void setPromptDivert(PromptDivert divert)
{
    installedDivert.store(divert);
}

PromptAnswer escapeAnswer(PromptButtons buttons)
{
    switch (buttons) {
    case PromptButtons::Ok: return PromptAnswer::Ok;
    case PromptButtons::OkCancel:
    case PromptButtons::YesNoCancel:
    case PromptButtons::RetryCancel: return PromptAnswer::Cancel;
    case PromptButtons::YesNo: return PromptAnswer::No;
    case PromptButtons::AbortRetryIgnore: return PromptAnswer::Abort;
    case PromptButtons::Retry: return PromptAnswer::Retry;
    }
    return PromptAnswer::Ok;
}

PromptAnswer ask(const std::string& caption, const std::string& text, PromptButtons buttons, PromptIcon icon)
{
    if (diverted(caption, text))
        return escapeAnswer(buttons);
    Prompt* impl = installedPrompt.load();
    return (impl ? *impl : static_cast<Prompt&>(fallbackPrompt())).ask(caption, noted(text), buttons, icon);
}

PromptAnswer ask(const std::string& caption, const std::string& text, PromptButtons buttons, PromptIcon icon,
                 PromptAnswer defaultAnswer)
{
    if (diverted(caption, text))
        return defaultAnswer;
    if (Prompt* impl = installedPrompt.load())
        return impl->askWithDefault(caption, noted(text), buttons, icon, defaultAnswer);
    fallbackPrompt().ask(caption, noted(text), buttons, icon);
    return defaultAnswer;
}

int answerHostPrompt(const char* caption, const char* text, int buttons, int icon) noexcept
{
    const PromptButtons set = validButtons(buttons) ? static_cast<PromptButtons>(buttons) : PromptButtons::Ok;
    const PromptIcon picture = validIcon(icon) ? static_cast<PromptIcon>(icon) : PromptIcon::None;
    try {
        return static_cast<int>(ask(caption ? caption : "", text ? text : "", set, picture));
    } catch (...) {
        return static_cast<int>(firstAnswer(set));
    }
}

PromptAnswer askHost(const std::string& caption, const std::string& text, PromptButtons buttons, PromptIcon icon)
{
    // Looked up at each call: prompts are rare, and the answer stays right
    // whoever loaded us.
    if (auto host = reinterpret_cast<HostPromptFunction>(dlsym(RTLD_DEFAULT, kHostPromptName))) {
        const int answer = host(caption.c_str(), text.c_str(), static_cast<int>(buttons), static_cast<int>(icon));
        return validAnswer(answer) ? static_cast<PromptAnswer>(answer) : firstAnswer(buttons);
    }
    return ask(caption, text, buttons, icon);
}

}  // namespace platform
