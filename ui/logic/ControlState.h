// The state of a form's controls as the window logic sees them: what each
// control shows (text, items, check, colours, hint, visibility), kept in
// plain structs that the logic fills and reads and the Qt form copies to
// and from its widgets. The logic never holds a widget; the form never
// decides anything.
//
//     TEditState& edit = controls.SetFactorEdit;
//     edit.colour = clErrorColour;         // the logic decides
//     ...
//     view.render(controls);               // the form shows it
//
// Colours are window colours $00BBGGRR; clWindow and clWindowText name the
// system's colours, which the form resolves to its palette.
#pragma once

#include "core/MeterLink.h"

#include <string>
#include <vector>

// The colour of a value outside its allowed range. The other colours of the
// controls are core/Palette.h's.
inline constexpr TColor clErrorColour = clLightRed;

// Any control: shown, enabled, its hint. `tag` is the control's Tag (1: a
// control tree may only disable it, 2: only enable it).
struct TControlState {
    bool visible = true;
    bool enabled = true;
    int tag = 0;
    std::string hint;
    bool operator==(const TControlState&) const = default;
};

struct TLabelState : TControlState {
    std::string caption;
    TColor fontColour = clWindowText;
    TColor colour = clBtnFace;
    int width = -1;        // -1: the form's own
    bool alignLeft = true;
    bool operator==(const TLabelState&) const = default;
};

struct TEditState : TControlState {
    std::string text;
    TColor colour = clWindow;
    TColor fontColour = clWindowText;
    bool operator==(const TEditState&) const = default;
};

struct TCheckState : TControlState {
    bool checked = false;
    bool operator==(const TCheckState&) const = default;
};

struct TListState : TControlState {
    std::vector<std::string> items;
    int itemIndex = -1;
    // A text shown in place of the selection ("Error"); empty: the item.
    std::string text;

    // The index when it names an item, else -1 (as a list takes it).
    void select(int index) { itemIndex = index >= 0 && index < static_cast<int>(items.size()) ? index : -1; }
    std::string selectedText() const
    {
        return itemIndex >= 0 && itemIndex < static_cast<int>(items.size()) ? items[itemIndex] : std::string();
    }
    bool operator==(const TListState&) const = default;
};

struct TGroupState : TControlState {
    std::string caption;
    int height = -1;       // -1: the form's own
    TColor colour = clBtnFace;
    TColor fontColour = clWindowText;
    bool operator==(const TGroupState&) const = default;
};
