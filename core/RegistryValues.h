// The values the program keeps in the registry (the platform's settings
// store) and the one reading of their stored text.
//
//     const registry::TRegistryView view;                   // each value's own key
//     bool docked = view.readFlag(registry::LCDDocked);      // the default when missing or unreadable
//     view.writeNumber(registry::LCDLeft, 40);
//
// Every value names its key, section, name, kind and default in one row, so
// that the writer, the reader and the tests agree on them. A store holds
// text only; what a value holds is read by its kind:
// - text: trimmed; missing gives the default;
// - flag: "true" / "false" in any case, or a whole number (0 is false);
// - number: a whole decimal number within int's range, an optional "-".
// Anything else (an empty text, "12px", "yes", a number too large) is
// unreadable and gives the default, as a missing value does: a damaged or
// hand-edited entry must not move a window off the screen or lose a flag.
//
// A dockable form's place (the title bar's) is kept under the key its owner
// names, its names made of the form's object name and "Left", "Top",
// "Docked": `TRegistryView(key, objectName)`.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace registry {

enum class TKind { Text, Flag, Number };

struct TValue {
    // The key under the current user; empty: the one the view is given.
    std::string_view key;
    // Empty: the name is directly under the key.
    std::string_view section;
    std::string_view name;
    TKind kind;
    // The default, as the store would hold it.
    std::string_view fallback;
};

// The main window's key.
inline constexpr std::string_view UserInterfaceKey = "SOFTWARE\\Varsen Enterprises Ltd.\\UserInterface\\12.0\\";
// The user settings frame's key (its load and save folders).
inline constexpr std::string_view SettingsFrameKey = "Software\\Varsen Enterprises Ltd.\\KRW\\1.0\\";

// The diagnostic data log dialog's file.
inline constexpr TValue DataLogFile{UserInterfaceKey, "DataLogging", "File", TKind::Text, ""};
// The diagnostics window's last file names.
inline constexpr TValue ConfigSourceFile{UserInterfaceKey, "System", "ConfigSourceFile", TKind::Text, ""};
inline constexpr TValue AppSourceFile{UserInterfaceKey, "System", "AppSourceFile", TKind::Text, ""};
inline constexpr TValue FPGASourceFile{UserInterfaceKey, "System", "FPGASourceFile", TKind::Text, ""};
inline constexpr TValue LogFile{UserInterfaceKey, "System", "LogFile", TKind::Text, ""};
inline constexpr TValue NewAppSourceFile{UserInterfaceKey, "System", "NewAppSourceFile", TKind::Text, ""};
// The flow details window: docked, or floating at its place.
inline constexpr TValue LCDDocked{UserInterfaceKey, "Windows", "LCDDocked", TKind::Flag, "1"};
inline constexpr TValue LCDLeft{UserInterfaceKey, "Windows", "LCDLeft", TKind::Number, "100"};
inline constexpr TValue LCDTop{UserInterfaceKey, "Windows", "LCDTop", TKind::Number, "100"};
// Written and never read: the data logging page is always docked, and the
// main window opens where the desktop puts it.
inline constexpr TValue DataLogDocked{UserInterfaceKey, "Windows", "DataLogDocked", TKind::Flag, "1"};
inline constexpr TValue DataLogLeft{UserInterfaceKey, "Windows", "DataLogLeft", TKind::Number, "0"};
inline constexpr TValue DataLogTop{UserInterfaceKey, "Windows", "DataLogTop", TKind::Number, "0"};
inline constexpr TValue MainLeft{UserInterfaceKey, "Windows", "MainLeft", TKind::Number, "0"};
inline constexpr TValue MainTop{UserInterfaceKey, "Windows", "MainTop", TKind::Number, "0"};
// The settings frame's last settings file and its load and save folders.
inline constexpr TValue UserSettingsFile{UserInterfaceKey, "User", "SettingsFile", TKind::Text, ""};
inline constexpr TValue LoadSettingsDir{SettingsFrameKey, "", "LoadSettingsDir", TKind::Text, ""};
inline constexpr TValue SaveSettingsDir{SettingsFrameKey, "", "SaveSettingsDir", TKind::Text, ""};
// The meters that an output test left holding its analogue mode in their
// permanent memory when the program closed, and the mode each held before
// (see TMeterLink::keepOutputTestsLeft).
inline constexpr TValue OutputTestsLeft{SettingsFrameKey, "Meters", "OutputTestsLeft", TKind::Text, ""};
// A dockable form's place, under its owner's key, each name after the
// form's object name.
inline constexpr TValue FormLeft{"", "Windows", "Left", TKind::Number, "0"};
inline constexpr TValue FormTop{"", "Windows", "Top", TKind::Number, "0"};
inline constexpr TValue FormDocked{"", "Windows", "Docked", TKind::Flag, "1"};

// Every value above, in that order.
inline constexpr TValue Kept[] = {
    DataLogFile, ConfigSourceFile, AppSourceFile, FPGASourceFile, LogFile,   NewAppSourceFile,
    LCDDocked,   LCDLeft,          LCDTop,        DataLogDocked,  DataLogLeft, DataLogTop,
    MainLeft,    MainTop,          UserSettingsFile, LoadSettingsDir, SaveSettingsDir,
    OutputTestsLeft, FormLeft,     FormTop,          FormDocked,
};

// The stored text read as its kind; nullopt: unreadable.
std::string parseText(std::string_view stored);
std::optional<bool> parseFlag(std::string_view stored);
std::optional<int> parseNumber(std::string_view stored);
// How a value is stored.
std::string flagText(bool value);
std::string numberText(int value);

// The trace line of a value the store did not keep, before its place.
inline constexpr std::string_view NotKeptText = "Registry value not kept: ";

class TRegistryView {
public:
    // `key` replaces the values' own key when they have none (empty: their
    // own); `namePrefix` goes before each value's name.
    explicit TRegistryView(std::string key = {}, std::string namePrefix = {});

    // The value's place in the store: key, section and name joined by "\".
    std::string path(const TValue& value) const;

    // nullopt when the value is missing or unreadable.
    std::optional<std::string> findText(const TValue& value) const;
    std::optional<bool> findFlag(const TValue& value) const;
    std::optional<int> findNumber(const TValue& value) const;
    // The value, or its default.
    std::string readText(const TValue& value) const;
    bool readFlag(const TValue& value) const;
    int readNumber(const TValue& value) const;

    // False when the store did not keep it; the trace says which value
    // was lost ("Registry value not kept: " and its place), so that every
    // writer's failure is told, whoever it is.
    bool writeText(const TValue& value, const std::string& text) const;
    bool writeFlag(const TValue& value, bool flag) const;
    bool writeNumber(const TValue& value, int number) const;

private:
    std::string key_;
    std::string namePrefix_;
};

}  // namespace registry
