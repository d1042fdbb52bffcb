// What the card derives from its record, and the wrapping of the reason tags.
#include "QuillmereViewsTests/PagesFixture.h"

#include "QuillmereApp/Arrivals/ArrivalCard.h"
#include "QuillmereApp/Arrivals/PausedOrganizing.h"
#include "QuillmereApp/Design/Controls/FlowLayout.h"
#include "QuillmereApp/Shared/ModelNotice.h"

#include <QWidget>

using namespace qxapp;

namespace {

// The name is "scan.pdf" for every path, so what the card shows of extension or file name in these
// tests must come from the path. The 1,200,000 bytes read as "1,2 MB": units of a thousand and an
// Italian comma.
qx::FileRecord record(const std::string& path, qx::FileKind kind, qx::FileCategory category) {
    auto r = qx::FileRecord::make(path, "scan.pdf", qx::FileRecord::Status::proposed, kind, category);
    r.byteSize = 1'200'000;
    return r;
}

TEST(ArrivalCard, BadgeAndNameKeeping) {
    using K = qx::FileKind;
    EXPECT_EQ(ArrivalCard::badge(record("/d/a.pdf", K::document, qx::FileCategory::invoices)), "PDF · 1,2 MB");
    EXPECT_EQ(ArrivalCard::badge(record("/d/senza-estensione", K::document, qx::FileCategory::documents)),
              "DOCUMENTO · 1,2 MB");
    EXPECT_EQ(ArrivalCard::badge(record("/d/a.jpg", K::photo, qx::FileCategory::photos)), "FOTO · 1,2 MB");
    EXPECT_EQ(ArrivalCard::badge(record("/d/a.png", K::screenshot, qx::FileCategory::screenshots)),
              "SCREENSHOT · 1,2 MB");
    EXPECT_EQ(ArrivalCard::badge(record("/d/a.zip", K::other, qx::FileCategory::other)), "FILE · 1,2 MB");

    // Here the accented letter is one code point, while the proposal below spells it as "a" plus
    // U+0300. The bytes differ, so the names are equal only after normalisation.
    auto r = record("/d/citt\u00e0.pdf", K::document, qx::FileCategory::documents);
    EXPECT_TRUE(ArrivalCard::keepsName(r)) << "no proposed name keeps the name";
    r.proposedName = "citta\u0300.pdf";  // the same name, decomposed
    EXPECT_TRUE(ArrivalCard::keepsName(r));
    r.proposedName = "2024-03_enel.pdf";
    EXPECT_FALSE(ArrivalCard::keepsName(r));
}

TEST(FlowLayout, RowsBreakBeforeTheEdgeAndAWideItemTakesARowOfItsOwn) {
    qxtest::app();
    QWidget host;
    auto* flow = new FlowLayout(6, &host);
    for (int width : {100, 100, 100, 500, 50}) {
        auto* item = new QWidget;
        item->setFixedSize(width, 20);
        // Adding the widget to the layout makes it a child of host, which deletes it; the bare new
        // needs no delete.
        flow->addWidget(item);
    }
    // 100+6+100+6+100 = 312 fits in 320; the 500 goes alone; the 50 starts a new row.
    EXPECT_EQ(flow->heightForWidth(320), 20 + 6 + 20 + 6 + 20);
    EXPECT_EQ(flow->heightForWidth(200), 5 * 20 + 4 * 6) << "100 + 6 + 100 does not fit in 200";
    EXPECT_EQ(flow->sizeHint().width(), FlowLayout::defaultWidth) << "no width given: rows wrap at 400";
    // Places the items without showing the window. The third starts at 2 * (100 + 6) = 212, and
    // the fifth lies on the third row, at 2 * (20 + 6) = 52.
    flow->setGeometry(QRect(0, 0, 320, 100));
    EXPECT_EQ(flow->itemAt(2)->geometry().topLeft(), QPoint(212, 0));
    EXPECT_EQ(flow->itemAt(3)->geometry(), QRect(0, 26, 500, 20)) << "not squeezed";
    EXPECT_EQ(flow->itemAt(4)->geometry().topLeft(), QPoint(0, 52));

    QWidget empty;
    EXPECT_EQ((new FlowLayout(6, &empty))->heightForWidth(300), 0);
}

TEST(EmptyArrivals, DownloadLineAndPausedSummary) {
    qxtest::app();
    EXPECT_EQ(ModelNotice::progressText(0.5, 1'000'000'000), "Scarico il modello: 500 MB di 1 GB");
    // A fraction that is not a number counts as nothing loaded, and one above 1 is held at the
    // whole: 7.0 of 1000 bytes still reads 1 KB.
    EXPECT_EQ(ModelNotice::progressText(std::nan(""), 1'000'000'000), "Scarico il modello: Zero KB di 1 GB");
    EXPECT_EQ(ModelNotice::progressText(7.0, 1000), "Scarico il modello: 1 KB di 1 KB");
    EXPECT_EQ(PausedOrganizing::summary(12345),
              "12.345 file letti per la ricerca. Le proposte di nome e cartella sono in pausa.");
}

}  // namespace
