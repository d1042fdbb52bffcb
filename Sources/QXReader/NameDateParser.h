// Finds the date (and the time, when there is one) that cameras, phones and the desktop write
// into file names:
//
//   NameDateParser::date("Schermata 2024-03-05 alle 14.07.09.png", "Europe/Rome")
//       // 5 March 2024, 14:07:09 Rome time
//   NameDateParser::date("IMG_20240305_140709.jpg")   // same, in the process's time zone
//   NameDateParser::date("2024-03-05 bolletta.pdf")    // 5 March 2024 at noon
//
// Two patterns, tried in order, first (leftmost) match of each only: a dashed date
// "yyyy-MM-dd" with an optional "HH.mm.ss" time after spaces, "_" or "T" and an optional
// "alle"/"at"/"um"/"à"; then a compact "yyyyMMdd_HHmmss" whose date does not follow a digit.
// Years run 1900-2099; month 1-12 and day 1-31 are checked, the rest is carried over by the
// calendar (2023-02-30 is 2 March; hour 25 is 1 o'clock the next day). A date without a time
// is placed at noon. Thread-safe; invalid UTF-8 never crashes.
#pragma once

#include "QXCore/Text.h"

#include <optional>
#include <string_view>

namespace qx::NameDateParser {

// `timeZoneId` is an IANA zone ("Europe/Rome"); empty means the process's own time zone.
std::optional<Instant> date(std::string_view text, std::string_view timeZoneId = {});

}  // namespace qx::NameDateParser
