// The small layer that stands in for the operating-system services the meter
// tool relies on: loading libraries by name, the main thread and its
// message-pumping wait, the trace viewer channel, the interface system's
// message pipe, message boxes, folders and the per-user settings store.
//
// core/ sees only this header. The Qt program installs its implementations
// of the replaceable services at start-up; tests may install their own. Each
// service has a plain fallback so that code without Qt runs on its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace platform {

// ---------------------------------------------------------------------------
// Libraries
// ---------------------------------------------------------------------------

// An opened library. Null means "not loaded".
struct Library;

// Opens a library by the name the program knows it under ("Kiv3_3.DLL").
// Looks in `besideFolder` (the folder of the module that loads it; empty
// means the program's folder) first as given and then as lib<stem>.so, then
// through the system's normal search as lib<stem>.so (the stem is the name
// without its extension, case kept: "Kiv3_3.DLL" -> "libKiv3_3.so"). A name
// that holds a "/" is a path: only it and lib<stem>.so beside it are tried.
// Opens with RTLD_NOW | RTLD_LOCAL.
//
// The entry callback, as the Windows loader runs it: a library that exports
// `int DllMain(void* module, uint32_t reason, void* reserved)` is called with
// reason 1 after it is first opened (module is the dlopen handle, reserved
// null); a zero answer is followed by reason 0, the library is closed and
// the load fails. Opening a library that is already open through this layer
// gives a new handle without a second attach; the detach (reason 0) comes
// when the last handle is unloaded. Calls of DllMain are serialised.
//
// On failure answers null and, when `error` is given, says why in a sentence
// that names the library.
Library* loadLibrary(const std::string& name, const std::string& besideFolder = {},
                     std::string* error = nullptr);

// The address of an exported name, or null.
void* librarySymbol(Library* lib, const char* name);

// Calls DllMain with reason 0 when the library has one (and this is its last
// handle), then closes it and frees the handle. A null library is ignored.
void unloadLibrary(Library* lib);

// The full path the library was opened from.
std::string libraryPath(const Library* lib);

// The folder that holds the shared object or executable containing `address`
// (used by a library to find its neighbours).
std::string moduleFolderOf(const void* address);

// ---------------------------------------------------------------------------
// The main thread
// ---------------------------------------------------------------------------

class MainThread {
public:
    virtual ~MainThread() = default;
    // Queues `work` to run on the main thread; never blocks the caller.
    virtual void post(std::function<void()> work) = 0;
    // True on the thread that runs the program's windows.
    virtual bool isMainThread() const = 0;
    // The message-pumping wait on the main thread: returns after `seconds`,
    // running posted work, timers and window events meanwhile.
    virtual void pumpFor(double seconds) = 0;
    // How deep the main thread is in event loops of its own (modal boxes
    // and dialogs, nested loops) beyond the waits of delaySeconds; 0 for a
    // service without any.
    virtual int eventLoopLevel() const { return 0; }
};

// Installs the main-thread service (not owned); null restores the fallback.
// The fallback treats the thread that first used the layer as the main
// thread (in a program that is the thread that runs its static
// initialisation, i.e. the process's first thread), keeps posted work in a
// queue that pumpFor and processPosted run on that thread. Posting is safe
// from any thread; work that throws is reported on standard error and the
// rest still runs.
void setMainThread(MainThread* impl);
MainThread& mainThread();

// Fallback service only: makes the calling thread the main thread (for code
// that runs its own loop on a thread other than the first).
void adoptMainThread();

// Runs `work` on the main thread without waiting for it.
void runOnMainThread(std::function<void()> work);
bool isMainThread();

// The message-pumping wait: on the main thread the installed service pumps;
// on any other thread a plain sleep. A negative or non-finite wait returns
// after one round of pending work.
void delaySeconds(double seconds);

// How deep the main thread now runs in message pumps: the waits of
// delaySeconds under way on it and the service's own event loops. Work that
// a pump runs (a timer, a queued call, a window's event, a modal box) sees
// a deeper level than the code that called the pump, so code that must
// tell its own steps from what runs in its pauses compares the levels. Off
// the main thread it answers -1.
int pumpDepth();

// The operator's own input (a click, a key, a window's close) while the main
// thread handles it: the program's event dispatch holds one of these for the
// time such an event is delivered. A box asked at the very pump level where
// one is held answers what the operator just did; one asked deeper (a timer
// or posted work that ran in a pause of that handling) does not. Off the main
// thread it marks nothing.
class OperatorInput {
public:
    OperatorInput();
    ~OperatorInput();
    OperatorInput(const OperatorInput&) = delete;
    OperatorInput& operator=(const OperatorInput&) = delete;

private:
    bool marked_;
};
// The innermost OperatorInput held on the main thread was taken at the
// current pump level (false off the main thread).
bool operatorInputHere();

// Fallback service only: runs the work posted so far (tests call it where a
// program would run its event loop); work that this work posts waits for the
// next call. Answers how many items ran; off the main thread it runs nothing
// and answers 0.
int processPosted();

// ---------------------------------------------------------------------------
// Trace viewer and message pipe
// ---------------------------------------------------------------------------

// Sends one trace line to the viewer listening under `windowClass`
// ("TDebugMessageFormMulti", "TDebugMessageForm"): one datagram of the
// colour's low 24 bits (32-bit little-endian) followed by the UTF-16LE text
// and its terminating zero. Never blocks; with no viewer nothing is sent; a
// viewer that does not keep up loses lines. Safe from any thread; one
// system call and no allocation per line.
void sendTrace(const char* windowClass, std::uint32_t colour, const std::u16string& text);
void sendTrace(const char* windowClass, std::uint32_t colour, const char16_t* text,
               std::size_t length);

// A function shown each trace line before it is sent, with the socket path
// of its channel: when it answers true the line is its own and is not
// sent. The test programs' trace collectors take their lines this way: the
// system's datagram queue holds only a few lines (ten by default), and on
// a busy machine a reader thread falls behind a burst and loses some. None
// is set in the program. Called on the tracing thread; set it before the
// threads that trace start, and clear it before what it reaches goes.
using TraceTap = bool (*)(const char* channelPath, std::uint32_t colour, const char16_t* text,
                          std::size_t length);
void setTraceTap(TraceTap tap);

// Sends one byte to the message pipe of the interface system
// ("CBXMsgPipeFTDI"). False when nobody listens.
bool sendPipeByte(const char* windowClass, std::uint8_t value);

// The socket path the two channels above use for a window class name:
// $XDG_RUNTIME_DIR/<class>, or /tmp/<class>-<uid> when that is unset or
// empty. Read anew on every send.
std::string channelPath(const char* windowClass);

// ---------------------------------------------------------------------------
// Message boxes
// ---------------------------------------------------------------------------

// Retry: one Retry button (a warning that sends the operator back to the
// entry).
enum class PromptButtons { Ok, OkCancel, YesNo, YesNoCancel, RetryCancel, AbortRetryIgnore, Retry };
enum class PromptIcon { None, Information, Warning, Error, Question };
enum class PromptAnswer { Ok, Cancel, Yes, No, Retry, Abort, Ignore };

class Prompt {
public:
    virtual ~Prompt() = default;
    virtual PromptAnswer ask(const std::string& caption, const std::string& text,
                             PromptButtons buttons, PromptIcon icon) = 0;
    // A question whose default answer is not the first button's (a box
    // that takes Enter as No). The default is the answer wherever nobody
    // can be asked; a service that offers no default button asks plainly.
    virtual PromptAnswer askWithDefault(const std::string& caption, const std::string& text,
                                        PromptButtons buttons, PromptIcon icon, PromptAnswer defaultAnswer)
    {
        (void)defaultAnswer;
        return ask(caption, text, buttons, icon);
    }
};

// What the program adds to a box asked at this moment (empty: nothing),
// given the box's text: a box that stands over work waiting beneath it
// says so. Called on whatever thread asks: the note answers only for the
// main thread's boxes. Null (the default) adds nothing.
using PromptNote = std::string (*)(const std::string& text);
void setPromptNote(PromptNote note);

// Whether a box asked at this moment is told elsewhere instead of shown: the
// program's rule for the moments when no box may stand (what a timer, a
// listener or a library asks while a firmware transfer runs, which a modal
// box would halt). The hook tells the text where it belongs and answers
// true; the box is then not asked at all and its answer is the unattended
// one: the default given, else the answer of a box closed without a button
// (escapeAnswer). Called on whatever thread asks. Null (the default) shows
// every box.
using PromptDivert = bool (*)(const std::string& caption, const std::string& text);
void setPromptDivert(PromptDivert divert);

// The answer of a box closed without pressing a button (Escape, the close
// box): Cancel where the set has one, No for Yes/No, Abort for
// Abort/Retry/Ignore, Ok for Ok, Retry for Retry alone.
PromptAnswer escapeAnswer(PromptButtons buttons);

// Installs the prompt service (not owned); null restores the fallback, which
// writes the text to standard error and answers the first button's answer
// (Ok, Ok, Yes, Yes, Retry, Abort).
void setPrompt(Prompt* impl);
PromptAnswer ask(const std::string& caption, const std::string& text,
                 PromptButtons buttons = PromptButtons::Ok, PromptIcon icon = PromptIcon::None);
// The same with a default answer: the installed service makes it the
// default button; with none installed the text goes to standard error and
// `defaultAnswer` is the answer, so no unattended run confirms what a
// person would have had to confirm.
PromptAnswer ask(const std::string& caption, const std::string& text, PromptButtons buttons, PromptIcon icon,
                 PromptAnswer defaultAnswer);

// ---------------------------------------------------------------------------
// Folders and settings store
// ---------------------------------------------------------------------------

// Folders are absolute paths without a trailing "/".
std::string programFolder();    // folder of the running executable
// The user's documents folder: $XDG_DOCUMENTS_DIR, else the one named in
// user-dirs.dirs of the user's configuration folder, else ~/Documents.
// Nothing is created.
std::string documentsFolder();
// $XDG_DATA_HOME/VarsenInterfaceSoftware, or
// ~/.local/share/VarsenInterfaceSoftware: where files go when the program
// folder is read-only.
std::string userDataFolder();
// `programFolder()` when it is writable, otherwise `userDataFolder()` (made
// when missing).
std::string writableProgramFolder();

// The per-user settings store (the registry's place): keys are paths such as
// "Software/Varsen/Interface/LastFile"; a "\\" in a key (registry style)
// means the same as "/". Implementations are safe from any thread.
class SettingsStore {
public:
    virtual ~SettingsStore() = default;
    virtual bool read(const std::string& key, std::string& value) = 0;
    // False when the store did not keep the value (a settings file that
    // cannot be written): what the program meant to keep is lost.
    virtual bool write(const std::string& key, const std::string& value) = 0;
};

// Installs the store (not owned); null restores the fallback, an in-memory
// map that forgets everything at exit.
void setSettingsStore(SettingsStore* impl);
SettingsStore& settingsStore();


// ---------------------------------------------------------------------------
// File dialogs
// ---------------------------------------------------------------------------

enum class FileDialogKind { Open, Save, Folder };

// What a window asks of an open, save or folder dialog, in the terms the
// windows use: the filter as "Description|*.EXT|Description|*.EXT" pairs,
// the default extension with or without its leading dot, a proposed name
// that may carry its folder.
struct FileDialogRequest {
    FileDialogKind kind = FileDialogKind::Open;
    std::string title;
    std::string filter;
    int filterIndex = 1;       // 1-based, as the filter lists its pairs
    std::string defaultExt;
    std::string initialDir;
    std::string fileName;
    std::string okLabel;       // e.g. "Select"; empty keeps the dialog's own
};

struct FileDialogResult {
    bool accepted = false;
    std::string fileName;      // full path, default extension applied
    int filterIndex = 1;
};

class FileDialogs {
public:
    virtual ~FileDialogs() = default;
    virtual FileDialogResult choose(const FileDialogRequest& request) = 0;
};

// Installs the file-dialog service (not owned); null restores the fallback,
// which names the dialog on standard error and answers "cancelled", so an
// unattended run never picks a file. Main thread only.
void setFileDialogs(FileDialogs* impl);
FileDialogResult chooseFile(const FileDialogRequest& request);

// The (description, pattern) pairs of a "Desc|*.EXT|..." filter; a trailing
// description without its pattern is dropped.
std::vector<std::pair<std::string, std::string>> parseFileFilter(const std::string& filter);

// `name` with `defaultExt` appended when its last path element has no
// extension; a leading dot of `defaultExt` adds no second dot ("log" + ".XLF"
// gives "log.XLF").
std::string applyDefaultExtension(const std::string& name, const std::string& defaultExt);

}  // namespace platform
