// A prompt service for tests: records every question and answers from a
// script, so no message box ever waits for a person.
//
//     testsupport::ScriptedPrompt prompt;
//     prompt.answers = {PromptAnswer::No};            // first question: No
//     prompt.answerFor = [](const auto& q) { ... };   // then by question
//     platform::setPrompt(&prompt);                   // or PlatformServices
//     ...
//     EXPECT_EQ(prompt.count("Would you like to exit program?"), 1);
//
// The answer of a question: the next one of `answers`, else `answerFor`'s,
// else `defaultAnswer` when set, else the question's default button, else
// the first button's answer (what the platform's fallback gives). Safe from any thread; the script is set up
// before the code under test runs.
#pragma once

#include "platform/HostPrompt.h"
#include "platform/Platform.h"

#include <algorithm>
#include <cstdio>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace testsupport {

class ScriptedPrompt : public platform::Prompt {
public:
    struct Question {
        std::string caption, text;
        platform::PromptButtons buttons = platform::PromptButtons::Ok;
        platform::PromptIcon icon = platform::PromptIcon::None;
        bool onMainThread = true;
        // The default button the question offered (askWithDefault).
        std::optional<platform::PromptAnswer> defaultButton;
    };

    // --- Script -----------------------------------------------------------
    std::deque<platform::PromptAnswer> answers;
    std::function<platform::PromptAnswer(const Question&)> answerFor;
    std::optional<platform::PromptAnswer> defaultAnswer;
    // Every question raises instead of answering (a prompt service that
    // fails).
    bool raise = false;
    // Each question is also written to standard error ("asked plain:" for an
    // Ok box without icon, "asked other:" otherwise), where a death test sees
    // it.
    bool echo = false;

    ScriptedPrompt() = default;
    explicit ScriptedPrompt(platform::PromptAnswer answer) : defaultAnswer(answer) {}

    platform::PromptAnswer ask(const std::string& caption, const std::string& text,
                               platform::PromptButtons buttons, platform::PromptIcon icon) override
    {
        return answer(Question{caption, text, buttons, icon, platform::isMainThread(), std::nullopt});
    }
    platform::PromptAnswer askWithDefault(const std::string& caption, const std::string& text,
                                          platform::PromptButtons buttons, platform::PromptIcon icon,
                                          platform::PromptAnswer defaultButton) override
    {
        return answer(Question{caption, text, buttons, icon, platform::isMainThread(), defaultButton});
    }

private:
    platform::PromptAnswer answer(const Question& q)
    {
        const std::string& caption = q.caption;
        const std::string& text = q.text;
        const platform::PromptButtons buttons = q.buttons;
        const platform::PromptIcon icon = q.icon;
        if (echo)
            std::fprintf(stderr, "asked %s: %s|%s|\n",
                         buttons == platform::PromptButtons::Ok && icon == platform::PromptIcon::None ? "plain"
                                                                                                   : "other",
                         caption.c_str(), text.c_str());
        std::optional<platform::PromptAnswer> scripted;
        {
            std::lock_guard<std::mutex> guard(lock_);
            asked_.push_back(q);
            if (!answers.empty()) {
                scripted = answers.front();
                answers.pop_front();
            }
        }
        if (raise)
            throw std::runtime_error("prompt failed");
        if (scripted)
            return *scripted;
        if (answerFor)
            return answerFor(q);
        if (defaultAnswer)
            return *defaultAnswer;
        return q.defaultButton ? *q.defaultButton : platform::firstAnswer(buttons);
    }

public:
    // --- Record -----------------------------------------------------------
    std::vector<Question> asked() const
    {
        std::lock_guard<std::mutex> guard(lock_);
        return asked_;
    }
    std::vector<std::string> texts() const
    {
        std::lock_guard<std::mutex> guard(lock_);
        std::vector<std::string> out;
        for (const Question& q : asked_)
            out.push_back(q.text);
        return out;
    }
    std::vector<std::string> captions() const
    {
        std::lock_guard<std::mutex> guard(lock_);
        std::vector<std::string> out;
        for (const Question& q : asked_)
            out.push_back(q.caption);
        return out;
    }
    int size() const
    {
        std::lock_guard<std::mutex> guard(lock_);
        return static_cast<int>(asked_.size());
    }
    bool empty() const { return size() == 0; }
    // The last question; an empty one when none was asked.
    Question last() const
    {
        std::lock_guard<std::mutex> guard(lock_);
        return asked_.empty() ? Question{} : asked_.back();
    }
    // The first question's text, for a failure message ("" when none).
    std::string firstText() const
    {
        std::lock_guard<std::mutex> guard(lock_);
        return asked_.empty() ? std::string() : asked_.front().text;
    }
    // Questions whose text holds `fragment`.
    int count(const std::string& fragment) const
    {
        std::lock_guard<std::mutex> guard(lock_);
        return static_cast<int>(std::count_if(asked_.begin(), asked_.end(), [&](const Question& q) {
            return q.text.find(fragment) != std::string::npos;
        }));
    }
    bool askedStarting(const std::string& start) const
    {
        std::lock_guard<std::mutex> guard(lock_);
        return std::any_of(asked_.begin(), asked_.end(),
                           [&](const Question& q) { return q.text.rfind(start, 0) == 0; });
    }
    int offMainThread() const
    {
        std::lock_guard<std::mutex> guard(lock_);
        return static_cast<int>(
            std::count_if(asked_.begin(), asked_.end(), [](const Question& q) { return !q.onMainThread; }));
    }
    void clear()
    {
        std::lock_guard<std::mutex> guard(lock_);
        asked_.clear();
    }

private:
    mutable std::mutex lock_;
    std::vector<Question> asked_;
};

}  // namespace testsupport
