// One folder offered at first run, as a checkbox row: the folder's symbol, its name over its
// note, and at the right what was counted in it ("12 documenti · 3 immagini"). Checked rows
// lie on the accent container; the others are outlined.
//
//   auto* row = new qxapp::FolderRow(choice, QStringLiteral("12 documenti"));
//   connect(row, &QAbstractButton::toggled, view, [=](bool on) { choose(choice.id, on); });
//
// Main thread only.
#pragma once

#include "QuillmereApp/Model/FolderScanner.h"

#include <QAbstractButton>

namespace qxapp {

class FolderRow final : public QAbstractButton {
    Q_OBJECT

public:
    static constexpr int minimumHeight = 52;

    FolderRow(const FolderChoice& choice, QString summary, QWidget* parent = nullptr);

    const QString& folderID() const { return id_; }
    const QString& summary() const { return summary_; }
    // The symbol of a folder's name: the usual folders have their own.
    static QString symbol(const QString& name);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString id_;
    QString name_;
    QString note_;
    QString summary_;
};

}  // namespace qxapp
