#include "QuillmereApp/Design/DesignResources.h"

#include <QtGlobal>

// Q_INIT_RESOURCE must be used outside any namespace.
static void loadDesignQrc() {
    Q_INIT_RESOURCE(Design);
}

namespace qxapp {

void DesignResources::load() {
    static const bool loaded = (loadDesignQrc(), true);
    (void)loaded;
}

}  // namespace qxapp
