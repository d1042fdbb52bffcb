// The Gregorian calendar in one time zone: the local fields of an instant, the instant of a
// local date and time, and the instants at which local days, months and years begin. Every
// conversion between instants and local times goes through here, so tests can pass a fixed
// time zone instead of the machine's.
//
//   qx::Calendar rome = qx::Calendar::withTimeZone("Europe/Rome");
//   qx::Instant april = rome.startOfMonth(2024, 4);     // 2024-03-31 22:00 UTC
//   rome.fields(april).month;                         // 4
//   rome.instant(2024, 3, 31, 2, 30, 0);              // 03:30 local: the hour was skipped
//
// Local times that do not exist (a daylight-saving gap) move forward by the gap; local times
// that occur twice take the earlier instant. Copies share one read-only time zone; every call
// is thread-safe.
#pragma once

#include "QXCore/Text.h"

#include <memory>
#include <string>
#include <string_view>

namespace qx {

class Calendar {
public:
    struct Fields {
        int year = 0;
        int month = 0;  // 1...12
        int day = 0;    // 1...31
        int hour = 0;   // 0...23
        int minute = 0;
        int second = 0;
    };

    // The system's current time zone (TZ or /etc/localtime), read when called.
    static Calendar current();
    // An IANA zone id such as "Europe/Rome"; an unknown id gives UTC.
    static Calendar withTimeZone(std::string_view zoneID);
    // withTimeZone(zoneID), or current() when the id is empty.
    static Calendar named(std::string_view zoneID);

    std::string timeZoneID() const;
    Fields fields(Instant instant) const;
    // 00:00 local time of the given day; the fields may overflow (month 13 is January of the
    // next year, day 32 the first of the next month).
    Instant startOfDay(int year, int month, int day) const;
    // The instant of a local date and time; fields overflow into the next unit as above.
    Instant instant(int year, int month, int day, int hour, int minute, int second) const;
    Instant startOfDay(Instant instant) const;
    Instant startOfMonth(int year, int month) const { return startOfDay(year, month, 1); }
    // The start of the following local day: 23 or 25 hours later across a clock change.
    Instant startOfNextDay(Instant instant) const;

private:
    struct Zone;
    explicit Calendar(std::shared_ptr<const Zone> zone) : zone_(std::move(zone)) {}
    std::shared_ptr<const Zone> zone_;
};

}  // namespace qx
