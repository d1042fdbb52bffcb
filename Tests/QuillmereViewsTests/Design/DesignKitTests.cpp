// Palette, motion, type, symbols, key hints and the shared names.
#include "Support/AppTestEnvironment.h"

#include "QuillmereApp/Design/KeyHints.h"
#include "QuillmereApp/Design/Motion.h"
#include "QuillmereApp/Design/Palette.h"
#include "QuillmereApp/Design/QuickSearchShortcut.h"
#include "QuillmereApp/Design/Symbols.h"
#include "QuillmereApp/Design/Typography.h"

#include <QApplication>
#include <QFontInfo>
#include <QSignalSpy>
#include <QWidget>

#include <gtest/gtest.h>

namespace qxapp {
namespace {

using qxtest::app;
using Role = Palette::Role;

// Pins the design layer to literal expectations: colours for both schemes, animation timing and
// curves, font faces, drawn symbols and the text of key hints. Colours mostly pass through a
// helper that keeps red, green and blue and drops alpha, so opacity has to be checked on its own.
// The palette's scheme and the reduced-motion flag are shared by the whole process: tests that
// depend on the current scheme set it themselves, and those that switch to dark or to reduced
// motion switch back before they end.
uint32_t rgb(const QColor& c) {
    return c.rgb() & 0xFFFFFF;
}

// The table passes the scheme explicitly, so its results don't depend on the current one. The
// lines after the loop check the other route, where text() and surface() take no argument and must
// follow setScheme().
TEST(Palette, RolesResolveToTheirLightAndDarkValues) {
    app();
    struct Case {
        Role role;
        uint32_t light, dark;
    };
    const Case cases[] = {
        {Role::surface, 0xFFFFFF, 0x1F1F1F},       {Role::text, 0x202124, 0xE8EAED},
        {Role::textSecondary, 0x5F6368, 0x9AA0A6}, {Role::textTertiary, 0x6F747A, 0x9AA0A6},
        {Role::accent, 0x1A73E8, 0x8AB4F8},        {Role::onAccent, 0xFFFFFF, 0x062E6F},
        {Role::danger, 0xD93025, 0xF28B82},        {Role::divider, 0xE8EAED, 0x303134},
    };
    for (const auto& c : cases) {
        // The role number is printed on failure, because the line number alone wouldn't tell which
        // row of the table was wrong.
        EXPECT_EQ(rgb(Palette::color(c.role, ColorScheme::light)), c.light) << int(c.role);
        EXPECT_EQ(rgb(Palette::color(c.role, ColorScheme::dark)), c.dark) << int(c.role);
        // The comparisons above ignore alpha, so a half-transparent dark colour would pass them;
        // this one requires full opacity.
        EXPECT_EQ(Palette::color(c.role, ColorScheme::dark).alpha(), 255);
    }
    Palette::setScheme(ColorScheme::dark);
    EXPECT_EQ(rgb(Palette::text()), 0xE8EAEDu);
    EXPECT_EQ(rgb(Palette::surface()), 0x1F1F1Fu);
    // Back to light, both to see the accessors follow in the other direction and to leave the
    // shared scheme light for later tests.
    Palette::setScheme(ColorScheme::light);
    EXPECT_EQ(rgb(Palette::text()), 0x202124u);
}

// Six colours are reused in a cycle: index 6 becomes 0 and index 8 becomes 2, while 5 is the last
// one reached without wrapping.
TEST(Palette, ProjectColoursWrapAroundSix) {
    app();
    Palette::setScheme(ColorScheme::light);
    EXPECT_EQ(rgb(Palette::projectColor(6)), 0x1A73E8u);  // blue
    EXPECT_EQ(rgb(Palette::projectColor(8)), 0x188038u);  // green
    EXPECT_EQ(rgb(Palette::projectColor(5)), 0x12B5CBu);  // cyan
    // In C++ -1 % 6 is -1, which would read before the start of the table. The index has to wrap
    // upwards to 5, hence the same cyan as the line above.
    EXPECT_EQ(rgb(Palette::projectColor(-1)), 0x12B5CBu) << "a corrupt negative index still names a colour";
    // The dark value is read straight from the table entry, so the light scheme set above has no
    // effect on it.
    EXPECT_EQ(Palette::projectColors()[1].dark, 0xFDD663u);
}

// Whole QColor values are compared here, alpha included, so a family can't drift from the role it
// shares. Documents share all four colours with the accent roles, while invoices and photos are
// only held to their base colour.
TEST(Palette, FamiliesMatchTheRolesTheyShare) {
    app();
    for (ColorScheme s : {ColorScheme::light, ColorScheme::dark}) {
        const auto documents = Palette::family(qx::FileCategory::documents, s);
        EXPECT_EQ(documents.base, Palette::color(Role::accent, s));
        EXPECT_EQ(documents.container, Palette::color(Role::accentContainer, s));
        EXPECT_EQ(documents.onContainer, Palette::color(Role::onAccentContainer, s));
        EXPECT_EQ(documents.onBase, Palette::color(Role::onAccent, s));
        EXPECT_EQ(Palette::family(qx::FileCategory::invoices, s).base, Palette::color(Role::danger, s));
        EXPECT_EQ(Palette::family(qx::FileCategory::photos, s).base, Palette::color(Role::success, s));
    }
    // The remaining families are checked against literal values, which also catches a change made
    // to a role and its family together.
    const auto other = Palette::family(qx::FileCategory::other, ColorScheme::light);
    EXPECT_EQ(rgb(other.base), 0x5F6368u);
    EXPECT_EQ(rgb(other.onBase), 0xFFFFFFu);
    EXPECT_EQ(rgb(Palette::family(qx::FileCategory::screenshots, ColorScheme::light).onContainer), 0x7A4F01u);
    EXPECT_EQ(rgb(Palette::family(qx::FileCategory::invoices, ColorScheme::dark).container), 0x3E1C1Au);
}

TEST(Palette, ChangingTheSchemeNotifiesOnceAndRecoloursStandardWidgets) {
    app();
    Palette::setScheme(ColorScheme::light);
    // The spy is created after the switch to light, so a change left over from an earlier test
    // can't be counted.
    QSignalSpy spy(&Palette::instance(), &Palette::schemeChanged);
    Palette::setScheme(ColorScheme::dark);
    // Repeating the current scheme must emit nothing; otherwise the count below would be 2.
    Palette::setScheme(ColorScheme::dark);
    // A fatal check, because the next line reads the first emission and would run past the end of
    // an empty spy.
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy.at(0).at(0).value<ColorScheme>(), ColorScheme::dark);
    // The application-wide palette has to change too, since standard Qt widgets take their colours
    // from there and not from Palette.
    EXPECT_EQ(rgb(QApplication::palette().color(QPalette::Window)), 0x1F1F1Fu);
    EXPECT_EQ(rgb(QApplication::palette().color(QPalette::Text)), 0xE8EAEDu);
    Palette::setScheme(ColorScheme::light);
    EXPECT_EQ(spy.count(), 2);
    // A fresh home has no dark preference and the offscreen platform a light window colour.
    EXPECT_EQ(Palette::desktopScheme(), ColorScheme::light);
}

// Reduced motion is tested by both routes: animation() is handed the flag as an argument, while
// animate() obeys the one set with setReduceMotion().
TEST(Motion, ReducedMotionGivesNoAnimationAndSetsValuesAtOnce) {
    app();
    EXPECT_FALSE(Motion::animation(Motion::spring(), true).has_value());
    ASSERT_TRUE(Motion::animation(Motion::quick(), false).has_value());
    EXPECT_EQ(Motion::animation(Motion::quick(), false)->durationMs, 150);

    Motion::setReduceMotion(true);
    QWidget target;
    // A null result means there is no animation to wait for: the property already holds its final
    // value, as the next line confirms.
    EXPECT_EQ(Motion::animate(&target, "maximumHeight", 40, Motion::spring()), nullptr);
    EXPECT_EQ(target.maximumHeight(), 40);
    Motion::setReduceMotion(false);
    // The event loop doesn't run between this call and the next check, so the height must still be
    // 40 and not have jumped to 80.
    EXPECT_NE(Motion::animate(&target, "maximumHeight", 80, Motion::spring()), nullptr);
    EXPECT_EQ(target.maximumHeight(), 40) << "an animation starts from the current value";
}

// The curve is sampled at 101 points, from 0.00 to 1.00 in steps of 0.01. The highest sample must
// pass the target by less than 5 percent: a move of 100 pixels may swing beyond its end, but by
// under 5.
TEST(Motion, TheSpringOvershootsALittleAndSettlesAtItsEnd) {
    const Animation& spring = Motion::spring();
    EXPECT_GT(spring.durationMs, 300);
    EXPECT_LT(spring.durationMs, 800);
    double peak = 0;
    for (int i = 0; i <= 100; ++i) peak = std::max(peak, spring.curve.valueForProgress(i / 100.0));
    EXPECT_GT(peak, 1.0) << "a damping fraction of 0.78 overshoots";
    EXPECT_LT(peak, 1.05);
    // The curve must land on 1, or a finished animation would leave its property slightly off the
    // requested value.
    EXPECT_DOUBLE_EQ(spring.curve.valueForProgress(1.0), 1.0);
    EXPECT_NEAR(spring.curve.valueForProgress(0.0), 0.0, 1e-9);
}

TEST(Typography, TheBrandFontIsRegisteredAndSizedInPixels) {
    app();
    // Fatal on failure, since the checks below would otherwise measure whatever fallback font the
    // system picks.
    ASSERT_TRUE(Typography::registerBrandFont());
    EXPECT_TRUE(Typography::registerBrandFont()) << "a second registration keeps the first";
    EXPECT_EQ(Typography::family(), QStringLiteral("Google Sans Flex"));
    // QFont only repeats what was asked for, while QFontInfo reports the font that was matched, so
    // this proves the brand font is in use.
    EXPECT_EQ(QFontInfo(Typography::body()).family(), QStringLiteral("Google Sans Flex"));
    struct Case {
        QFont font;
        int size;
        QFont::Weight weight;
    };
    const Case cases[] = {
        {Typography::title2Bold(), 23, QFont::Bold},
        {Typography::title3(), 21, QFont::Normal},
        {Typography::body(), 16, QFont::Normal},
        {Typography::bodyMedium(), 16, QFont::Medium},
        {Typography::callout(), 15, QFont::Normal},
        {Typography::footnote(), 14, QFont::Normal},
        {Typography::footnoteSemibold(), 14, QFont::DemiBold},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.font.pixelSize(), c.size);
        EXPECT_EQ(c.font.weight(), c.weight);
    }
    // Fractional sizes go to the nearest whole pixel, with halves rounded up: 8.05 gives 8 and
    // 11.5 gives 12.
    EXPECT_EQ(Typography::qx(8.05).pixelSize(), 8);
    EXPECT_EQ(Typography::qx(11.5).pixelSize(), 12);
    // The semibold face is really used, not a faked bold of the regular one.
    EXPECT_EQ(QFontInfo(Typography::footnoteSemibold()).weight(), int(QFont::DemiBold));
}

// The names are only checked for existence. Colour, shape and transparency are then sampled on
// single pixels of a few rendered symbols.
TEST(Symbols, EverySymbolThePagesNameIsDrawnInTheAskedColour) {
    app();
    const char* used[] = {"magnifyingglass",
                          "text.magnifyingglass",
                          "doc.text.magnifyingglass",
                          "sparkle.magnifyingglass",
                          "lock",
                          "lock.fill",
                          "folder",
                          "folder.badge.plus",
                          "exclamationmark.triangle.fill",
                          "tray.and.arrow.down",
                          "plus",
                          "xmark",
                          "list.bullet.rectangle",
                          "clock.arrow.circlepath",
                          "circle.fill",
                          "circle",
                          "chevron.right",
                          "checkmark",
                          "checkmark.circle.fill",
                          "arrow.right",
                          "arrow.down.circle",
                          "star",
                          "app",
                          "doc",
                          "doc.text",
                          "photo",
                          "camera.viewfinder",
                          "menubar.dock.rectangle",
                          "icloud",
                          "gearshape",
                          "wand.and.stars",
                          "info.circle",
                          "trash"};
    for (const char* name : used) EXPECT_TRUE(Symbols::exists(QString::fromLatin1(name))) << name;
    EXPECT_FALSE(Symbols::exists(QStringLiteral("nonexistent.symbol")));

    const QImage dot = Symbols::pixmap(QStringLiteral("circle.fill"), 24, QColor(0x1A73E8), 1).toImage();
    ASSERT_EQ(dot.size(), QSize(24, 24));
    // The centre lies inside the disc and must have exactly the requested colour; the corner at
    // (0, 0) lies outside it and must stay fully transparent.
    EXPECT_EQ(rgb(QColor::fromRgba(dot.pixel(12, 12))), 0x1A73E8u);
    EXPECT_EQ(qAlpha(dot.pixel(0, 0)), 0);
    // A cut-out mark stays see-through.
    const QImage check = Symbols::pixmap(QStringLiteral("checkmark.circle.fill"), 48, Qt::red, 1).toImage();
    // This pixel falls within the tick. The limit of 60 out of 255, instead of 0, leaves room for
    // smoothed edges.
    EXPECT_LT(qAlpha(check.pixel(21, 29)), 60);
    // An unknown name must draw nothing at its middle, not a placeholder mark.
    EXPECT_EQ(qAlpha(Symbols::pixmap(QStringLiteral("unknown"), 10, Qt::red, 1).toImage().pixel(5, 5)), 0);
}

// Modifiers come out in a fixed order whatever the order of the glyphs: ⇧⌘C becomes Ctrl+Maiusc+C.
// Both ⌃ and ⌘ turn into Ctrl, a lone modifier gets no trailing plus, and a single letter is
// capitalised while a plain word such as "apri" is left alone.
TEST(KeyHints, MacGlyphsAndKeySequencesReadTheLinuxWay) {
    const std::pair<const char16_t*, const char*> hints[] = {
        {u"↵", "Invio"},
        {u"⌘↵", "Ctrl+Invio"},
        {u"⌘Y", "Ctrl+Y"},
        {u"⇧⌘C", "Ctrl+Maiusc+C"},
        {u"⌃⌥Spazio", "Ctrl+Alt+Spazio"},
        {u"⌥⌘Z", "Ctrl+Alt+Z"},
        {u"⌫", "Backspace"},
        {u"⌘", "Ctrl"},
        {u"⇧⌘a", "Ctrl+Maiusc+A"},
        {u"⎋", "Esc"},
        {u"apri", "apri"},
    };
    for (const auto& [mac, linux] : hints) EXPECT_EQ(KeyHints::text(QStringView(mac)), QString::fromUtf8(linux));

    // Key sequences must give the same wording as the glyph strings, so one shortcut reads alike
    // wherever its hint comes from.
    EXPECT_EQ(KeyHints::text(QuickSearchShortcut::defaultKeys()), QStringLiteral("Ctrl+Alt+Spazio"));
    EXPECT_EQ(KeyHints::text(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_A)), QStringLiteral("Ctrl+Maiusc+A"));
    EXPECT_EQ(KeyHints::text(QKeySequence(Qt::Key_Backspace)), QStringLiteral("Backspace"));
    EXPECT_EQ(KeyHints::text(QKeySequence(Qt::META | Qt::Key_F5)), QStringLiteral("Super+F5"));
    // An empty sequence gives an empty text, with no stray plus sign.
    EXPECT_EQ(KeyHints::text(QKeySequence()), QString());
}

TEST(QuickSearchShortcut, KeepsTheNameItIsStoredUnder) {
    // A chord recorded by an earlier version is found under the same key.
    EXPECT_STREQ(QuickSearchShortcut::name, "quickSearch");
}

}  // namespace
}  // namespace qxapp
