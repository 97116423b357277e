// Which entry points of a meter's library only read, by the tests' own
// reckoning (kept apart from the gate's rule on purpose: a test that
// counts the writes that reached a meter must not take the rule it checks).
#pragma once

#include <string_view>

namespace testsupport {

inline bool OnlyReads(std::string_view entry)
{
    const std::size_t underscore = entry.rfind('_');
    const std::string_view name = underscore == std::string_view::npos ? entry : entry.substr(underscore + 1);
    for (std::string_view reader : {"Get", "Retrieve", "Retreive", "Read", "Check"})
        if (name.substr(0, reader.size()) == reader)
            return true;
    return name == "NullCommand" || name == "Close" || name == "CloseComms" || name == "Initialise";
}

}  // namespace testsupport
