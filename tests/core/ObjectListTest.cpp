// The owning string list: objects are freed with their lines, sorting by
// position, look-ups and the whole-text helpers.
#include "core/ObjectList.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Counts live instances so that every free is visible.
struct Tracked : TObjectPosID {
    explicit Tracked(int* live, int position = 0) : live_(live)
    {
        ++*live_;
        iPosition = position;
    }
    ~Tracked() override { --*live_; }
    int* live_;
};

// Counts through `live` trace the ownership: 3 objects, then Delete frees b (2), SetObject frees
// one and adds one (2), ExtractObject frees nothing (2), Clear frees the one still held (1, the
// extracted one), then d is added and freed with the list.
TEST(ObjectList, OwnsItsObjects)
{
    int live = 0;
    // Declared outside the list's scope so the extracted object outlives the list; it is destroyed
    // only after the final check.
    std::unique_ptr<TObjectID> kept;
    {
        TObjectList list;
        list.AddObject("a", std::make_unique<Tracked>(&live));
        list.AddObject("b", std::make_unique<Tracked>(&live));
        list.Add("no object");
        list.AddObject("c", std::make_unique<Tracked>(&live));
        EXPECT_EQ(live, 3);

        list.Delete(1);
        EXPECT_EQ(live, 2);
        EXPECT_EQ(list.Count(), 3);
        EXPECT_EQ(list.Strings(1), "no object");

        list.SetObject(0, std::make_unique<Tracked>(&live));  // the old one goes
        EXPECT_EQ(live, 2);

        // After the delete, index 2 is "c": its object passes to `kept`, and the line stays with a
        // null object.
        kept = list.ExtractObject(2);
        EXPECT_EQ(live, 2);
        EXPECT_EQ(list.Objects(2), nullptr);
        list.Clear();
        EXPECT_EQ(live, 1);  // only the extracted one is left
        EXPECT_EQ(list.Count(), 0);
        list.AddObject("d", std::make_unique<Tracked>(&live));
    }
    EXPECT_EQ(live, 1) << "destroying the list frees what it still holds";
}

// A default TObjectID has iID -1, and ObjectAs gives null when the object is not of the asked
// type, not an exception.
TEST(ObjectList, TypedAccessAndIds)
{
    TObjectList list;
    list.AddObject("id", std::make_unique<TObjectID>());
    list.AddObject("pos", std::make_unique<TObjectPosID>());
    EXPECT_EQ(list.Objects(0)->iID, -1);
    EXPECT_EQ(list.ObjectAs<TObjectPosID>(0), nullptr);
    ASSERT_NE(list.ObjectAs<TObjectPosID>(1), nullptr);
    EXPECT_EQ(list.ObjectAs<TObjectPosID>(1)->iPosition, 0);

    TObjectID source;
    source.iID = 42;
    // Assign copies iID from a plain TObjectID into the positioned object held at index 1.
    list.Objects(1)->Assign(source);
    EXPECT_EQ(list.Objects(1)->iID, 42);
}

// Every call with a bad index throws, and none of them changes the list, so Count stays 1.
TEST(ObjectList, BadIndexRaises)
{
    TObjectList list;
    list.Add("only");
    EXPECT_THROW(list.Strings(1), std::out_of_range);
    EXPECT_THROW(list.Objects(-1), std::out_of_range);
    EXPECT_THROW(list.Delete(1), std::out_of_range);
    EXPECT_THROW(list.Insert(2, "x"), std::out_of_range);
    EXPECT_EQ(list.Count(), 1);
}

// The positions hold a duplicate 1 and a negative -3, so the order is checked as non-decreasing
// rather than as one exact order.
TEST(ObjectList, PositionSortOrdersByKey)
{
    int live = 0;
    TObjectList list;
    const int positions[] = {5, 1, 4, 1, 9, 2, 6, -3};
    for (int p : positions) list.AddObject("p" + std::to_string(p), std::make_unique<Tracked>(&live, p));
    list.PositionSort();
    ASSERT_EQ(list.Count(), 8);
    for (int i = 1; i < list.Count(); ++i)
        EXPECT_LE(list.ObjectAs<TObjectPosID>(i - 1)->iPosition, list.ObjectAs<TObjectPosID>(i)->iPosition);
    EXPECT_EQ(list.Strings(0), "p-3");
    EXPECT_EQ(list.Strings(7), "p9");
    // Texts and objects move together.
    for (int i = 0; i < list.Count(); ++i)
        EXPECT_EQ(list.Strings(i), "p" + std::to_string(list.ObjectAs<TObjectPosID>(i)->iPosition));
    EXPECT_EQ(live, 8);
}

// The result is -1, 0 or 1: a null or non-positioned object ranks below any positioned one, and
// two such rank equal.
TEST(ObjectList, PositionCompare)
{
    TObjectPosID a, b;
    TObjectID plain;
    a.iPosition = 3;
    b.iPosition = 7;
    EXPECT_EQ(PositionCompare(&a, &b), -1);
    EXPECT_EQ(PositionCompare(&b, &a), 1);
    EXPECT_EQ(PositionCompare(&a, &a), 0);
    // A line without a positioned object sorts first.
    EXPECT_EQ(PositionCompare(nullptr, &a), -1);
    EXPECT_EQ(PositionCompare(&plain, &a), -1);
    EXPECT_EQ(PositionCompare(&a, nullptr), 1);
    EXPECT_EQ(PositionCompare(nullptr, &plain), 0);
}

// Look-ups ignore case by default; IndexOfName and Values match the text before "=", and
// FindLineStartingWith skips leading spaces, so "  VS836 cable" is found but
// "Description=VS836-001" is not.
TEST(ObjectList, LookUps)
{
    TObjectList list;
    list.Add("  Serial=FT123");
    list.Add("Description=VS836-001 Lumetto");
    list.Add("  VS836 cable");
    EXPECT_EQ(list.IndexOf("description=vs836-001 lumetto"), 1);
    EXPECT_EQ(list.IndexOfName("DESCRIPTION"), 1);
    EXPECT_EQ(list.Values("description"), "VS836-001 Lumetto");
    EXPECT_EQ(list.Values("missing"), "");
    EXPECT_EQ(list.FindLineStartingWith("VS836"), 2);
    EXPECT_EQ(list.FindLineStartingWith("Serial"), 0);
    EXPECT_EQ(list.FindLineStartingWith("nothing"), -1);
    list.CaseSensitive = true;
    EXPECT_EQ(list.IndexOf("description=vs836-001 lumetto"), -1);
}

// Trace: 0 1 2 3, then Move(0,3) gives 1 2 3 0, then Exchange(0,1) gives 2 1 3 0; each object
// travels with its text.
TEST(ObjectList, MoveAndExchangeKeepObjects)
{
    int live = 0;
    TObjectList list;
    for (int i = 0; i < 4; ++i) list.AddObject(std::to_string(i), std::make_unique<Tracked>(&live, i));
    list.Move(0, 3);
    list.Exchange(0, 1);
    std::vector<std::string> order;
    for (const auto& line : list) {
        order.push_back(line.Text);
        EXPECT_EQ(line.Text, std::to_string(dynamic_cast<TObjectPosID&>(*line.Object).iPosition));
    }
    EXPECT_EQ(order, (std::vector<std::string>{"2", "1", "3", "0"}));
    EXPECT_EQ(live, 4);
}

// Text joins lines with "\n" and adds none at the end; character indexes are 1-based: a1 b2 \n3
// \n4 c5 d6 e7.
TEST(ObjectList, TextPositions)
{
    TObjectList list;
    list.Add("ab");
    list.Add("");
    list.Add("cde");
    ASSERT_EQ(list.Text(), "ab\n\ncde");

    struct Row {
        int line;
        int charIndex;
    };
    const Row starts[] = {{0, 1}, {1, 4}, {2, 5}, {3, -1}, {-1, -1}};
    for (const Row& r : starts) EXPECT_EQ(list.CharIndexOfLine(r.line), r.charIndex) << "line " << r.line;
    // Round trip for every line, and characters inside lines and beyond the text.
    for (int line = 0; line < list.Count(); ++line) EXPECT_EQ(list.LineOfCharIndex(list.CharIndexOfLine(line)), line);
    EXPECT_EQ(list.LineOfCharIndex(3), 0);  // the line feed ending line 0
    EXPECT_EQ(list.LineOfCharIndex(7), 2);
    EXPECT_EQ(list.LineOfCharIndex(100), 2);
    EXPECT_EQ(TObjectList().LineOfCharIndex(1), -1);

    // ToIndex(n) is the first n characters and FromIndex(n) is the rest, so "ab\n" and "\ncde"
    // rejoin to the text.
    EXPECT_EQ(list.ToIndex(3), "ab\n");
    EXPECT_EQ(list.FromIndex(3), "\ncde");
    EXPECT_EQ(list.ToIndex(0), "");
    EXPECT_EQ(list.FromIndex(100), "");
    EXPECT_EQ(list.ToIndex(100) , list.Text());
}

}  // namespace
