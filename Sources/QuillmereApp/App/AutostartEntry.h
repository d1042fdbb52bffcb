// Starting Quillmere at login: an XDG autostart entry, "$XDG_CONFIG_HOME/autostart/
// quillmere.desktop", that runs this executable with "--autostart" (how a launch knows it
// came from the login). The entry is the only record: nothing else keeps this setting.
//
//   qxapp::AutostartEntry item;
//   item.setEnabled(true);          // writes the entry; errors are ignored by the caller
//   bool on = item.isEnabled();     // read again each time the switch is drawn
//
// Main thread only.
#pragma once

#include <QString>

namespace qxapp {

class AutostartEntry {
public:
    // `program` empty: this process's executable.
    explicit AutostartEntry(QString program = {});

    bool isEnabled() const;
    // True when the entry now says what was asked.
    bool setEnabled(bool enabled) const;

    // "$XDG_CONFIG_HOME/autostart/quillmere.desktop" (~/.config when unset).
    static QString entryPath();

private:
    QString program_;
};

}  // namespace qxapp
