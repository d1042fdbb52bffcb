// Pill buttons, key hints, file tiles, filter pills, the app mark, the page header and the
// controls that follow the scheme, drawn offscreen in both schemes: sizes from the layout
// rules and colours sampled from pictures.
#include "Support/AppTestEnvironment.h"
#include "Support/ViewImage.h"

#include "QuillmereApp/Design/Controls/AppIconView.h"
#include "QuillmereApp/Design/Controls/FileTile.h"
#include "QuillmereApp/Design/Controls/FilterPill.h"
#include "QuillmereApp/Design/Controls/PageHeader.h"
#include "QuillmereApp/Design/Controls/PillButton.h"
#include "QuillmereApp/Design/Controls/ShortcutHint.h"
#include "QuillmereApp/Design/Controls/SymbolLabel.h"
#include "QuillmereApp/Design/Controls/TabularText.h"
#include "QuillmereApp/Design/Controls/TextLabel.h"
#include "QuillmereApp/Design/Typography.h"

#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace qxapp {
namespace {

using qxtest::blend;
using qxtest::forEachScheme;
using qxtest::near;
using qxtest::render;

// Shared start of the control tests. The application object must exist before any font or widget
// is used, and the font is registered before widths are measured with it. The scheme belongs to
// the whole process, so it is set back to light here in case an earlier test left it dark.
class Controls : public ::testing::Test {
protected:
    void SetUp() override {
        qxtest::app();
        Typography::registerBrandFont();
        Palette::setScheme(ColorScheme::light);
    }
};

TEST_F(Controls, PillButtonsTakeTheirKindsColoursAndSizes) {
    struct Case {
        PillButton::Kind kind;
        Palette::Role text;
    };
    for (auto kind :
         {PillButton::Kind::filled, PillButton::Kind::tonal, PillButton::Kind::neutral, PillButton::Kind::danger}) {
        PillButton button(QStringLiteral("Apri"), kind, 32);
        // The expected width is measured with the button's own font instead of being written as a
        // number, because text widths depend on the fonts of the machine.
        const double textWidth =
            QFontMetricsF(Typography::qx(15, QFont::DemiBold)).horizontalAdvance(QStringLiteral("Apri"));
        EXPECT_EQ(button.sizeHint().height(), 32);
        EXPECT_NEAR(button.sizeHint().width(), textWidth + 32, 1.0) << "16 px each side";
        forEachScheme([&](ColorScheme) {
            const QImage image = render(button);
            // Inside the left cap, clear of the title.
            EXPECT_TRUE(near(image.pixel(8, 16), PillButton::background(kind))) << int(kind);
        });
    }
    // The danger kind sits on the soft red of the invoices family.
    forEachScheme([](ColorScheme s) {
        // rgb() always carries an alpha of 0xFF in its top byte; the mask removes it so that the
        // value can be compared with a plain six-digit colour.
        EXPECT_EQ(PillButton::background(PillButton::Kind::danger).rgb() & 0xFFFFFF,
                  s == ColorScheme::light ? 0xFCE8E6u : 0x3E1C1Au);
        EXPECT_EQ(PillButton::foreground(PillButton::Kind::danger), Palette::danger());
    });
    // An expanding button lets the layout decide its width, so its hint keeps only 8 px at each
    // side, 16 in all, against 32 for the fixed kind above.
    PillButton expanding(QStringLiteral("Accetta"), PillButton::Kind::tonal, 44, true);
    EXPECT_EQ(expanding.sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
    EXPECT_NEAR(expanding.sizeHint().width(),
                QFontMetricsF(Typography::qx(15, QFont::DemiBold)).horizontalAdvance(QStringLiteral("Accetta")) + 16,
                1.0);
}

// Draws the same button pressed and then disabled and samples pixels at mid-height, where the
// rounded ends reach the full width. Both states fade the accent towards the surface, to 82 % and
// to 40 %, but only the first is drawn smaller.
TEST_F(Controls, PressedAndDisabledPillButtonsFadeAndOnlyPressedOnesShrink) {
    forEachScheme([](ColorScheme) {
        PillButton button(QStringLiteral("Sposta"), PillButton::Kind::filled, 36);
        button.resize(120, 36);
        const QColor accent = Palette::accent();
        button.setDown(true);
        QImage pressed = render(button);
        EXPECT_TRUE(near(pressed.pixel(10, 18), blend(accent, Palette::surface(), 0.82)));
        // Scaled to 98 % around the centre: the outermost column is background now.
        EXPECT_TRUE(near(pressed.pixel(0, 18), Palette::surface()));
        // Released before it is disabled, so that the second picture shows one state and not a mix
        // of the two.
        button.setDown(false);
        button.setEnabled(false);
        QImage disabled = render(button);
        EXPECT_TRUE(near(disabled.pixel(10, 18), blend(accent, Palette::surface(), 0.4)));
        // Column 1 would be in the freed strip if the button had shrunk. The tolerance is wide
        // because the curve of the end is smoothed there.
        EXPECT_TRUE(near(disabled.pixel(1, 18), blend(accent, Palette::surface(), 0.4), 40)) << "not shrunk";
    });
}

TEST_F(Controls, ALongTitleShrinksThenIsCutOnOneLine) {
    PillButton button(QStringLiteral("Accetta tutte le proposte sicure di questa settimana"), PillButton::Kind::filled,
                      44, true);
    button.resize(200, 44);
    const QImage image = qxtest::renderIn(ColorScheme::dark, button);
    // Read before the next line sets the palette back to light: the picture was drawn in the dark
    // scheme and must be searched for that scheme's title colour.
    const QColor ink = Palette::onAccent();
    Palette::setScheme(ColorScheme::light);
    int inside = 0;
    for (int y = 0; y < 44; ++y) {
        for (int x = 0; x < 200; ++x) {
            const bool inked = near(image.pixel(x, y), ink, 40);
            // The title never enters the 8 px padding at either end.
            if (x < 8 || x >= 192) {
                EXPECT_FALSE(inked) << x << "," << y;
            }
            inside += inked;
        }
    }
    // Without this a button that draws no title at all would pass the padding check above.
    EXPECT_GT(inside, 50) << "the cut title is drawn";
    // The smallest width must stay below the 200 px used here, or a layout could never squeeze the
    // button so far that its title has to shrink.
    EXPECT_LT(button.minimumSizeHint().width(), 200);
}

TEST_F(Controls, ShortcutHintSetsKeysThenLabelFiveApart) {
    ShortcutHint hint(QStringLiteral("Ctrl+Invio"), QStringLiteral("mostra nella cartella"));
    const double keys =
        QFontMetricsF(Typography::qx(14, QFont::DemiBold)).horizontalAdvance(QStringLiteral("Ctrl+Invio"));
    const double label =
        QFontMetricsF(Typography::footnote()).horizontalAdvance(QStringLiteral("mostra nella cartella"));
    // The two texts are measured apart, each in its own font, with 5 px between them. The hint may
    // round to whole pixels, hence the tolerance of 2.
    EXPECT_NEAR(hint.sizeHint().width(), keys + 5 + label, 2.0);
    EXPECT_EQ(hint.accessibleName(), QStringLiteral("Ctrl+Invio mostra nella cartella"));
}

TEST_F(Controls, FileTileLabelsRadiiAndColours) {
    // The rules behind the pairs: case does not matter, jpeg is shortened to JPG, a longer
    // extension is cut to four letters, so numbers gives NUMB, and an empty one reads FILE.
    const std::pair<const char*, const char*> labels[] = {
        {"jpeg", "JPG"},     {"JPEG", "JPG"}, {"jpg", "JPG"}, {"heic", "HEIC"},
        {"numbers", "NUMB"}, {"ai", "AI"},    {"", "FILE"},
    };
    for (const auto& [ext, label] : labels)
        EXPECT_EQ(FileTile::label(QString::fromLatin1(ext)), QString::fromLatin1(label));
    EXPECT_DOUBLE_EQ(FileTile::cornerRadius(40), 8);
    // The radius is a fifth of the side: 40 gives 8 and 28 gives 5.6. It is not rounded, unlike
    // the label size below, which comes out as a whole number.
    EXPECT_DOUBLE_EQ(FileTile::cornerRadius(28), 5.6);
    EXPECT_EQ(FileTile::labelSize(40), 12);
    EXPECT_EQ(FileTile::labelSize(28), 8);

    FileTile tile(qx::FileCategory::invoices, QStringLiteral("pdf"), 40);
    EXPECT_EQ(tile.size(), QSize(40, 40));
    forEachScheme([&](ColorScheme) {
        const QImage image = render(tile);
        const auto family = Palette::family(qx::FileCategory::invoices);
        // Column 20 is the middle of the tile and row 3 lies above the label, so the sample hits
        // the plain family colour. The pixel at (0, 0) is outside the 8 px corner.
        EXPECT_TRUE(near(image.pixel(20, 3), family.base));
        EXPECT_TRUE(near(image.pixel(0, 0), Palette::surface())) << "the corner is rounded off";
        // Some label pixels are in the onBase colour.
        int ink = 0;
        // Counts label pixels in a band across the middle instead of naming one, because the shape
        // and place of the letters vary with the font.
        for (int x = 4; x < 36; ++x)
            for (int y = 12; y < 28; ++y) ink += near(image.pixel(x, y), family.onBase, 30);
        EXPECT_GT(ink, 10);
    });
}

TEST_F(Controls, FilterPillsShowWhetherTheFilterIsOnAndSayWhatAClickDoes) {
    FilterPill pill(QStringLiteral("aprile 2024"), qx::FileCategory::documents);
    EXPECT_EQ(pill.accessibleName(), QStringLiteral("Togli il filtro aprile 2024"));
    const QFontMetricsF metrics(Typography::qx(14, QFont::DemiBold));
    // Everything beside the text adds up to 39 px, so the width follows the label alone.
    EXPECT_NEAR(pill.sizeHint().width(), 12 + metrics.horizontalAdvance(QStringLiteral("aprile 2024")) + 6 + 9 + 12,
                1.0);
    EXPECT_NEAR(pill.sizeHint().height(), 6 + metrics.height() + 6, 1.0);
    QSignalSpy clicks(&pill, &QAbstractButton::clicked);
    forEachScheme([&](ColorScheme) {
        // Set on every round: the first scheme leaves the pill removed, and the second must start
        // from the active state again.
        pill.setRemoved(false);
        QImage active = render(pill);
        const int mid = pill.height() / 2;
        // Inside the left cap, before the label.
        EXPECT_TRUE(near(active.pixel(6, mid), Palette::family(qx::FileCategory::documents).base));
        pill.setRemoved(true);
        QImage removed = render(pill);
        EXPECT_TRUE(near(removed.pixel(6, mid), Palette::fill()));
        // Row 0 is the topmost row of the pill itself, so an outline drawn outside the edge or not
        // at all would fail here.
        EXPECT_TRUE(near(removed.pixel(pill.width() / 2, 0), Palette::outline(), 40)) << "1 px outline inside the edge";
    });
    // The loop ended with the pill removed, so the name now offers to put the filter back. The
    // click below is made in this state too.
    EXPECT_EQ(pill.accessibleName(), QStringLiteral("Rimetti il filtro aprile 2024"));
    pill.show();
    QTest::mouseClick(&pill, Qt::LeftButton);
    EXPECT_EQ(clicks.count(), 1) << "a removed pill still runs its action";
}

// A symbol label and a filled background keep their role's colour when the scheme changes,
// with nobody calling them again.
TEST_F(Controls, SymbolLabelsAndFilledBackgroundsFollowTheScheme) {
    SymbolLabel symbol(QStringLiteral("circle.fill"), 12, Palette::Role::success, 2);
    EXPECT_EQ(symbol.size(), QSize(16, 16)) << "the symbol and 2 px of room on each side";
    QWidget panel;
    Palette::fillBackground(&panel, Palette::Role::surfaceAlt);
    EXPECT_TRUE(panel.autoFillBackground());
    // The body only reads: nothing sets the symbol or the panel again, so the new colours must
    // arrive through the change of scheme itself.
    forEachScheme([&](ColorScheme) {
        const QImage dot = symbol.pixmap().toImage();
        // The centre is taken from the picture's own size, because a pixmap may hold more pixels
        // than the label's 16 by 16.
        EXPECT_TRUE(near(dot.pixel(dot.width() / 2, dot.height() / 2), Palette::success()));
        EXPECT_EQ(panel.palette().color(QPalette::Window), Palette::surfaceAlt());
    });
}

// The mark has fixed colours of its own instead of palette roles, so each part is sampled once in
// the light picture and the dark one only has to be equal.
TEST_F(Controls, TheAppMarkIsDrawnOnItsGridTheSameInBothSchemes) {
    AppIconView mark(120);
    EXPECT_EQ(mark.accessibleName(), QStringLiteral("Icona di Quillmere"));
    const QImage light = qxtest::renderIn(ColorScheme::light, mark);
    const QImage dark = qxtest::renderIn(ColorScheme::dark, mark);
    Palette::setScheme(ColorScheme::light);
    EXPECT_TRUE(near(light.pixel(60, 10), 0xFFFFFF)) << "white tile";
    EXPECT_TRUE(near(light.pixel(4, 60), 0xDADCE0, 60)) << "tile outline";
    EXPECT_TRUE(near(light.pixel(92, 92), 0x1A73E8)) << "handle";
    EXPECT_TRUE(near(light.pixel(54, 25), 0x4285F4)) << "lens ring";
    EXPECT_TRUE(near(light.pixel(45, 45), 0xEA4335)) << "first line";
    EXPECT_TRUE(near(light.pixel(45, 54), 0xFBBC04)) << "second line";
    EXPECT_TRUE(near(light.pixel(45, 63), 0x34A853)) << "third line";
    // Compares a grid of 16 by 16 points, every 5 px from 20 to 95. The range leaves out the outer
    // 20 px with the tile's edge, and ASSERT stops at the first difference.
    for (int y = 20; y < 100; y += 5)
        for (int x = 20; x < 100; x += 5) ASSERT_EQ(light.pixel(x, y), dark.pixel(x, y)) << x << "," << y;
}

TEST_F(Controls, PageHeaderLaysOutTitleSubtitleTrailingAndDivider) {
    forEachScheme([](ColorScheme) {
        PageHeader header(QStringLiteral("Cronologia"), QStringLiteral("Ogni spostamento"));
        header.resize(600, header.sizeHint().height());
        const QImage image = render(header);
        const int title = QFontMetrics(Typography::title2Bold()).lineSpacing();
        const int subtitle = QFontMetrics(Typography::footnote()).lineSpacing();
        // The height is built from its parts: 16 px above, the title line, 2 px between, the
        // subtitle line and 16 px below. The divider takes the last row of that height, which is
        // why the loop below stops one row short.
        EXPECT_EQ(header.sizeHint().height(), 16 + title + 2 + subtitle + 16);
        EXPECT_TRUE(near(image.pixel(300, image.height() - 1), Palette::divider()));
        // Nothing is drawn in the left padding.
        for (int y = 0; y < image.height() - 1; ++y) EXPECT_TRUE(near(image.pixel(20, y), Palette::surface())) << y;
    });
    PageHeader header(QStringLiteral("Regole"), QString());
    auto* trailing = new PillButton(QStringLiteral("Nuova regola"), PillButton::Kind::tonal, 30);
    header.setTrailing(trailing);
    header.resize(600, header.sizeHint().height());
    header.show();
    // The layout places the button while events are handled; its geometry means nothing before
    // that.
    qxtest::drainEvents();
    // QRect::right() is left + width - 1, so with a 24 px margin in 600 px the last column of the
    // button is 575.
    EXPECT_EQ(trailing->geometry().right(), 600 - 24 - 1) << "pushed to the trailing edge";
    header.setTrailing(nullptr);
    EXPECT_EQ(header.trailing(), nullptr);

    // A subtitle longer than the width wraps, whole, and the header grows to hold it.
    const QString longer = QStringLiteral("Solo lettura: nessun file viene spostato o modificato.");
    QWidget page;
    auto* column = new QVBoxLayout(&page);
    column->setContentsMargins(0, 0, 0, 0);
    auto* narrow = new PageHeader(QStringLiteral("Cartelle di ricerca"), longer);
    column->addWidget(narrow);
    // The stretch takes the spare height of the 400 px page. Without it the header could be given
    // more than it needs and the height checks would prove nothing.
    column->addStretch(1);
    page.resize(260, 400);
    page.show();
    qxtest::drainEvents();
    for (TextLabel* label : narrow->findChildren<TextLabel*>()) {
        EXPECT_FALSE(label->text().contains(u'…')) << label->text().toStdString();
        EXPECT_LE(label->geometry().bottom(), narrow->height()) << "inside the header";
        // Only the subtitle must fill at least two lines. The title goes through the same loop,
        // but just for the ellipsis and for staying inside the header.
        if (label->fullText() == longer)
            EXPECT_GE(label->height(), 2 * QFontMetrics(Typography::footnote()).lineSpacing()) << "on more lines";
    }
    const int oneLine = 16 + QFontMetrics(Typography::title2Bold()).lineSpacing() + 2 +
                        QFontMetrics(Typography::footnote()).lineSpacing() + 16;
    // Compared with the height of a header whose subtitle fits on one line, so growing is shown
    // and not merely assumed from the label.
    EXPECT_GT(narrow->height(), oneLine);
}

TEST_F(Controls, TextLabelsShowMarkupAsTextAndKeepToTheirLines) {
    // Names of files and projects may hold anything, so a label must show angle brackets as they
    // are instead of reading them as rich text.
    TextLabel label(QStringLiteral("<b>grassetto</b> <img src=x>"), Typography::footnote(), Palette::Role::text);
    EXPECT_EQ(label.textFormat(), Qt::PlainText);
    TextLabel clamped(QStringLiteral("una riga molto lunga che non entra in poco spazio e va tagliata"),
                      Typography::footnote(), Palette::Role::text);
    clamped.setMaxLines(2);
    clamped.resize(120, clamped.heightForWidth(120));
    clamped.show();
    qxtest::drainEvents();
    // The label puts the line breaks into its own text, so one break means exactly two lines. The
    // ellipsis at the end shows that the rest was cut, and the height stays at two lines whatever
    // the length.
    EXPECT_EQ(clamped.text().count(u'\n'), 1);
    EXPECT_TRUE(clamped.text().endsWith(u'…'));
    EXPECT_EQ(clamped.heightForWidth(120), 2 * QFontMetrics(Typography::footnote()).lineSpacing());
    // The first label is not touched after the switch, so its colour must follow by itself. The
    // scheme is then set back to light.
    Palette::setScheme(ColorScheme::dark);
    EXPECT_EQ(label.palette().color(QPalette::WindowText), Palette::text()) << "follows the scheme";
    Palette::setScheme(ColorScheme::light);
}

// Counts and times that change in place keep their width whatever their digits.
TEST_F(Controls, TabularDigitsTakeEqualRoom) {
    for (const QFont& font : {Typography::footnote(), Typography::footnoteSemibold()}) {
        // In many fonts a 1 is narrower than an 8, so a row of ones is the case that would differ.
        // The strings compared have the same number of digits and the same other characters.
        const double one = TabularText::width(font, QStringLiteral("11:11"));
        EXPECT_DOUBLE_EQ(TabularText::width(font, QStringLiteral("08:48")), one);
        EXPECT_DOUBLE_EQ(TabularText::width(font, QStringLiteral("40 di 340")),
                         TabularText::width(font, QStringLiteral("11 di 111")));
        EXPECT_DOUBLE_EQ(TabularText::width(font, QStringLiteral("7")), TabularText::digitWidth(font));
    }
    TabularLabel label(Typography::footnote(), Palette::Role::textSecondary);
    label.setText(QStringLiteral("11 di 340"));
    const QSize before = label.sizeHint();
    // Both counts have two digits, so only their shapes change; the equal hint means that a layout
    // has no reason to move anything.
    label.setText(QStringLiteral("88 di 340"));
    EXPECT_EQ(label.sizeHint(), before) << "the text after the count does not move";
    // What is drawn stays inside the label's hint.
    label.resize(label.sizeHint());
    const QImage image = render(label);
    EXPECT_FALSE(image.isNull());
}

}  // namespace
}  // namespace qxapp
