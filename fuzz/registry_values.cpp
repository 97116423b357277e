// The values kept in the registry, read back from whatever text the store
// holds (a hand-edited or damaged entry). The input is the stored text.
// Properties: a text reads trimmed and reads the same again; a number or a
// flag that reads is written as a text that reads as itself; an unreadable
// text gives each value its default through the view, as a missing one
// does, and never another value.
#include "core/RegistryValues.h"
#include "tests/support/MemorySettingsStore.h"

#include "FuzzSupport.h"

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string stored(reinterpret_cast<const char*>(data), size);

    const std::string text = registry::parseText(stored);
    FUZZ_CHECK(registry::parseText(text) == text, "\"%s\" is not settled", text.c_str());
    FUZZ_CHECK(text.empty() || (static_cast<unsigned char>(text.front()) > ' ' &&
                                static_cast<unsigned char>(text.back()) > ' '),
               "\"%s\" is not trimmed", text.c_str());

    const std::optional<int> number = registry::parseNumber(stored);
    if (number) {
        FUZZ_CHECK(registry::parseNumber(registry::numberText(*number)) == number, "%d", *number);
        FUZZ_CHECK(registry::parseFlag(stored) == (*number != 0), "%d", *number);
    }
    const std::optional<bool> flag = registry::parseFlag(stored);
    if (flag)
        FUZZ_CHECK(registry::parseFlag(registry::flagText(*flag)) == flag, "%d", *flag);

    // Through the view, on a store that holds the text for every value.
    testsupport::MemorySettingsStore store;
    platform::setSettingsStore(&store);
    const registry::TRegistryView view("Software\\Fuzz\\", "Form");
    for (const registry::TValue& value : registry::Kept)
        store.set(view.path(value), stored);
    for (const registry::TValue& value : registry::Kept) {
        switch (value.kind) {
        case registry::TKind::Text:
            FUZZ_CHECK(view.readText(value) == text);
            break;
        case registry::TKind::Number:
            FUZZ_CHECK(view.readNumber(value) ==
                           (number ? *number : *registry::parseNumber(value.fallback)),
                       "%.*s", static_cast<int>(value.name.size()), value.name.data());
            break;
        case registry::TKind::Flag:
            FUZZ_CHECK(view.readFlag(value) == (flag ? *flag : *registry::parseFlag(value.fallback)),
                       "%.*s", static_cast<int>(value.name.size()), value.name.data());
            break;
        }
    }
    platform::setSettingsStore(nullptr);
    return 0;
}
