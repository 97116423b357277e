// The one operation of the current link that runs on the main thread with
// the message pump turning (a firmware transfer or erase, a diagnostics
// tool). While it runs nothing may free or replace the link or unload its
// library: the pump runs menu commands, timers and the close of the main
// window in the middle of it, and each of those would pull the link from
// under the operation's next page.
//
//     {
//         TLinkOperation::TScope running(TLinkOperation::Kind::Application);
//         for (page : pages) {
//             if (TLinkOperation::stopRequested())   // at a page boundary
//                 break;
//             link->ProgramAppPage(page);
//             pump();
//         }
//     }                                             // observers told
//
// The commands that would drop the link ask `running()` and refuse (the
// main window disables them through the observer); the close of the
// program asks the operator, then `requestStop()` ends the transfer at its
// next page boundary and the close runs again once the scope has ended.
//
// Main thread only (it is part of the main thread's own nesting), but for
// divertPrompt and tellUnattended; the observer is called on the main
// thread when an operation begins or ends.
#pragma once

#include "core/LinkGate.h"
#include "core/MeterMemory.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class TLinkOperation {
public:
    enum class Kind {
        None,
        // A firmware transfer or erase: stopping it leaves the meter without
        // a working application or FPGA image.
        Application,
        FPGA,
        // Any other tool that works on the link for a while.
        Other,
    };

    // Marks one operation for its lifetime. A scope inside a running one
    // (a tool whose step is itself guarded) keeps the outer one's kind
    // unless the outer one is Other. The outermost scope owns the current
    // link's gate: nothing but the operation's own steps reaches the meter
    // until it ends.
    class TScope {
    public:
        explicit TScope(Kind kind);
        ~TScope();
        TScope(const TScope&) = delete;
        TScope& operator=(const TScope&) = delete;

    private:
        Kind previous_;
        int previousLevel_;
        std::unique_ptr<TLinkGate::TOwner> owner_;
    };

    // What the gate is told owns the meter, by kind.
    static const char* ownerText(Kind kind);
    // Added to a message shown while a firmware transfer runs (the
    // transfer lies beneath the box and waits for it); empty otherwise,
    // and for a text that already says so.
    static std::string promptNote(const std::string& text);
    static constexpr const char* TransferWaitsText = "The firmware transfer waits while this message is open.";

    // A box that nobody asked for while a firmware transfer runs is not
    // shown: one asked from within the transfer's pauses (a timer, a
    // listener's work, a library's thread), not by the transfer's own
    // steps (its pump level) nor in answer to the operator's own input
    // (platform::OperatorInput). A modal box there would halt the transfer,
    // the meter half written, until someone came to answer it. Its text is
    // told unattended instead (tellUnattended) and the asker gets the
    // unattended answer (platform::PromptDivert: the default given, else
    // the answer of a box closed without a button, which for a question is
    // the one that changes nothing). The program installs it as the prompt
    // service's divert; any thread.
    static bool divertPrompt(const std::string& caption, const std::string& text);

    // What work that runs unattended has to say where no box may stand (a
    // box held off by divertPrompt; work an operation held back, which runs
    // once it has ended): one line to the trace, to the communications
    // panel's list (the driver message) and to the sink the main window
    // sets (its status bar). Any thread: from another it is told on the
    // main thread.
    static void tellUnattended(const std::string& text);
    // Null removes it. Main thread.
    static void setUnattendedSink(std::function<void(const std::string&)> sink);

    static bool running() { return kind_ != Kind::None; }
    static Kind kind() { return kind_; }
    static bool isFirmwareTransfer()
    {
        const Kind now = kind_;
        return now == Kind::Application || now == Kind::FPGA;
    }

    // Asks the running operation to end at its next page boundary; cleared
    // when the outermost scope ends.
    static void requestStop();
    static bool stopRequested() { return stopRequested_; }

    // The question the close of the program asks while a transfer runs
    // (empty for other operations). It is modal: the transfer's own loop
    // lies beneath it, so the question says that the transfer waits.
    // Nothing else that opens a question can be started meanwhile: the
    // main window holds every command that reaches the meter while an
    // operation runs.
    static std::string exitQuestion();

    // What a cut or failed transfer left in a meter: its application or
    // FPGA image erased and not whole again. The advice the program gives
    // about a stopped meter, and Info's summary, follow it (program it
    // again, not start it). One note per meter and kind, the meter being
    // the cable's serial and the meter's own serial as the settings memory
    // keys it: a cut on one meter leaves another's note alone, and only a
    // transfer of that kind that ends whole on the same meter takes it
    // back. A meter whose own serial is not known (no status yet, or it
    // reports none) is taken by its cable: the note of a meter behind that
    // cable speaks for it.
    static void noteIncomplete(Kind kind, const TMeterKey& meter);
    static void noteComplete(Kind kind, const TMeterKey& meter);
    static bool leftIncomplete(Kind kind, const TMeterKey& meter);
    static void forgetIncomplete();

    // A transfer that ends whole (noteComplete) leaves the meter's
    // application stopped unless the tool starts it again, and the FPGA
    // tool does not: what waits for the application to run (the connection
    // sequence) marks the count when it begins, and asks later whether a
    // transfer that ended whole since then speaks for its meter (the last
    // one does: one meter at a time is behind the link).
    static std::uint64_t wholeTransfers() { return wholeTransfers_; }
    static bool endedWholeSince(std::uint64_t mark, const TMeterKey& meter);

    // Told when an operation begins or ends (the main window follows it
    // with its Reset and Disconnect commands). Null removes it.
    static void setObserver(std::function<void()> observer);

private:
    static void notify();

    // Written on the main thread only; read also by divertPrompt on a
    // library's thread.
    static inline std::atomic<Kind> kind_{Kind::None};
    // The pump level of the running firmware transfer's own steps (where
    // its scope was taken); -1 while none runs.
    static inline int transferLevel_ = -1;
    static inline std::function<void(const std::string&)> unattendedSink_;
    static inline bool stopRequested_ = false;
    static inline std::function<void()> observer_;
    struct TIncomplete {
        Kind kind;
        TMeterKey meter;
    };
    // The meters whose application, or FPGA image, a transfer left
    // incomplete.
    static inline std::vector<TIncomplete> incomplete_;
    static inline std::uint64_t wholeTransfers_ = 0;
    static inline TMeterKey lastWhole_;
};
