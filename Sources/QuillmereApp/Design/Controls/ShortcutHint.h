// A keyboard shortcut shown as its keys followed by a label, 5 px apart: the keys in the
// brand font 14 px semibold in the text colour, with no key-cap frame; the label in the
// footnote style in the secondary text colour. Both texts are shown as given; write the keys
// with KeyHints so that they read the Linux way.
//
//   new qxapp::ShortcutHint(qxapp::KeyHints::text(u"⌘↵"), QStringLiteral("apri"));
//
// Main thread only.
#pragma once

#include <QWidget>

namespace qxapp {

class ShortcutHint : public QWidget {
    Q_OBJECT

public:
    ShortcutHint(const QString& keys, const QString& label, QWidget* parent = nullptr);

    const QString& keys() const { return keys_; }
    const QString& label() const { return label_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString keys_;
    QString label_;
};

}  // namespace qxapp
