// The one gate between the program and a meter. While an operation (a
// firmware transfer or erase, an output test, a diagnostics tool) owns a
// meter's link, no other command that changes the meter reaches it,
// whoever asks: a button, a timer, a window being hidden, a dialog's loop.
// The library wrapper of the link asks the gate before every call of an
// entry point of its library, so the gate lies beneath every caller.
//
//     {
//         TLinkGate::TOwner owning(link->gate, "firmware transfer");
//         for (page : pages) {
//             link->ProgramAppPage(page);  // the operation's own step: passes
//             DelaySeconds(0);             // a timer firing here is refused
//         }
//     }                                    // work held back runs now (posted)
//
// What is the operation's own: the operation runs on the main thread and
// pumps messages between its steps; everything else that happens meanwhile
// runs inside one of those pumps, one level deeper (platform::pumpDepth). A
// transfer's own steps run at the level where it took the gate. An
// operation whose steps come from the very loop that also serves the other
// windows (the output test's dialog) takes the gate without that, and opens
// a pass (TPass) around each step of its own.
//
// Reads (entries named Get..., Retrieve..., Read..., Check..., versions)
// pass always; every other entry is a command that changes the meter.
//
// A caller whose command was refused may hold it back (holdBack): when the
// owner lets go, the work is posted to the main thread with what the
// operation did (whether it restarted the application), and the caller
// decides there whether it is still wanted. A gate that goes with its link
// while it is owned posts its work too: the work holds the meter it is for
// (core/MeterClaim.h), never the link, and finds that meter gone.
//
// An operation belongs to one meter from its first step to its last
// (core/MeterClaim.h). Each of its steps runs inside a TMeterStep: while it
// lives, every call made at its pump level reaches the link only while that
// meter is behind it, reads included (another meter's answers would be taken
// for its own). What runs in the step's pauses, one level deeper, is not the
// step's and is not held to its meter.
//
// Threads: owners, passes and meter steps are taken and let go on the main
// thread; a library's thread that asks while an operation owns the link is
// refused (the operation's own steps are the main thread's).
#pragma once

#include "core/MeterKey.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

class TLinkGate {
public:
    TLinkGate() = default;
    TLinkGate(const TLinkGate&) = delete;
    TLinkGate& operator=(const TLinkGate&) = delete;
    ~TLinkGate();

    // What the operation did, told to the work held back.
    struct TEnd {
        // The meter's application was started while the operation owned
        // the link (it runs afresh, in its normal mode).
        bool applicationRestarted = false;
    };

    // An operation owns the link for its lifetime. With `ownLevelPasses`
    // its steps at the pump level where it took the gate pass; without,
    // only steps inside a TPass do. An owner taken while one owns the gate
    // already joins it (the outer one keeps it). A link freed meanwhile (a
    // cable pulled and another meter found behind it during an output
    // test) takes its gate along: the owner then lets go of nothing.
    class TOwner {
    public:
        TOwner(TLinkGate& gate, std::string what, bool ownLevelPasses = true);
        ~TOwner();
        TOwner(const TOwner&) = delete;
        TOwner& operator=(const TOwner&) = delete;

    private:
        std::shared_ptr<TLinkGate*> gate_;
        bool outer_ = false;
    };

    // One step of the owning operation, made from a loop that other
    // windows share: passes at the caller's level for its lifetime.
    class TPass {
    public:
        explicit TPass(TLinkGate& gate);
        ~TPass();
        TPass(const TPass&) = delete;
        TPass& operator=(const TPass&) = delete;

    private:
        std::shared_ptr<TLinkGate*> gate_;
        int previous_;
    };

    // An operation owns the link.
    bool owned() const { return ownerLevel_.load() >= 0; }
    // What owns it ("" when nothing does).
    std::string ownerText() const;

    // One step of an operation that belongs to `meter` (see above). Steps
    // nest; the innermost at a level decides.
    class TMeterStep {
    public:
        explicit TMeterStep(TMeterKey meter);
        ~TMeterStep();
        TMeterStep(const TMeterStep&) = delete;
        TMeterStep& operator=(const TMeterStep&) = delete;
    };
    // How the meter behind this gate's link stands to a step's meter; set
    // by the link. Unset, every meter is the step's.
    void setMeterMatch(std::function<CMeterMatch(const TMeterKey&)> match);

    enum class CAdmission {
        Admitted,
        Owned,       // another operation owns the link
        OtherMeter,  // a step of an operation whose meter is not behind the link
    };
    // May the call of `entry` (the library's entry point name) reach the
    // meter now? Counts the refusals; notes a start of the application by
    // the operation.
    CAdmission admission(std::string_view entry);
    bool admits(std::string_view entry) { return admission(entry) == CAdmission::Admitted; }
    // The same for a command of the link core that is not one entry (the
    // settings send): refused while another owns the link.
    CAdmission writeAdmission() { return admission({}); }
    bool admitsWrite() { return admits({}); }
    // What writeAdmission would answer now, counting nothing (for a caller
    // that decides before its command whether it will be held back).
    CAdmission writeAdmissionNow() const { return decide({}); }
    // The meter of the step running now at the caller's level, and whether
    // there is one (main thread).
    static bool stepMeter(TMeterKey& meter);

    // Work refused now and wanted after the operation: posted to the main
    // thread when the owner lets go, or when the gate goes with its link
    // (the work must hold no link: a claim of its meter). A later hold with the same key
    // replaces the earlier (the typing pause fired twice sends once).
    void holdBack(const std::string& key, std::function<void(const TEnd&)> resume);
    // Work held back now (keys), for tests and the status.
    std::vector<std::string> heldBack() const;

    // The entry only reads the meter.
    static bool IsReadEntry(std::string_view entry);

    // Calls refused since the gate was made.
    std::uint64_t refusals() const { return refusals_.load(); }

private:
    CAdmission decide(std::string_view entry) const;

    struct THeld {
        std::string key;
        std::function<void(const TEnd&)> resume;
    };
    void release();

    // The pump level at which the owner took the gate, -1: not owned.
    std::atomic<int> ownerLevel_{-1};
    // The level whose calls pass, -1: none.
    std::atomic<int> passLevel_{-1};
    std::atomic<bool> applicationStarted_{false};
    std::atomic<std::uint64_t> refusals_{0};
    mutable std::mutex lock_;
    std::function<CMeterMatch(const TMeterKey&)> meterMatch_;
    std::string what_;
    std::vector<THeld> held_;
    // This gate while it exists, null after: what owners and passes hold
    // (main thread only).
    std::shared_ptr<TLinkGate*> alive_ = std::make_shared<TLinkGate*>(this);
};
