// A plain-text label in a palette role and a brand font that follows the colour scheme, and
// optionally keeps to a number of lines: one line cut with "…", or several wrapped lines of
// which the last is cut. The text is never read as markup, so a file's own text shows as is.
//
//   auto* name = new qxapp::TextLabel(record.name, qxapp::Typography::bodyMedium(),
//                                     qxapp::Palette::Role::text);
//   name->setMaxLines(2);          // wrap, cut after the second line
//   name->setSelectable(true);
//
// Main thread only.
#pragma once

#include "QuillmereApp/Design/Palette.h"

#include <QLabel>

namespace qxapp {

class TextLabel : public QLabel {
    Q_OBJECT

public:
    TextLabel(const QString& text, const QFont& font, Palette::Role role, QWidget* parent = nullptr);

    void setFullText(const QString& text);
    const QString& fullText() const { return full_; }
    void setRole(Palette::Role role);
    Palette::Role role() const { return role_; }
    // 0: wrap onto as many lines as needed; 1 or more: at most that many lines, the last cut.
    void setMaxLines(int lines);
    int maxLines() const { return maxLines_; }
    // Where a single line is cut (end by default; middle keeps both ends of a name).
    void setElideMode(Qt::TextElideMode mode);
    void setSelectable(bool selectable);
    void setStrikeOut(bool strike);

    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void applyColor();
    void refit();
    // The lines of the text that fit `width`, at most maxLines_, the last cut when more follow.
    QStringList fittedLines(int width) const;

    QString full_;
    Palette::Role role_;
    int maxLines_ = 0;
    Qt::TextElideMode elide_ = Qt::ElideRight;
};

}  // namespace qxapp
