/*
 * Keeps an ordered list of text lines, each of which may own an object deriving from TObjectID.
 * Every index-taking accessor checks its index and throws std::out_of_range, while every search
 * returns -1 when nothing matches. Text comparison follows CaseSensitive, folding only ASCII
 * letters otherwise. Lines of the form "name=value" can be looked up by name. The whole list can
 * also be read as one text, joined by LineBreak, with 1-based character positions mapped to line
 * numbers by counting '\n'.
 */
#include "core/ObjectList.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace {

char FoldAscii(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Compared as unsigned, so bytes from 128 up are never blank.
bool IsBlank(char c)
{
    // The trim of the string lists: every control character and the blank.
    return static_cast<unsigned char>(c) <= ' ';
}

std::string Trimmed(const std::string& s)
{
    std::size_t b = 0, e = s.size();
    while (b < e && IsBlank(s[b])) ++b;
    while (e > b && IsBlank(s[e - 1])) --e;
    return s.substr(b, e - b);
}

[[noreturn]] void IndexError(int index)
{
    throw std::out_of_range("List index out of bounds (" + std::to_string(index) + ")");
}

}  // namespace

int PositionCompare(const TObjectID* a, const TObjectID* b)
{
    // Lines whose object is missing or is no TObjectPosID sort before positioned ones and tie with
    // each other; positioned ones order by iPosition.
    const auto* pa = dynamic_cast<const TObjectPosID*>(a);
    const auto* pb = dynamic_cast<const TObjectPosID*>(b);
    if (!pa || !pb) {
        if (!pa && !pb) return 0;
        return pa ? 1 : -1;
    }
    if (pa->iPosition == pb->iPosition) return 0;
    return pa->iPosition > pb->iPosition ? 1 : -1;
}

bool TObjectList::SameText(const std::string& a, const std::string& b) const
{
    // Otherwise only A to Z fold, so "Gain" matches "gAIN" but non-ASCII bytes must match exactly.
    if (CaseSensitive) return a == b;
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
    return true;
}

int TObjectList::Add(const std::string& text)
{
    return AddObject(text, nullptr);
}

int TObjectList::AddObject(const std::string& text, std::unique_ptr<TObjectID> object)
{
    // The list takes ownership of the object; the returned index is that of the new last line.
    lines_.push_back(TLine{text, std::move(object)});
    return Count() - 1;
}

void TObjectList::Insert(int index, const std::string& text)
{
    InsertObject(index, text, nullptr);
}

void TObjectList::InsertObject(int index, const std::string& text, std::unique_ptr<TObjectID> object)
{
    // An index equal to Count() is allowed and appends.
    if (index < 0 || index > Count()) IndexError(index);
    lines_.insert(lines_.begin() + index, TLine{text, std::move(object)});
}

const std::string& TObjectList::Strings(int index) const
{
    if (!InRange(index)) IndexError(index);
    return lines_[static_cast<std::size_t>(index)].Text;
}

void TObjectList::SetStrings(int index, const std::string& text)
{
    if (!InRange(index)) IndexError(index);
    lines_[static_cast<std::size_t>(index)].Text = text;
}

TObjectID* TObjectList::Objects(int index) const
{
    if (!InRange(index)) IndexError(index);
    return lines_[static_cast<std::size_t>(index)].Object.get();
}

void TObjectList::SetObject(int index, std::unique_ptr<TObjectID> object)
{
    if (!InRange(index)) IndexError(index);
    lines_[static_cast<std::size_t>(index)].Object = std::move(object);
}

std::unique_ptr<TObjectID> TObjectList::ExtractObject(int index)
{
    if (!InRange(index)) IndexError(index);
    // The line stays in the list, now with no object.
    return std::move(lines_[static_cast<std::size_t>(index)].Object);
}

void TObjectList::Delete(int index)
{
    if (!InRange(index)) IndexError(index);
    lines_.erase(lines_.begin() + index);
}

void TObjectList::Clear()
{
    lines_.clear();
}

void TObjectList::Exchange(int index1, int index2)
{
    if (!InRange(index1)) IndexError(index1);
    if (!InRange(index2)) IndexError(index2);
    std::swap(lines_[static_cast<std::size_t>(index1)], lines_[static_cast<std::size_t>(index2)]);
}

void TObjectList::Move(int curIndex, int newIndex)
{
    if (!InRange(curIndex)) IndexError(curIndex);
    if (!InRange(newIndex)) IndexError(newIndex);
    if (curIndex == newIndex) return;
    // The line is removed first, so newIndex counts in the shortened list: moving 0 to 2 in
    // [A,B,C] gives [B,C,A].
    TLine line = std::move(lines_[static_cast<std::size_t>(curIndex)]);
    lines_.erase(lines_.begin() + curIndex);
    lines_.insert(lines_.begin() + newIndex, std::move(line));
}

int TObjectList::IndexOf(const std::string& text) const
{
    for (int i = 0; i < Count(); ++i)
        if (SameText(lines_[static_cast<std::size_t>(i)].Text, text)) return i;
    return -1;
}

int TObjectList::IndexOfObject(const TObjectID* object) const
{
    for (int i = 0; i < Count(); ++i)
        if (lines_[static_cast<std::size_t>(i)].Object.get() == object) return i;
    return -1;
}

int TObjectList::IndexOfName(const std::string& name) const
{
    for (int i = 0; i < Count(); ++i) {
        const std::string& t = lines_[static_cast<std::size_t>(i)].Text;
        // The name is the text before the first '='; a line without '=' never matches.
        std::size_t eq = t.find('=');
        if (eq != std::string::npos && SameText(t.substr(0, eq), name)) return i;
    }
    return -1;
}

std::string TObjectList::Values(const std::string& name) const
{
    int i = IndexOfName(name);
    // A missing name and an empty value both give "".
    if (i < 0) return {};
    const std::string& t = lines_[static_cast<std::size_t>(i)].Text;
    return t.substr(t.find('=') + 1);
}

void TObjectList::CustomSort(const std::function<int(const TLine&, const TLine&)>& compare)
{
    // std::sort is not stable, so lines that compare equal may change order.
    std::sort(lines_.begin(), lines_.end(),
              [&compare](const TLine& a, const TLine& b) { return compare(a, b) < 0; });
}

void TObjectList::PositionSort()
{
    CustomSort([](const TLine& a, const TLine& b) { return PositionCompare(a.Object.get(), b.Object.get()); });
}

int TObjectList::FindLineStartingWith(const std::string& text) const
{
    for (int i = 0; i < Count(); ++i)
        if (Trimmed(lines_[static_cast<std::size_t>(i)].Text).starts_with(text)) return i;
    return -1;
}

std::string TObjectList::Text() const
{
    std::string all;
    for (std::size_t i = 0; i < lines_.size(); ++i) {
        if (i > 0) all += LineBreak;
        all += lines_[i].Text;
    }
    return all;
}

std::string TObjectList::ToIndex(int n) const
{
    if (n <= 0) return {};
    // substr clamps, so an n past the end gives the whole text.
    return Text().substr(0, static_cast<std::size_t>(n));
}

std::string TObjectList::FromIndex(int n) const
{
    std::string all = Text();
    if (n <= 0) return all;
    if (static_cast<std::size_t>(n) >= all.size()) return {};
    return all.substr(static_cast<std::size_t>(n));
}

int TObjectList::CharIndexOfLine(int line) const
{
    if (line < 0 || line >= Count()) return -1;
    const std::string all = Text();
    int pos = 1;
    int seen = 0;
    for (std::size_t i = 0; i < all.size() && seen < line; ++i)
        if (all[i] == '\n') {
            ++seen;
            pos = static_cast<int>(i) + 2;
        }
    return pos;
}

int TObjectList::LineOfCharIndex(int index) const
{
    if (lines_.empty()) return -1;
    const std::string all = Text();
    int line = 0;
    const std::size_t before = index <= 1 ? 0 : std::min(all.size(), static_cast<std::size_t>(index - 1));
    for (std::size_t i = 0; i < before; ++i)
        if (all[i] == '\n') ++line;
    return std::min(line, Count() - 1);
}
