// The message a list shows in place of its rows: a large symbol, a title and a description,
// centred in whatever room it is given.
//
//   auto* none = new qxapp::EmptyState(QStringLiteral("doc.text.magnifyingglass"),
//                                      QStringLiteral("Nessun file trovato"), QStringLiteral("Prova …"));
//
// Main thread only.
#pragma once

#include <QWidget>

class QLabel;

namespace qxapp {

class TextLabel;

class EmptyState final : public QWidget {
    Q_OBJECT

public:
    EmptyState(const QString& symbol, const QString& title, const QString& description, QWidget* parent = nullptr);
    QString title() const;
    QString description() const;

private:
    void paintSymbol();

    QString symbol_;
    QLabel* icon_;
    TextLabel* title_;
    TextLabel* description_;
};

}  // namespace qxapp
