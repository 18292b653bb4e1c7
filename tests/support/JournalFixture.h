/*
 * Builds one fixed list of journal events, records them into a journal through its Record method,
 * and pairs journal filters with the keys of the events each must return. JournalFixtureEvents
 * gives the events oldest first, and FillJournalFixture feeds them in that order, stopping at the
 * first one refused. FixtureKey turns each event the journal returns back into the short text the
 * cases compare against. The expected lists count on the journal adding an iccid-change itself,
 * and on the same local time zone being used when events are recorded and when they are keyed.
 */
#pragma once
// One known journal for every test of the history's filters: the journal's own, kestrel-cli
// history's and the history window's. FillJournalFixture records the events below (times are
// local, December 2026); JournalFilterCases says what each filter must find, newest first, by
// FixtureKey. Three cameras: SN-A (its SIM swapped on 12-10), SN-B, SN-C (no SIM answer).

#include "journal/Journal.h"

#include <ctime>
#include <string>
#include <vector>

namespace journal_fixture {

// Seconds since the epoch of a local time in December 2026.
inline int64_t December(int day, int hour, int minute, int second = 0)
{
    std::tm tm{};
    tm.tm_year = 2026 - 1900;
    // tm_mon counts from zero, so 11 is December.
    tm.tm_mon = 11;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    // A value of -1 lets mktime decide whether daylight saving applies, so a wall-clock time maps
    // to the local epoch second either way.
    tm.tm_isdst = -1;
    return static_cast<int64_t>(std::mktime(&tm));
}

// CameraA1 and CameraA2 differ only in ICCID, which is what makes the second Seen of SN-A a SIM
// change.
inline journal::Camera CameraA1() { return {"SN-A", "QXA@p2p", "127.0.1.1", "89860000000000000A1"}; }
inline journal::Camera CameraA2() { return {"SN-A", "QXA@p2p", "127.0.1.1", "89860000000000000A2"}; }
inline journal::Camera CameraB() { return {"SN-B", "QXB@p2p", "127.0.1.2", "89860000000000000B1"}; }
// SN-C has an empty p2p id and ICCID, so it never matches an iccid filter.
inline journal::Camera CameraC() { return {"SN-C", "", "127.0.1.3", ""}; }

// The events as recorded, oldest first. Recording the second Seen of SN-A also records an
// IccidChange (same time, after it).
inline std::vector<journal::Event> JournalFixtureEvents()
{
    using journal::Event;
    using journal::Kind;
    std::vector<Event> events;
    // The returned reference lets a caller set fields that belong to one kind. It is used before
    // the next add, since push_back may move the vector's elements.
    auto add = [&](int64_t time, Kind kind, journal::Camera camera, bool ok, std::string message) -> Event& {
        Event e;
        e.time = time;
        e.kind = kind;
        e.camera = std::move(camera);
        e.ok = ok;
        e.message = std::move(message);
        events.push_back(e);
        return events.back();
    };
    add(December(1, 9, 0), Kind::Seen, CameraA1(), true, "在线");
    add(December(1, 9, 1), Kind::Seen, CameraB(), true, "在线");
    add(December(1, 9, 5), Kind::Report, CameraA1(), true, "提交成功").account = "dealer7";
    {
        Event& e = add(December(1, 9, 6), Kind::Report, CameraB(), false, "上传失败：unknown device");
        e.account = "dealer7";
        e.partnerCode = "false";
        e.partnerMessage = "unknown device";
    }
    {
        Event& e = add(December(3, 14, 0), Kind::Upgrade, CameraA1(), true, "升级成功");
        e.file = "IPC_V5.2.0.bin";
        e.sha256 = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";
        e.size = 8388608;
        e.versionBefore = "V5.1.0";
        e.versionAfter = "V5.2.0";
    }
    add(December(3, 14, 10), Kind::Print, CameraB(), true, "打印完成").printer = "Label-203";
    {
        // An export has no camera, so its key shows "-" in place of a serial.
        Event& e = add(December(5, 11, 0), Kind::Export, {}, true, "导出成功");
        e.workbook = "4GInfo/2026-12-05.xlsx";
        e.count = 2;
    }
    add(December(10, 8, 30), Kind::Seen, CameraA2(), true, "在线");
    add(December(10, 8, 40), Kind::Report, CameraA2(), true, "提交成功").account = "dealer9";
    {
        Event& e = add(December(14, 16, 0), Kind::Upgrade, CameraB(), false, "升级失败");
        e.file = "IPC_V5.2.0.bin";
        e.sha256 = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";
        e.size = 8388608;
        e.versionBefore = "V5.1.0";
    }
    // These two events fall one second apart on either side of midnight. The "until" and "one day"
    // cases check that 23:59:59 still counts, and the "since" case checks that 00:00:00 starts the
    // next day.
    add(December(14, 23, 59, 59), Kind::Print, CameraC(), false, "打印失败").printer = "Label-203";
    add(December(15, 0, 0, 0), Kind::Seen, CameraC(), true, "在线");
    return events;
}

// Records the fixture's events one by one, as the program records them. False with error
// set when the journal refused one.
inline bool FillJournalFixture(journal::Journal& j, std::string* error = nullptr)
{
    // Going through Record rather than writing stored rows lets the journal add derived events
    // such as the iccid-change, as it does in the program.
    for (const journal::Event& e : JournalFixtureEvents()) {
        const journal::Outcome o = j.Record(e);
        if (!o.ok) {
            if (error)
                *error = o.reason;
            return false;
        }
    }
    return true;
}

// "report SN-A 12-01 09:05": how the cases below name an event.
inline std::string FixtureKey(const journal::Event& e)
{
    std::tm local{};
    const std::time_t t = static_cast<std::time_t>(e.time);
    localtime_r(&t, &local);
    char when[32];
    // Seconds are dropped, so 23:59:59 on the 14th keys as "12-14 23:59".
    std::strftime(when, sizeof when, "%m-%d %H:%M", &local);
    return std::string(journal::KindName(e.kind)) + " " + (e.camera.serial.empty() ? "-" : e.camera.serial) + " " +
           when;
}

struct FilterCase {
    const char* name;
    journal::Filter filter;
    std::vector<std::string> expected;  // FixtureKey of each event found, newest first
};

inline std::vector<FilterCase> JournalFilterCases()
{
    using journal::Kind;
    // Each filter starts from a default journal::Filter, with only the fields the setter touches
    // changed. The "everything" case passes {} and expects all 13 keys.
    auto filter = [](auto&& set) {
        journal::Filter f;
        set(f);
        return f;
    };
    // These are the 12 events recorded plus the derived iccid-change. It shares a time with its
    // Seen but is listed before it, because the newest-first order is expected to put the
    // later-recorded event first.
    const std::vector<std::string> all = {
        "seen SN-C 12-15 00:00",   "print SN-C 12-14 23:59",   "upgrade SN-B 12-14 16:00",
        "report SN-A 12-10 08:40", "iccid-change SN-A 12-10 08:30", "seen SN-A 12-10 08:30",
        "export - 12-05 11:00",    "print SN-B 12-03 14:10",   "upgrade SN-A 12-03 14:00",
        "report SN-B 12-01 09:06", "report SN-A 12-01 09:05",  "seen SN-B 12-01 09:01",
        "seen SN-A 12-01 09:00",
    };
    // "serial is exact" shows that a prefix does not match. The two iccid cases show that the
    // iccid-change carries the new SIM's ICCID. "the newest two" shows that limit cuts the list
    // after sorting, newest first.
    return {
        {"everything", {}, all},
        {"serial", filter([](auto& f) { f.serial = "SN-A"; }),
         {"report SN-A 12-10 08:40", "iccid-change SN-A 12-10 08:30", "seen SN-A 12-10 08:30",
          "upgrade SN-A 12-03 14:00", "report SN-A 12-01 09:05", "seen SN-A 12-01 09:00"}},
        {"serial unknown", filter([](auto& f) { f.serial = "SN-Z"; }), {}},
        {"serial is exact", filter([](auto& f) { f.serial = "SN"; }), {}},
        {"iccid of the old SIM", filter([](auto& f) { f.iccid = "89860000000000000A1"; }),
         {"upgrade SN-A 12-03 14:00", "report SN-A 12-01 09:05", "seen SN-A 12-01 09:00"}},
        {"iccid of the new SIM", filter([](auto& f) { f.iccid = "89860000000000000A2"; }),
         {"report SN-A 12-10 08:40", "iccid-change SN-A 12-10 08:30", "seen SN-A 12-10 08:30"}},
        {"kind report", filter([](auto& f) { f.kind = Kind::Report; }),
         {"report SN-A 12-10 08:40", "report SN-B 12-01 09:06", "report SN-A 12-01 09:05"}},
        {"kind iccid-change", filter([](auto& f) { f.kind = Kind::IccidChange; }), {"iccid-change SN-A 12-10 08:30"}},
        {"kind export", filter([](auto& f) { f.kind = Kind::Export; }), {"export - 12-05 11:00"}},
        {"failed", filter([](auto& f) { f.ok = false; }),
         {"print SN-C 12-14 23:59", "upgrade SN-B 12-14 16:00", "report SN-B 12-01 09:06"}},
        {"succeeded, SN-B", filter([](auto& f) { f.ok = true; f.serial = "SN-B"; }),
         {"print SN-B 12-03 14:10", "seen SN-B 12-01 09:01"}},
        {"since a day (from its first second)", filter([](auto& f) { f.since = "2026-12-14"; }),
         {"seen SN-C 12-15 00:00", "print SN-C 12-14 23:59", "upgrade SN-B 12-14 16:00"}},
        {"until a day (to its last second)", filter([](auto& f) { f.until = "2026-12-01"; }),
         {"report SN-B 12-01 09:06", "report SN-A 12-01 09:05", "seen SN-B 12-01 09:01", "seen SN-A 12-01 09:00"}},
        {"one day", filter([](auto& f) { f.since = "2026-12-14"; f.until = "2026-12-14"; }),
         {"print SN-C 12-14 23:59", "upgrade SN-B 12-14 16:00"}},
        {"a day without events", filter([](auto& f) { f.since = "2026-12-06"; f.until = "2026-12-09"; }), {}},
        {"serial, kind and range", filter([](auto& f) { f.serial = "SN-A"; f.kind = Kind::Report; f.since = "2026-12-02"; }),
         {"report SN-A 12-10 08:40"}},
        {"the newest two", filter([](auto& f) { f.limit = 2; }), {"seen SN-C 12-15 00:00", "print SN-C 12-14 23:59"}},
    };
}

}  // namespace journal_fixture
