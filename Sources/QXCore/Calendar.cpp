/*
 * Converts between instants and local date fields through ICU, with a new calendar for each
 * conversion and one time zone shared by copies of a Calendar. The day-start calls that take an
 * instant split it into fields first, then use the overload for year, month and day. That overload
 * looks in a cache kept beside the zone before it converts, and a mutex guards the cache. If ICU
 * reports a failure, conversions return default fields or a default instant.
 */
#include "QXCore/Calendar.h"

#include "QXCore/IcuText.h"

#include <unicode/gregocal.h>
#include <unicode/timezone.h>

#include <cmath>
#include <mutex>
#include <unordered_map>

namespace qx {

struct Calendar::Zone {
    std::unique_ptr<icu::TimeZone> timeZone;
    // Month starts are asked for once per record when the search cache is built; ICU calendars
    // cost microseconds each, so the answers are kept.
    mutable std::mutex lock;
    // Mutable, like the lock, because calendars hold the zone as const; read or change it only
    // under the lock.
    mutable std::unordered_map<int64_t, Instant> dayStarts;

    std::unique_ptr<icu::GregorianCalendar> makeCalendar() const {
        UErrorCode status = U_ZERO_ERROR;
        auto calendar = std::make_unique<icu::GregorianCalendar>(*timeZone, status);
        if (U_FAILURE(status)) return nullptr;
        // ICU's defaults are the readings we want; set them anyway so they never drift.
        calendar->setRepeatedWallTimeOption(UCAL_WALLTIME_FIRST);
        calendar->setSkippedWallTimeOption(UCAL_WALLTIME_LAST);
        // Lenient mode lets fields overflow, which startOfNextDay needs: January 32 becomes
        // February 1.
        calendar->setLenient(true);
        return calendar;
    }
};

namespace {

UDate toUDate(Instant instant) {
    return static_cast<UDate>(
        std::chrono::duration_cast<std::chrono::milliseconds>(instant.time_since_epoch()).count());
}

Instant fromUDate(UDate millis) {
    // Rounds down rather than toward zero, so -0.5 becomes -1, also before 1970.
    return Instant(std::chrono::milliseconds(static_cast<int64_t>(std::floor(millis))));
}

}  // namespace

Calendar Calendar::current() {
    auto zone = std::make_shared<Zone>();
    zone->timeZone.reset(icu::TimeZone::detectHostTimeZone());
    // getGMT returns a zone that ICU owns, so the pointer needs a clone it may delete.
    if (!zone->timeZone) zone->timeZone.reset(icu::TimeZone::getGMT()->clone());
    return Calendar(std::move(zone));
}

Calendar Calendar::named(std::string_view zoneID) {
    return zoneID.empty() ? current() : withTimeZone(zoneID);
}

Calendar Calendar::withTimeZone(std::string_view zoneID) {
    auto zone = std::make_shared<Zone>();
    zone->timeZone.reset(icu::TimeZone::createTimeZone(toUnicode(zoneID)));
    // createTimeZone answers an unknown id with the "Etc/Unknown" zone, which behaves as UTC.
    return Calendar(std::move(zone));
}

std::string Calendar::timeZoneID() const {
    icu::UnicodeString id;
    zone_->timeZone->getID(id);
    return toUtf8(id);
}

Calendar::Fields Calendar::fields(Instant instant) const {
    auto calendar = zone_->makeCalendar();
    if (!calendar) return {};
    UErrorCode status = U_ZERO_ERROR;
    calendar->setTime(toUDate(instant), status);
    Fields out;
    out.year = calendar->get(UCAL_EXTENDED_YEAR, status);
    out.month = calendar->get(UCAL_MONTH, status) + 1;
    out.day = calendar->get(UCAL_DATE, status);
    out.hour = calendar->get(UCAL_HOUR_OF_DAY, status);
    out.minute = calendar->get(UCAL_MINUTE, status);
    out.second = calendar->get(UCAL_SECOND, status);
    // ICU calls do nothing once status holds a failure, so one check at the end covers them all.
    return U_SUCCESS(status) ? out : Fields{};
}

Instant Calendar::instant(int year, int month, int day, int hour, int minute, int second) const {
    auto calendar = zone_->makeCalendar();
    if (!calendar) return Instant{};
    // A new calendar holds the current time; without this its milliseconds would remain in the
    // result.
    calendar->clear();
    calendar->set(UCAL_EXTENDED_YEAR, year);
    calendar->set(UCAL_MONTH, month - 1);
    calendar->set(UCAL_DATE, day);
    calendar->set(UCAL_HOUR_OF_DAY, hour);
    calendar->set(UCAL_MINUTE, minute);
    calendar->set(UCAL_SECOND, second);
    UErrorCode status = U_ZERO_ERROR;
    const UDate millis = calendar->getTime(status);
    return U_SUCCESS(status) ? fromUDate(millis) : Instant{};
}

Instant Calendar::startOfDay(int year, int month, int day) const {
    // Adding 512 keeps overflowed values from -512 to 511 in ten bits each: month 13 is stored as
    // 525, day 32 as 544.
    const int64_t key = (static_cast<int64_t>(year) << 20) ^ (static_cast<int64_t>(month + 512) << 10) ^ (day + 512);
    {
        std::lock_guard guard(zone_->lock);
        if (auto found = zone_->dayStarts.find(key); found != zone_->dayStarts.end()) return found->second;
    }
    // Computed without the lock, so two threads may both do it; emplace then keeps the first
    // entry.
    const Instant start = instant(year, month, day, 0, 0, 0);
    std::lock_guard guard(zone_->lock);
    if (zone_->dayStarts.size() > 100000) zone_->dayStarts.clear();
    zone_->dayStarts.emplace(key, start);
    return start;
}

Instant Calendar::startOfDay(Instant instant) const {
    const Fields f = fields(instant);
    return startOfDay(f.year, f.month, f.day);
}

Instant Calendar::startOfNextDay(Instant instant) const {
    const Fields f = fields(instant);
    return startOfDay(f.year, f.month, f.day + 1);
}

}  // namespace qx
