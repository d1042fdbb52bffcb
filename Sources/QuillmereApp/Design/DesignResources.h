// Makes the design kit's resources (brand font, symbols) reachable under ":/Quillmere". The
// views live in a static library, whose resource initialiser the linker would drop unless
// something calls it; Typography and Symbols call load() before their first look-up.
//
//   qxapp::DesignResources::load();   // idempotent
//
// Main thread only.
#pragma once

namespace qxapp {

class DesignResources final {
public:
    static void load();
};

}  // namespace qxapp
