// The brand type: "Google Sans Flex" registered from the resources at launch, qx() for any
// size and weight, and the seven shared text styles. Sizes are Qt pixel sizes. Without the
// font file every font falls back to the system sans serif at the same size and weight.
//
//   qxapp::Typography::registerBrandFont();          // once, before the first window
//   label->setFont(qxapp::Typography::footnote());
//   painter.setFont(qxapp::Typography::qx(15, QFont::DemiBold));
//
// Main thread only (QFontDatabase); fonts are values.
#pragma once

#include <QFont>
#include <QString>

namespace qxapp {

class Typography final {
public:
    static constexpr const char* brandFamilyName = "Google Sans Flex";

    // Registers the brand font files found under `resourceRoot` + "/Fonts", else at
    // `resourceRoot` itself; a missing or unreadable file is ignored. Registering twice
    // keeps the first registration. Returns whether the brand family is now available.
    static bool registerBrandFont(const QString& resourceRoot = QStringLiteral(":/Quillmere"));
    // "Google Sans Flex" once registered, else the system's sans-serif family.
    static QString family();

    // The brand font at `size` pixels (fractions round to the nearest pixel, halves away
    // from zero) and `weight`.
    static QFont qx(double size, QFont::Weight weight = QFont::Normal);

    static QFont title2Bold() { return qx(23, QFont::Bold); }
    static QFont title3() { return qx(21, QFont::Normal); }
    static QFont body() { return qx(16, QFont::Normal); }
    static QFont bodyMedium() { return qx(16, QFont::Medium); }
    static QFont callout() { return qx(15, QFont::Normal); }
    static QFont footnote() { return qx(14, QFont::Normal); }
    static QFont footnoteSemibold() { return qx(14, QFont::DemiBold); }
};

}  // namespace qxapp
