// A list of text lines, each of which may carry an object that the list owns
// (the cable list, the seven-segment digits, the pulse-input rows, the data
// logging columns). Deleting a line, clearing the list or destroying it frees
// the objects; Extract hands one back to the caller instead.
//
// Look-ups by text (IndexOf, IndexOfName, Values) ignore ASCII case unless
// CaseSensitive is set. An index outside the list raises std::out_of_range,
// as the string lists it replaces did. Not shared between threads.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// The common base of every object a TObjectList owns.
class TObjectID {
public:
    TObjectID() = default;
    virtual ~TObjectID() = default;

    // Copies iID from another object (derived classes add their fields).
    virtual void Assign(const TObjectID& source) { iID = source.iID; }

    std::int32_t iID = -1;
};

// An object with a sort key: the order of PositionSort.
class TObjectPosID : public TObjectID {
public:
    std::int32_t iPosition = 0;
};

// The compare of PositionSort, also used by lists that sort their own lines:
// -1, 0 or 1 as a's key is smaller, equal or greater. A line without a
// TObjectPosID (no object, or another kind) sorts before every positioned
// line, so such lines collect at the start in a stable, visible place.
int PositionCompare(const TObjectID* a, const TObjectID* b);

class TObjectList {
public:
    struct TLine {
        std::string Text;
        std::unique_ptr<TObjectID> Object;
    };

    TObjectList() = default;
    TObjectList(const TObjectList&) = delete;
    TObjectList& operator=(const TObjectList&) = delete;
    TObjectList(TObjectList&&) noexcept = default;
    TObjectList& operator=(TObjectList&&) noexcept = default;
    ~TObjectList() = default;

    int Count() const { return static_cast<int>(lines_.size()); }
    bool Empty() const { return lines_.empty(); }

    // Adds a line at the end and answers its index.
    int Add(const std::string& text);
    int AddObject(const std::string& text, std::unique_ptr<TObjectID> object);
    // Inserts before `index` (0..Count()).
    void Insert(int index, const std::string& text);
    void InsertObject(int index, const std::string& text, std::unique_ptr<TObjectID> object);

    // The text of a line.
    const std::string& Strings(int index) const;
    void SetStrings(int index, const std::string& text);

    // The object of a line (owned by the list), or null for none. ObjectAs
    // gives it as a derived class, null when it is not one.
    TObjectID* Objects(int index) const;
    template <typename T>
    T* ObjectAs(int index) const { return dynamic_cast<T*>(Objects(index)); }
    // Replaces the object of a line; the one it held is freed.
    void SetObject(int index, std::unique_ptr<TObjectID> object);
    // Takes the object of a line back from the list (the line stays, without object).
    std::unique_ptr<TObjectID> ExtractObject(int index);

    // Frees the object of the line, then removes the line.
    void Delete(int index);
    // Frees every object, then removes every line.
    void Clear();
    void Exchange(int index1, int index2);
    void Move(int curIndex, int newIndex);

    bool CaseSensitive = false;
    // Index of the first line with this text, -1 when there is none.
    int IndexOf(const std::string& text) const;
    // Index of the first object held by the list with this address, -1 when none.
    int IndexOfObject(const TObjectID* object) const;
    // Lines of the form name=value: the index of the first with this name,
    // and its value (empty text when there is none).
    int IndexOfName(const std::string& name) const;
    std::string Values(const std::string& name) const;

    // Sorts with a compare answering <0, 0 or >0; the order of lines that
    // compare equal is not kept.
    void CustomSort(const std::function<int(const TLine&, const TLine&)>& compare);
    // Sorts by the iPosition of the lines' objects (PositionCompare).
    void PositionSort();

    // Index of the first line whose trimmed text begins with `text`; -1 when none.
    int FindLineStartingWith(const std::string& text) const;

    // The whole text: the lines joined by LineBreak.
    std::string Text() const;
    // The whole text up to its n-th character, and from after its n-th
    // character to the end.
    std::string ToIndex(int n) const;
    std::string FromIndex(int n) const;
    // 1-based character position in Text() at which line `line` (0-based)
    // starts; -1 for a line outside the list.
    int CharIndexOfLine(int line) const;
    // The 0-based line that holds the 1-based character `index` of Text(), at
    // most the last line (also for an index beyond the text); -1 when the list
    // is empty.
    int LineOfCharIndex(int index) const;

    static constexpr const char* LineBreak = "\n";

    std::vector<TLine>::const_iterator begin() const { return lines_.begin(); }
    std::vector<TLine>::const_iterator end() const { return lines_.end(); }

private:
    bool InRange(int index) const { return index >= 0 && index < Count(); }
    bool SameText(const std::string& a, const std::string& b) const;

    std::vector<TLine> lines_;
};
