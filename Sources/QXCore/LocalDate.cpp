/*
 * Converts an instant to calendar fields through ICU, whose calls share one status: after a
 * failure the later ones do nothing, and the caller gets an all-zero date.
 */
#include "QXCore/LocalDate.h"

#include <unicode/gregocal.h>
#include <unicode/timezone.h>

#include <memory>

namespace qx {

LocalDate localDate(Date date, std::string_view timeZoneID) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::TimeZone> zone(
        timeZoneID.empty()
            ? icu::TimeZone::detectHostTimeZone()
            : icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(
                  icu::StringPiece(timeZoneID.data(), static_cast<int32_t>(timeZoneID.size())))));
    // The calendar takes ownership of the zone, so the unique_ptr must let go of it here.
    icu::GregorianCalendar calendar(zone.release(), status);
    if (U_FAILURE(status)) return {};
    // Instants before 1582 keep the proleptic Gregorian rules, as the name formats expect.
    calendar.setGregorianChange(-8.64e15, status);
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(date.time_since_epoch()).count();
    calendar.setTime(static_cast<UDate>(millis), status);
    LocalDate out;
    // The extended year is a signed count without an era, so 1 BC is 0.
    out.year = calendar.get(UCAL_EXTENDED_YEAR, status);
    // ICU counts months from 0, so January comes out as 1.
    out.month = calendar.get(UCAL_MONTH, status) + 1;
    out.day = calendar.get(UCAL_DATE, status);
    return U_SUCCESS(status) ? out : LocalDate{};
}

}  // namespace qx
