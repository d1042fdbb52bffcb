// A coloured square standing for a file: corner radius one fifth of the side, filled with its
// category's strong colour, the extension in bold on it (a fifth of the side plus 15 %,
// shrinking to 60 % before it is cut). paint() draws the same tile for delegates.
//
//   new qxapp::FileTile(qx::FileCategory::invoices, QStringLiteral("pdf"), 40);
//   qxapp::FileTile::paint(painter, rect, record.category, QString::fromStdString(record.fileExtension()));
//   qxapp::FileTile::label(u"jpeg");   // "JPG"
//
// Main thread only.
#pragma once

#include "QXCore/Vocabulary.h"

#include <QRectF>
#include <QWidget>

class QPainter;

namespace qxapp {

class FileTile : public QWidget {
    Q_OBJECT

public:
    FileTile(qx::FileCategory category, const QString& fileExtension, double size, QWidget* parent = nullptr);

    void setFile(qx::FileCategory category, const QString& fileExtension);

    // Upper case; "JPEG" reads "JPG"; at most four characters; "FILE" when empty.
    static QString label(QStringView fileExtension);
    static double cornerRadius(double size) { return size * 8 / 40; }
    // size × 0.25 × 1.15, rounded to a whole pixel, halves away from zero.
    static int labelSize(double size);
    static void paint(QPainter& painter, const QRectF& rect, qx::FileCategory category, QStringView fileExtension);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    qx::FileCategory category_;
    QString extension_;
    double size_;
};

}  // namespace qxapp
