// One proposal of the arrivals queue as a card: the file's picture with a badge of its kind
// and size, what becomes of its name (kept, or the old name struck through over the new one),
// the proposed name or, while the queue renames, a name field, the destination folder with
// "Cambia", and the reasons as tags that wrap. The card reads its record and the queue's
// editing state; what its controls do is the queue's business, told through signals.
//
//   auto* card = new qxapp::ArrivalCard(record, settings.organizedRoot());
//   connect(card, &qxapp::ArrivalCard::submitted, queue, &Queue::saveEdit);
//   connect(card, &qxapp::ArrivalCard::changeFolderRequested, queue, &Queue::chooseFolder);
//   card->setEditing(true, proposed);   // shows and focuses the name field
//
// The name field's keys are the card's own table: Return saves (submitted), Escape ends
// renaming (cancelled), Tab stays in the field; the queue shows the save key's hint.
//
// Main thread only.
#pragma once

#include "QXIndex/FileRecord.h"

#include <QImage>
#include <QString>
#include <QWidget>

#include <optional>

class QAction;
class QLabel;
class QLineEdit;
class QToolButton;

namespace qxapp {

class FlowLayout;
class KeyActions;
class Spinner;
class TextLabel;

class ArrivalCard : public QWidget {
    Q_OBJECT

public:
    static constexpr int defaultPreviewHeight = 170;
    static constexpr int cornerRadius = 20;

    ArrivalCard(const qx::FileRecord& record, const QString& root, int previewHeight = defaultPreviewHeight,
                QWidget* parent = nullptr);

    // The same file with new values (another folder chosen): redrawn in place.
    void setRecord(const qx::FileRecord& record);
    const qx::FileRecord& record() const { return record_; }
    void setRoot(const QString& root);

    // Shows the name field holding `name` and gives it the focus, or the name again.
    void setEditing(bool editing, const QString& name = {});
    bool isEditing() const { return editing_; }
    QLineEdit* nameField() const { return field_; }
    QToolButton* changeButton() const { return change_; }
    // Return in the name field, «Salva».
    QAction* saveKey() const { return saveKey_; }
    // Turns over the preview while its picture is on its way.
    Spinner* previewSpinner() const { return spinner_; }

    // Whether the file keeps its name: the proposed name (the current one when there is none)
    // equals the current name as Unicode text (composed and decomposed forms are equal).
    static bool keepsName(const qx::FileRecord& record);
    // "PDF · 1,2 MB", "FOTO · 3 MB", "DOCUMENTO · 12 KB".
    static QString badge(const qx::FileRecord& record);
    // The trail of the proposed folder, relative to the root.
    static QString folderTrail(const qx::FileRecord& record, const QString& root);
    QString shownName() const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

signals:
    void submitted();
    // Escape in the name field.
    void cancelled();
    void changeFolderRequested();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void fill();
    void fitName();
    void requestPicture();

    qx::FileRecord record_;
    QString root_;
    int previewHeight_;
    bool editing_ = false;
    std::optional<QImage> picture_;
    bool pictureIsIcon_ = false;
    QString picturePath_;

    TextLabel* note_;
    QLabel* arrow_;
    TextLabel* name_;
    QLineEdit* field_;
    QLabel* folderIcon_;
    TextLabel* folder_;
    QToolButton* change_;
    KeyActions* fieldKeys_;
    QAction* saveKey_;
    QWidget* tagsHost_;
    Spinner* spinner_;
    FlowLayout* tags_;
};

}  // namespace qxapp
