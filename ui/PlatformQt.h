// The Qt implementations of the platform services the program installs at
// start-up: the main thread (queued calls and a nested event loop for the
// message-pumping wait), message boxes and the per-user settings store.
#pragma once

#include "platform/Platform.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <memory>
#include <mutex>

class QMessageBox;
class QSettings;

// Work for the main thread waits in a queue of ours; the main thread is
// woken by one event for all the work queued until it runs it. Without a
// QCoreApplication posted work is dropped (nothing would run it).
class QtMainThread final : public platform::MainThread {
public:
    QtMainThread();
    void post(std::function<void()> work) override;
    // The wake-up events posted so far (for tests).
    static std::uint64_t wakeUps();
    bool isMainThread() const override;
    // On the main thread a nested event loop ended by a timer, so timers,
    // queued calls and window events run inside the wait; a wait of zero or
    // less (or not a number) processes what is pending once. Elsewhere a
    // plain sleep.
    void pumpFor(double seconds) override;
    // The main thread's event loop level (QThread::loopLevel).
    int eventLoopLevel() const override;
};

// A QMessageBox with the buttons and icon asked for, modal on the main
// thread. Closing the box without a button answers Cancel where the set has
// one, No for Yes/No, Abort for Abort/Retry/Ignore and Ok for Ok. Asked from
// another thread the box is shown on the main thread without waiting for it
// (nothing may wait on the main thread) and the first button's answer is
// returned; without a QApplication the text goes to standard error.
//
// A box belongs to the window that asked: the modal dialog running (or a
// stay-on-top window the operator is in) when there is one, else the
// prompt's owner window (the main window). It is centred on that window and
// stacks above it, and a box asked without a caption carries the program's
// caption rather than the executable's file name. A box is wide enough for
// its title.
class QtPrompt final : public platform::Prompt {
public:
    platform::PromptAnswer ask(const std::string& caption, const std::string& text,
                               platform::PromptButtons buttons, platform::PromptIcon icon) override;
    // The default answer's button is the box's default (Enter), and the
    // answer where no box can wait (off the main thread, no QApplication).
    platform::PromptAnswer askWithDefault(const std::string& caption, const std::string& text,
                                          platform::PromptButtons buttons, platform::PromptIcon icon,
                                          platform::PromptAnswer defaultAnswer) override;

    // The owner is not owned and may go first (it is then forgotten).
    void setOwner(QWidget* owner, const QString& programCaption);
    QWidget* owner() const;
    const QString& programCaption() const { return programCaption_; }

private:
    static QMessageBox* makeBox(const QPointer<QWidget>& owner, const QString& programCaption,
                                const std::string& caption, const std::string& text,
                                platform::PromptButtons buttons, platform::PromptIcon icon,
                                platform::PromptAnswer defaultAnswer);

    QPointer<QWidget> owner_;
    QString programCaption_;
};

// QSettings in the user scope (organisation "Varsen", application
// "Interface Software"), or an ini file of its own. Registry-style keys with
// "\" are stored with "/". Safe from any thread.
class QtSettingsStore final : public platform::SettingsStore {
public:
    QtSettingsStore();
    explicit QtSettingsStore(const QString& iniFile);
    ~QtSettingsStore() override;

    bool read(const std::string& key, std::string& value) override;
    // Written through at once: QSettings finds a failure only on writing
    // its file out.
    bool write(const std::string& key, const std::string& value) override;
    void sync();

private:
    std::mutex lock_;
    std::unique_ptr<QSettings> settings_;
};

// Installs the three services above (made on first call; call it once the
// QApplication exists). uninstallQtPlatform() puts the fallbacks back and
// writes the settings out; call it before the QApplication goes.
void installQtPlatform();
void uninstallQtPlatform();
// The installed prompt's owner window and the program's caption (see
// QtPrompt).
void setPromptOwner(QWidget* owner, const QString& programCaption);
