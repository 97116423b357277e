/*
 * Joins a value's row into a place in the platform's settings store and reads or writes its text
 * there. Reads go from findText to the kind's parser, and any failure gives nullopt. The read
 * methods then fall back to the row's default, parsed by the same rule, and then to false or 0.
 * Writes store flags as "1" or "0" and numbers in decimal, and a failed write is traced with its
 * place.
 */
#include "core/RegistryValues.h"

#include "core/DqtUtils.h"
#include "core/Palette.h"
#include "platform/Platform.h"

#include <cctype>
#include <charconv>

namespace registry {

std::string parseText(std::string_view stored)
{
    return Trim(stored);
}

std::optional<int> parseNumber(std::string_view stored)
{
    const std::string text = Trim(stored);
    int number = 0;
    const char* end = text.data() + text.size();
    // The whole trimmed text must parse: stop != end refuses "12px", and ec refuses a number
    // outside int's range. For example, " -7 " gives -7.
    const auto [stop, ec] = std::from_chars(text.data(), end, number);
    if (text.empty() || ec != std::errc() || stop != end)
        return std::nullopt;
    return number;
}

std::optional<bool> parseFlag(std::string_view stored)
{
    // The text is lowercased so that "TRUE" matches. Any other whole number counts as a flag: "2"
    // is true, "0" is false, and "yes" is unreadable.
    std::string text = Trim(stored);
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (text == "true")
        return true;
    if (text == "false")
        return false;
    const std::optional<int> number = parseNumber(text);
    if (!number)
        return std::nullopt;
    return *number != 0;
}

std::string flagText(bool value)
{
    return value ? "1" : "0";
}

std::string numberText(int value)
{
    return std::to_string(value);
}

TRegistryView::TRegistryView(std::string key, std::string namePrefix)
    : key_(std::move(key)), namePrefix_(std::move(namePrefix))
{
}

std::string TRegistryView::path(const TValue& value) const
{
    // Example: view key "K", prefix "Form1" and FormLeft give "K\Windows\Form1Left". A key that
    // already ends in "\" gets no second separator.
    std::string result(value.key.empty() ? std::string_view(key_) : value.key);
    auto separate = [&result] {
        if (!result.empty() && result.back() != '\\' && result.back() != '/')
            result += '\\';
    };
    if (!value.section.empty()) {
        separate();
        result += value.section;
    }
    separate();
    result += namePrefix_;
    result += value.name;
    return result;
}

std::optional<std::string> TRegistryView::findText(const TValue& value) const
{
    std::string stored;
    if (!platform::settingsStore().read(path(value), stored))
        return std::nullopt;
    return parseText(stored);
}

std::optional<bool> TRegistryView::findFlag(const TValue& value) const
{
    const std::optional<std::string> text = findText(value);
    return text ? parseFlag(*text) : std::nullopt;
}

std::optional<int> TRegistryView::findNumber(const TValue& value) const
{
    const std::optional<std::string> text = findText(value);
    return text ? parseNumber(*text) : std::nullopt;
}

std::string TRegistryView::readText(const TValue& value) const
{
    return findText(value).value_or(parseText(value.fallback));
}

bool TRegistryView::readFlag(const TValue& value) const
{
    // LCDDocked with no stored value gives true from its default "1". A default that is itself
    // unreadable gives false.
    return findFlag(value).value_or(parseFlag(value.fallback).value_or(false));
}

int TRegistryView::readNumber(const TValue& value) const
{
    return findNumber(value).value_or(parseNumber(value.fallback).value_or(0));
}

bool TRegistryView::writeText(const TValue& value, const std::string& text) const
{
    const std::string place = path(value);
    if (platform::settingsStore().write(place, text))
        return true;
    SendDebugMessageMulti(clRed, std::string(NotKeptText) + place);
    return false;
}

bool TRegistryView::writeFlag(const TValue& value, bool flag) const
{
    return writeText(value, flagText(flag));
}

bool TRegistryView::writeNumber(const TValue& value, int number) const
{
    return writeText(value, numberText(number));
}

}  // namespace registry
