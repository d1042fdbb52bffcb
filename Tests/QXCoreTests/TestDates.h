// Fixed instants for naming tests: noon UTC keeps the calendar day the same in every zone
// from UTC-11 to UTC+11, so a test does not depend on the machine's time zone.
#pragma once

#include "QXCore/Text.h"

#include <chrono>

namespace qxtest {

inline qx::Instant noonUtc(int y, unsigned m, unsigned d) {
    using namespace std::chrono;
    return sys_days(year{y} / month{m} / day{d}) + hours(12);
}

}  // namespace qxtest
