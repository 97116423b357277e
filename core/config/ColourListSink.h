// Where the configuration models print their summary: a list of lines, each
// with its own colour. The colour list control of the windows implements it;
// tests collect the lines.
#pragma once

#include "core/DqtUtils.h"

#include <string>

class TColourListSink {
public:
    virtual ~TColourListSink() = default;
    // Removes every line.
    virtual void Clear() = 0;
    // Appends a line in a window colour.
    virtual void Add(TColor Colour, const std::string& sLine) = 0;
};
