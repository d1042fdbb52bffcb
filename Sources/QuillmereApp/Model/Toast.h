// One notification for the toast panel. Every toast the app model makes names the batch its
// undo button reverts. Value type; equal when all four fields are equal.
#pragma once

#include "QXCore/Uuid.h"

#include <QMetaType>
#include <QString>

#include <optional>

namespace qxapp {

struct Toast {
    qx::Uuid id = qx::Uuid::random();
    QString title;
    QString detail;
    std::optional<qx::Uuid> batch;

    bool operator==(const Toast&) const = default;
};

}  // namespace qxapp

Q_DECLARE_METATYPE(qxapp::Toast)
