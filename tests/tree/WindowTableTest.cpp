// The program's windows, read from the tree: the order in which the program
// makes its forms (the FormOrder table of ui/ProgramForms.cpp, one row per
// step with the unit that holds it) against the window table of
// ui/README.md. Every step must have its row in the table (found by its
// unit, in backticks, in the row's form column), the units the row names
// must exist, every test the row names must exist, and the row must name at
// least one test without Qt (tests/ui/logic/ or a core test) of its own
// logic, `<Logic>Test` for a unit or class of its logic column (or, with
// none, of its form column): a window whose decisions only the window tests
// reach has none that the sanitizer runs cover, and another window's logic
// test covers none of them.
//
// Test names in the table: `Name` is tests/ui/Name.cpp, `logic/Name` is
// tests/ui/logic/Name.cpp, `tests/...` is that file (.cpp added).
#include "tests/support/TempFolder.h"
#include "tests/support/TextFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::vector<std::string> cellsOf(const std::string& line)
{
    std::vector<std::string> cells;
    std::size_t at = line.find('|');
    while (at != std::string::npos) {
        const std::size_t next = line.find('|', at + 1);
        if (next == std::string::npos)
            break;
        cells.push_back(line.substr(at + 1, next - at - 1));
        at = next;
    }
    return cells;
}

struct TFormStepRow {
    std::string form;
    std::string unit;
};

struct TWindowRow {
    std::string line;
    std::vector<std::string> forms;  // form column
    std::vector<std::string> logic;  // logic column
    std::vector<std::string> tests;  // tests column
};

class TWindowTable {
public:
    explicit TWindowTable(fs::path root) : root_(std::move(root)) {}

    std::vector<std::string> problems() const
    {
        std::vector<std::string> out;
        const std::vector<TFormStepRow> steps = formOrder(out);
        const std::vector<TWindowRow> rows = windowTable(out);
        for (const TFormStepRow& step : steps) {
            const auto row = std::find_if(rows.begin(), rows.end(), [&](const TWindowRow& r) {
                return std::find(r.forms.begin(), r.forms.end(), step.unit) != r.forms.end();
            });
            const std::string what = "\"" + step.form + "\" (`" + step.unit + "`)";
            if (row == rows.end()) {
                out.push_back(what + " of the form order has no row in the window table of ui/README.md");
                continue;
            }
            checkRow(what, *row, out);
        }
        return out;
    }

private:
    // The steps of FormOrder: {"what", "unit", maker...}.
    std::vector<TFormStepRow> formOrder(std::vector<std::string>& out) const
    {
        const std::string text = testsupport::fileText(root_ / "ui/ProgramForms.cpp");
        const std::size_t start = text.find("FormOrder[");
        const std::size_t end = start == std::string::npos ? start : text.find("};", start);
        if (start == std::string::npos || end == std::string::npos) {
            out.push_back("ui/ProgramForms.cpp has no FormOrder table");
            return {};
        }
        static const std::regex step(R"re(^\s*\{\s*"([^"]+)"\s*,\s*"([^"]+)"\s*,)re");
        std::vector<TFormStepRow> steps;
        std::istringstream lines(text.substr(start, end - start));
        std::string line;
        std::getline(lines, line);  // the table's own line
        while (std::getline(lines, line)) {
            if (line.find('{') == std::string::npos)
                continue;
            std::smatch m;
            if (std::regex_search(line, m, step))
                steps.push_back({m[1].str(), m[2].str()});
            else
                out.push_back("a FormOrder row without its unit: " + line);
        }
        if (steps.empty())
            out.push_back("the FormOrder table of ui/ProgramForms.cpp has no step");
        return steps;
    }

    // The rows of the table whose header begins "| window |".
    std::vector<TWindowRow> windowTable(std::vector<std::string>& out) const
    {
        std::vector<TWindowRow> rows;
        std::istringstream lines(testsupport::fileText(root_ / "ui/README.md"));
        bool inTable = false;
        for (std::string line; std::getline(lines, line);) {
            if (!inTable) {
                inTable = line.rfind("| window |", 0) == 0;
                continue;
            }
            if (line.empty() || line[0] != '|')
                break;
            if (line.rfind("|---", 0) == 0)
                continue;
            const std::vector<std::string> cells = cellsOf(line);
            if (cells.size() != 5) {
                out.push_back("a window table row without its five cells: " + line);
                continue;
            }
            rows.push_back({line, testsupport::backticked(cells[1]), testsupport::backticked(cells[2]), testsupport::backticked(cells[4])});
        }
        if (rows.empty())
            out.push_back("ui/README.md has no window table");
        return rows;
    }

    // A unit named in the form or logic column: ui/<unit>.h, ui/logic/<unit>.h
    // or, with a folder, <unit>.h from the top.
    bool unitExists(const std::string& unit, const char* folder) const
    {
        if (unit.find('/') != std::string::npos)
            return fs::exists(root_ / (unit + ".h"));
        return fs::exists(root_ / folder / (unit + ".h"));
    }

    void checkRow(const std::string& what, const TWindowRow& row, std::vector<std::string>& out) const
    {
        for (const std::string& form : row.forms)
            if (!unitExists(form, "ui"))
                out.push_back(what + ": its row names the form `" + form + "`, which is not in the tree");
        // The logic column names units, a unit's other source
        // (`SettingsActions.cpp`) and classes (`TPinDialogLogic`, not
        // checked).
        static const std::regex className(R"(^[TI][A-Z])");
        for (const std::string& logic : row.logic) {
            const bool source = logic.size() > 4 && logic.compare(logic.size() - 4, 4, ".cpp") == 0;
            const bool there = source ? fs::exists(root_ / "ui/logic" / logic) : unitExists(logic, "ui/logic");
            if (!there && (source || !std::regex_search(logic, className)))
                out.push_back(what + ": its row names the logic `" + logic + "`, which is not in the tree");
        }
        // The tests of its own logic: `<Unit>Test` for each unit (a class
        // without its T), from the logic column, or the form column when
        // the logic column names none.
        std::vector<std::string> ownTests;
        for (const std::vector<std::string>* units : {&row.logic, &row.forms}) {
            for (std::string unit : *units) {
                if (unit.size() > 4 && unit.compare(unit.size() - 4, 4, ".cpp") == 0)
                    continue;
                unit = unit.substr(unit.rfind('/') + 1);
                if (std::regex_search(unit, className) && unit[0] == 'T')
                    unit.erase(0, 1);
                ownTests.push_back(unit + "Test");
            }
            if (!ownTests.empty())
                break;
        }
        bool qtFree = false;
        for (const std::string& test : row.tests) {
            std::string file;
            if (test.rfind("tests/", 0) == 0)
                file = test + ".cpp";
            else
                file = "tests/ui/" + test + ".cpp";
            if (!fs::exists(root_ / file))
                out.push_back(what + ": its row names the test `" + test + "`, but " + file + " is not there");
            else if (test.find('/') != std::string::npos &&
                     std::count(ownTests.begin(), ownTests.end(), test.substr(test.rfind('/') + 1)) != 0)
                qtFree = true;
        }
        if (!qtFree)
            out.push_back(what + ": its row names no test of its logic (tests/ui/logic/<Logic>Test.cpp)");
    }

    fs::path root_;
};

std::string joined(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& line : lines)
        text += "  " + line + "\n";
    return text;
}

TEST(WindowTable, EveryWindowOfTheFormOrderHasItsRowAndItsLogicTest)
{
    const std::vector<std::string> problems = TWindowTable(VARSEN_SOURCE_DIR).problems();
    EXPECT_TRUE(problems.empty()) << problems.size() << " problem(s):\n" << joined(problems);
}

// The checker on a small tree of its own: a step without a row, a row
// without a logic test or with another window's only, a test or a form that
// is not there.
TEST(WindowTable, TheCheckFindsAWindowLeftOutOfTheTable)
{
    const testsupport::TempFolder folder("window-table");
    auto write = [&](const std::string& path, const std::string& text) { folder.write(path, text); };
    write("ui/ProgramForms.cpp",
          "constexpr TFormOrderStep FormOrder[5] = {\n"
          "    {\"main window\", \"UserMain\", makeMainForm},\n"
          "    {\"PIN dialog\", \"PINDlg\", makePINForm},\n"
          "    {\"about box\", \"AboutPhase\", makeAboutBox},\n"
          "    {\"link factory\", \"core/connect/LinkFactory\", makeLinkFactory},\n"
          "    {\"store question\", makeQuestion},\n"
          "};\n");
    write("ui/README.md",
          "# ui\n\n"
          "| window | form (`ui/`) | logic (`ui/logic/`) | view | tests |\n"
          "|---|---|---|---|---|\n"
          "| main | `UserMain` | `MainWindowLogic` | `IMainWindowView` | `MainWindowTest`; `logic/MainWindowLogicTest` |\n"
          "| about | `AboutPhase` | `AboutBox` | `IAboutView` | `AboutFormTest`; `logic/PinDialogLogicTest` |\n"
          "| link factory | none: `core/connect/LinkFactory` | none | none | `tests/core/connect/LinkFactoryTest` |\n"
          "\nMay include: `core/`.\n");
    for (const char* file : {"ui/UserMain.h", "ui/AboutPhase.h", "ui/logic/MainWindowLogic.h", "ui/logic/AboutBox.h",
                             "core/connect/LinkFactory.h",
                             "tests/ui/MainWindowTest.cpp", "tests/ui/AboutFormTest.cpp",
                             "tests/ui/logic/PinDialogLogicTest.cpp",
                             "tests/core/connect/LinkFactoryTest.cpp"})
        write(file, "");
    const std::vector<std::string> problems = TWindowTable(folder.path()).problems();
    auto has = [&](const std::string& fragment) {
        return std::any_of(problems.begin(), problems.end(),
                           [&](const std::string& p) { return p.find(fragment) != std::string::npos; });
    };
    // The main window's row names a logic test that is not there.
    EXPECT_TRUE(has("\"main window\" (`UserMain`): its row names the test `logic/MainWindowLogicTest`"))
        << joined(problems);
    EXPECT_TRUE(has("\"main window\" (`UserMain`): its row names no test of its logic")) << joined(problems);
    EXPECT_TRUE(has("\"PIN dialog\" (`PINDlg`) of the form order has no row")) << joined(problems);
    // The about box's row names only the PIN dialog's logic test.
    EXPECT_TRUE(has("\"about box\" (`AboutPhase`): its row names no test of its logic")) << joined(problems);
    EXPECT_TRUE(has("a FormOrder row without its unit:     {\"store question\"")) << joined(problems);
    EXPECT_FALSE(has("link factory")) << joined(problems);
    EXPECT_EQ(problems.size(), 5u) << joined(problems);
}

}  // namespace
