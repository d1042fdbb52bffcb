/*
 * Lets the background behind it show through by making the palette colours of both the area and
 * its viewport transparent.
 */
#include "QuillmereApp/Design/Controls/ClearScrollArea.h"

namespace qxapp {

ClearScrollArea::ClearScrollArea(QWidget* parent) : QScrollArea(parent) {
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    QPalette clear = palette();
    clear.setColor(QPalette::Window, Qt::transparent);
    clear.setColor(QPalette::Base, Qt::transparent);
    setPalette(clear);
    viewport()->setPalette(clear);
}

}  // namespace qxapp
