// The rows every result list draws: headers, collapsed sections, the Ctrl+n numbers, and a
// selection that moves without touching the rows.
#include "QuillmereApp/Shared/Search/ResultListModel.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace qxapp;

namespace {

// The id is set by hand because the tests recognise a row by it. With no `text` given, the hit has
// only its name to show.
qx::SearchHit hit(int64_t id, const std::string& name, const std::string& text = {}) {
    auto record = qx::FileRecord::make("/home/u/Documenti/" + name, name, qx::FileRecord::Status::indexed,
                                       qx::FileKind::document, qx::FileCategory::documents);
    record.id = id;
    record.text = text;
    return qx::SearchHit{record, 1};
}

// Thirteen hits in three sections: 1, then 2 and 3, then 10 to 19. The last section is long enough
// to run past the ninth number, and only the second can be collapsed.
std::vector<ResultListModel::Section> sections(bool collapseSecond) {
    std::vector<qx::SearchHit> many;
    for (int i = 0; i < 10; ++i) many.push_back(hit(10 + i, "f" + std::to_string(i) + ".pdf"));
    return {
        {QStringLiteral("Migliore corrispondenza"), QStringLiteral("star"), {hit(1, "a.pdf")}, false},
        {QStringLiteral("Documenti"), QStringLiteral("doc.text"), {hit(2, "b.pdf"), hit(3, "c.pdf")}, collapseSecond},
        {QStringLiteral("Altro"), QStringLiteral("doc"), many, false}};
}

// "H" for a header, the id for a hit, "#" and its key's hint after a numbered hit.
std::string shape(const std::vector<ResultListModel::Row>& rows) {
    // Writing the rows as one string lets a single comparison check order, headers and numbers
    // together.
    std::string out;
    for (const auto& r : rows) {
        if (!out.empty()) out += ' ';
        if (r.isHeader) {
            out += "H";
            continue;
        }
        out += std::to_string(r.id());
        if (r.shortcutNumber) out += "#" + r.shortcutHint.toStdString();
    }
    return out;
}

}  // namespace

TEST(ResultListModelTest, RowsForHeadersCollapsedSectionsAndNumbers) {
    struct Case {
        bool collapse, numbers, headers;
        std::string expected;
    };
    // Numbers follow the visible hits, not the sections. With the second section collapsed, hits 2
    // and 3 take none, so hit 10 gets number 2 instead of 4, and the ninth number falls on 17
    // instead of 15.
    const Case cases[] = {
        {false, true, true, "H 1#1 H 2#2 3#3 H 10#4 11#5 12#6 13#7 14#8 15#9 16 17 18 19"},
        // A collapsed section keeps its header; the numbers go on below it.
        {true, true, true, "H 1#1 H H 10#2 11#3 12#4 13#5 14#6 15#7 16#8 17#9 18 19"},
        {false, false, true, "H 1 H 2 3 H 10 11 12 13 14 15 16 17 18 19"},
        // Without headers nothing is collapsed: a plain list.
        {true, false, false, "1 2 3 10 11 12 13 14 15 16 17 18 19"},
    };
    for (const auto& c : cases) {
        ResultListModel::Options options;
        // The list of hints is also the limit: nine hints number nine hits, and an empty list
        // numbers none.
        if (c.numbers) options.numberHints = {"1", "2", "3", "4", "5", "6", "7", "8", "9"};
        options.headers = c.headers;
        EXPECT_EQ(shape(ResultListModel::rows(sections(c.collapse), options)), c.expected)
            << c.collapse << c.numbers << c.headers;
    }
    const auto rows = ResultListModel::rows(sections(true), {});
    // Row 0 is the first header, row 1 its only hit and row 2 the collapsed header. The count
    // comes from the section, since its two hits have no rows.
    EXPECT_EQ(rows[2].count, 2) << "a collapsed header still counts its hits";
    EXPECT_TRUE(rows[2].collapsed);
}

TEST(ResultListModelTest, SnippetsAndTextsAreMadeOnceWithTheRows) {
    ResultListModel::Options options;
    // The term is lower case and the text has a capital, and the word appears only in the text,
    // not in the file name.
    options.terms = {"google"};
    const auto rows = ResultListModel::rows({{QStringLiteral("Documenti"),
                                              QStringLiteral("doc.text"),
                                              {hit(5, "fattura.pdf", "Fattura Google aprile")},
                                              false}},
                                            options);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1].name, QStringLiteral("fattura.pdf"));
    ASSERT_TRUE(rows[1].snippet);
    EXPECT_TRUE(rows[1].snippet->text.contains(QStringLiteral("Google")));
    // Row 0 is the header of an open section, so its value says open and its hint offers to hide
    // the results.
    EXPECT_EQ(ResultListModel::accessibleText(rows[0]), QStringLiteral("Documenti, 1 risultati"));
    EXPECT_EQ(ResultListModel::accessibleValue(rows[0], false), QStringLiteral("aperto"));
    EXPECT_EQ(ResultListModel::accessibleHint(rows[0]), QStringLiteral("Nasconde i risultati"));
}

TEST(ResultListModelTest, SelectionChangesTwoRowsAndSameHitsKeepTheRows) {
    ResultListModel model;
    model.setSections(sections(false), {});
    // The spies start after the first `setSections`, so the reset that fills the model is not
    // counted.
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    QSignalSpy moved(&model, &ResultListModel::selectionMoved);
    model.setSelection(2);
    model.setSelection(3);
    EXPECT_EQ(reset.count(), 0);
    // The first selection has no old row to repaint and sends one signal. Moving from 2 to 3 sends
    // one for each of the two rows, which makes three.
    EXPECT_EQ(changed.count(), 3) << "the first row, then the old and the new";
    ASSERT_EQ(moved.count(), 2);
    // The signal carries a row, not a hit's id: here hit 3 sits in row 4, after two headers and
    // hits 1 and 2.
    EXPECT_EQ(moved.last().at(0).toInt(), model.rowOf(3));
    EXPECT_TRUE(model.index(model.rowOf(3)).data(ResultListModel::SelectedRole).toBool());
    EXPECT_FALSE(model.index(model.rowOf(2)).data(ResultListModel::SelectedRole).toBool());

    model.setSections(sections(false), {});
    EXPECT_EQ(reset.count(), 0) << "the same hits in the same places keep the scroll position";
    // Collapsing a section removes rows, so this time the model has to reset.
    model.setSections(sections(true), {});
    EXPECT_EQ(reset.count(), 1);

    // Arrows skip headers and stop at both ends.
    EXPECT_EQ(model.neighbour(std::nullopt, +1), 1);
    // `neighbour` takes and returns ids of hits. The rows are now H 1 H H 10, so one step from 1
    // passes two headers.
    EXPECT_EQ(model.neighbour(1, +1), 10) << "the collapsed section's hits are not rows";
    EXPECT_EQ(model.neighbour(1, -1), 1);
    // A step longer than what is left stops at the last hit and does not wrap round.
    EXPECT_EQ(model.neighbour(19, +5), 19);
    // Hit 12 is in row 6 and hit 10, the first of its section, in row 4, so both belong to the
    // header in row 3.
    EXPECT_EQ(model.headerOf(model.rowOf(12)), model.rowOf(10) - 1);
}
