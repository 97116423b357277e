// Test doubles for the two dialog services: file dialogs answered from a
// script, and modal runs of the program's dialogs handed to a test function
// (which can fill in and press the dialog's real controls) instead of exec().
#pragma once

#include "platform/Platform.h"
#include "ui/DialogService.h"

#include <QDialog>

#include <deque>
#include <functional>
#include <string>
#include <vector>

// Answers each file dialog with the next scripted name; with the script
// empty the dialog is cancelled. Every request is kept for inspection.
class ScriptedFileDialogs final : public platform::FileDialogs {
public:
    ScriptedFileDialogs() { platform::setFileDialogs(this); }
    ~ScriptedFileDialogs() override { platform::setFileDialogs(nullptr); }
    ScriptedFileDialogs(const ScriptedFileDialogs&) = delete;
    ScriptedFileDialogs& operator=(const ScriptedFileDialogs&) = delete;

    void answer(const std::string& fileName) { answers_.push_back(fileName); }
    void cancelNext() { answers_.push_back(std::string(1, '\0')); }

    platform::FileDialogResult choose(const platform::FileDialogRequest& request) override
    {
        requests.push_back(request);
        platform::FileDialogResult result;
        result.filterIndex = request.filterIndex;
        if (answers_.empty() || answers_.front() == std::string(1, '\0')) {
            if (!answers_.empty())
                answers_.pop_front();
            return result;
        }
        result.accepted = true;
        result.fileName = request.kind == platform::FileDialogKind::Folder
                              ? answers_.front()
                              : platform::applyDefaultExtension(answers_.front(), request.defaultExt);
        answers_.pop_front();
        return result;
    }

    std::vector<platform::FileDialogRequest> requests;

private:
    std::deque<std::string> answers_;
};

// Hands each modal run to the next scripted function (it answers the
// dialog's result); with none left the dialog is rejected. The object names
// of the dialogs run are kept.
class ScriptedModalRunner final : public ModalRunner {
public:
    using Script = std::function<int(QDialog&)>;
    ScriptedModalRunner() { setModalRunner(this); }
    ~ScriptedModalRunner() override { setModalRunner(nullptr); }
    ScriptedModalRunner(const ScriptedModalRunner&) = delete;
    ScriptedModalRunner& operator=(const ScriptedModalRunner&) = delete;

    void then(Script script) { scripts_.push_back(std::move(script)); }

    int run(QDialog& dialog) override
    {
        ran.push_back(dialog.objectName().toStdString());
        if (scripts_.empty())
            return QDialog::Rejected;
        Script script = std::move(scripts_.front());
        scripts_.pop_front();
        return script(dialog);
    }

    std::vector<std::string> ran;

private:
    std::deque<Script> scripts_;
};
