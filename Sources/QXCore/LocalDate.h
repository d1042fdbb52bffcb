// Year, month and day of an instant in a time zone of the Gregorian calendar: the user's
// current zone by default, or a named zone ("Europe/Rome") where a caller fixes one.
//
//   qx::LocalDate d = qx::localDate(someDate);          // current zone
//   qx::localDate(someDate, "UTC").year;
//
// Thread-safe; an unknown zone name falls back to UTC.
#pragma once

#include "QXCore/Text.h"

#include <string_view>

namespace qx {

struct LocalDate {
    int year = 0;
    int month = 0;  // 1...12
    int day = 0;    // 1...31
    bool operator==(const LocalDate&) const = default;
};

LocalDate localDate(Date date, std::string_view timeZoneID = {});

}  // namespace qx
