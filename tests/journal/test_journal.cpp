// The journal on real files: each kind of event with its fields, the cameras it has seen,
// the filters on one known journal, damaged and newer files kept aside, outside text kept
// as data, and programs reading while another writes.
#include "JournalTestSupport.h"
#include "journal/Journal.h"
#include "support/JournalFixture.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;
using namespace journal;
using journal_fixture::December;

namespace {

// Opens the journal in the folder under the given program name. A failed open is reported as a
// non-fatal failure with its reason and yields null, so callers ASSERT_TRUE on the result before
// using it.
std::unique_ptr<Journal> OpenIn(const TempFolder& folder, std::string* notice = nullptr,
                                const std::string& program = "kestrel")
{
    auto j = Journal::Open(folder.Path(), program, notice);
    EXPECT_TRUE(j) << j.reason();
    return j ? std::move(j).value() : nullptr;
}

// Queries with the filter (no filter by default) and returns the events. A failed query is only an
// expectation failure, so the caller still gets whatever vector Query left.
std::vector<Event> All(const Journal& j, Filter f = {})
{
    std::vector<Event> events;
    const Outcome o = j.Query(f, events);
    EXPECT_TRUE(o.ok) << o.reason;
    return events;
}

// Reads the whole file in binary mode, so a damaged file can be compared byte for byte with the
// copy set aside.
std::string ReadBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Database files of the folder whose names start with prefix (their -wal and -shm not counted).
std::vector<std::string> FilesStarting(const TempFolder& folder, const std::string& prefix)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder.Path())) {
        const std::string name = entry.path().filename().string();
        // Names of four characters or fewer get an empty tail and are never taken for a log or
        // shared-memory file.
        const std::string tail = name.size() > 4 ? name.substr(name.size() - 4) : std::string();
        // rfind at position 0 is a starts-with test; for example, "journal.db.damaged-X" is kept
        // and "journal.db.damaged-X-wal" is dropped.
        if (name.rfind(prefix, 0) == 0 && tail != "-wal" && tail != "-shm")
            names.push_back(name);
    }
    // directory_iterator order is unspecified, so sorting makes the result the same on every run.
    std::sort(names.begin(), names.end());
    return names;
}

// A value for every field, different in every event.
Event Full(Kind kind, int n)
{
    // Every field is derived from n, so a field that is dropped or swapped on the round trip shows
    // as a mismatch. For n = 3: serial SN3, size 1003, count 53, versions V1.3 and V2.3.
    Event e;
    e.time = December(2, 10, n);
    e.kind = kind;
    e.camera = {"SN" + std::to_string(n), "QX" + std::to_string(n) + "@p2p", "127.0.0." + std::to_string(n),
                "8986" + std::to_string(n)};
    // Even n records a success and odd n a failure, so both values of ok are stored.
    e.ok = n % 2 == 0;
    e.message = "消息 " + std::to_string(n);
    e.account = "dealer" + std::to_string(n);
    e.partnerCode = "code" + std::to_string(n);
    e.partnerMessage = "partner says " + std::to_string(n);
    e.file = "fw" + std::to_string(n) + ".bin";
    // A 64-character digest of one repeated letter; for n = 1 that is 64 'b's.
    e.sha256 = std::string(64, static_cast<char>('a' + n));
    e.size = 1000 + n;
    e.versionBefore = "V1." + std::to_string(n);
    e.versionAfter = "V2." + std::to_string(n);
    e.printer = "printer" + std::to_string(n);
    e.workbook = "4GInfo/book" + std::to_string(n) + ".xlsx";
    e.count = 50 + n;
    e.previousIccid = "prev" + std::to_string(n);
    return e;
}

// Compares each payload field on its own, so a failure names the field. id and instance are left
// out because the journal assigns them; the test checks them separately.
void ExpectSameFields(const Event& got, const Event& want)
{
    EXPECT_EQ(got.time, want.time);
    EXPECT_EQ(got.kind, want.kind);
    EXPECT_EQ(got.camera.serial, want.camera.serial);
    EXPECT_EQ(got.camera.cloudId, want.camera.cloudId);
    EXPECT_EQ(got.camera.address, want.camera.address);
    EXPECT_EQ(got.camera.iccid, want.camera.iccid);
    EXPECT_EQ(got.ok, want.ok);
    EXPECT_EQ(got.message, want.message);
    EXPECT_EQ(got.account, want.account);
    EXPECT_EQ(got.partnerCode, want.partnerCode);
    EXPECT_EQ(got.partnerMessage, want.partnerMessage);
    EXPECT_EQ(got.file, want.file);
    EXPECT_EQ(got.sha256, want.sha256);
    EXPECT_EQ(got.size, want.size);
    EXPECT_EQ(got.versionBefore, want.versionBefore);
    EXPECT_EQ(got.versionAfter, want.versionAfter);
    EXPECT_EQ(got.printer, want.printer);
    EXPECT_EQ(got.workbook, want.workbook);
    EXPECT_EQ(got.count, want.count);
    EXPECT_EQ(got.previousIccid, want.previousIccid);
}

TEST(Journal, EachKindIsRecordedWithItsFields)
{
    TempFolder folder;
    std::vector<Event> recorded;
    {
        // Recorded under the program name "kestrel-cli" and closed at the end of the block; the
        // reopening below uses the default name, yet instance must still read "kestrel-cli".
        auto j = OpenIn(folder, nullptr, "kestrel-cli");
        ASSERT_TRUE(j);
        // The journal file is journal.db directly inside the folder given to Open.
        EXPECT_EQ(j->Path(), folder.File("journal.db"));
        int n = 1;
        // Five kinds with n from 1 to 5, so no two recorded events share a value.
        for (Kind kind : {Kind::Report, Kind::Upgrade, Kind::Print, Kind::Export, Kind::IccidChange}) {
            recorded.push_back(Full(kind, n++));
            const Outcome o = j->Record(recorded.back());
            ASSERT_TRUE(o.ok) << o.reason;
        }
    }
    // Read back by another opening of the file: what was recorded is on disk.
    auto j = OpenIn(folder);
    ASSERT_TRUE(j);
    const std::vector<Event> events = All(*j);
    ASSERT_EQ(events.size(), recorded.size());
    for (size_t i = 0; i < recorded.size(); ++i) {
        // Query returns newest first, so recorded[i] pairs with the mirrored position; with five
        // events, recorded[0] (the Report) is events[4].
        const Event& got = events[recorded.size() - 1 - i];  // newest first
        SCOPED_TRACE(KindName(recorded[i].kind));
        ExpectSameFields(got, recorded[i]);
        EXPECT_GT(got.id, 0);
        EXPECT_EQ(got.instance, "kestrel-cli");
    }

    // Time 0 is "now".
    Event now = Full(Kind::Print, 9);
    // A time of 0 is replaced by the current time at recording, which the two std::time readings
    // bracket.
    now.time = 0;
    const int64_t before = std::time(nullptr);
    ASSERT_TRUE(j->Record(now).ok);
    Filter printFilter;
    // Only this event has serial SN9; the earlier ones are SN1 to SN5.
    printFilter.serial = "SN9";
    const std::vector<Event> printed = All(*j, printFilter);
    ASSERT_EQ(printed.size(), 1u);
    EXPECT_GE(printed[0].time, before);
    EXPECT_LE(printed[0].time, std::time(nullptr));
}

TEST(Journal, SeenCamerasAndSwappedSims)
{
    TempFolder folder;
    auto j = OpenIn(folder);
    ASSERT_TRUE(j);
    // Records a Seen sighting of camera SN1 at the given time with the given ICCID; a refusal is a
    // non-fatal failure.
    auto seen = [&](int64_t time, const std::string& iccid) {
        Event e;
        e.time = time;
        e.kind = Kind::Seen;
        e.camera = {"SN1", "QX1@p2p", "127.0.0.9", iccid};
        e.ok = true;
        e.message = "在线";
        const Outcome o = j->Record(e);
        EXPECT_TRUE(o.ok) << o.reason;
    };
    Filter sn1;
    sn1.serial = "SN1";

    seen(December(1, 9, 0), "8986A");
    seen(December(1, 9, 30), "8986A");  // the same day, the same SIM: no new line
    seen(December(1, 10, 0), "");       // no SIM answer: no change
    // Three sightings on one day add one line: the second repeats the day and the SIM, and the
    // third, with no ICCID, changes nothing.
    ASSERT_EQ(All(*j, sn1).size(), 1u);
    CameraHistory h;
    ASSERT_TRUE(j->History("SN1", h).ok);
    // The empty ICCID of the third sighting did not overwrite the known one.
    EXPECT_EQ(h.lastIccid, "8986A");

    seen(December(2, 9, 0), "8986A");  // another day: a line
    ASSERT_EQ(All(*j, sn1).size(), 2u);

    // A different ICCID adds two lines, a Seen with the new SIM and an IccidChange, so the count
    // goes from 2 to 4.
    seen(December(2, 11, 0), "8986B");  // the SIM swapped
    std::vector<Event> events = All(*j, sn1);
    ASSERT_EQ(events.size(), 4u);
    // Newest first, the change comes ahead of its Seen line and carries the previous ICCID and the
    // time of the sighting.
    EXPECT_EQ(events[0].kind, Kind::IccidChange);
    EXPECT_EQ(events[0].previousIccid, "8986A");
    EXPECT_EQ(events[0].camera.iccid, "8986B");
    EXPECT_EQ(events[0].time, December(2, 11, 0));
    EXPECT_EQ(events[1].kind, Kind::Seen);
    EXPECT_EQ(events[1].camera.iccid, "8986B");
    ASSERT_TRUE(j->History("SN1", h).ok);
    EXPECT_EQ(h.lastIccid, "8986B");
    // Of the four events only the change makes a tooltip line; Seen lines add none.
    ASSERT_EQ(h.lastOutcomes.size(), 1u);
    EXPECT_EQ(h.lastOutcomes[0], "2026-12-02 SIM 卡由 8986A 换为 8986B");

    // A camera seen needs its serial number.
    Event anonymous;
    // A Seen event with an ICCID but no serial must be refused, and nothing is written: the total
    // stays at 4.
    anonymous.kind = Kind::Seen;
    anonymous.camera.iccid = "8986C";
    EXPECT_FALSE(j->Record(anonymous).ok);
    EXPECT_EQ(All(*j).size(), 4u);
}

TEST(Journal, TooltipLinesOfACamera)
{
    TempFolder folder;
    auto j = OpenIn(folder);
    ASSERT_TRUE(j);
    std::string error;
    ASSERT_TRUE(journal_fixture::FillJournalFixture(*j, &error)) << error;
    // Expected tooltip lines and last ICCID per serial. SN-C has no ICCID, and for SN-Z History
    // still succeeds with no lines at all.
    struct {
        const char* serial;
        std::vector<std::string> lines;
        std::string lastIccid;
    } cases[] = {
        {"SN-A",
         {"2026-12-10 提交成功 到账户 dealer9", "2026-12-10 SIM 卡由 89860000000000000A1 换为 89860000000000000A2",
          "固件 V5.2.0 2026-12-03"},
         "89860000000000000A2"},
        {"SN-B",
         {"2026-12-14 固件 IPC_V5.2.0.bin 升级失败", "2026-12-03 已打印标签 打印机 Label-203",
          "2026-12-01 上传失败：unknown device 到账户 dealer7"},
         "89860000000000000B1"},
        {"SN-C", {"2026-12-14 打印标签失败 打印失败 打印机 Label-203"}, ""},
        {"SN-Z", {}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.serial);
        CameraHistory h;
        ASSERT_TRUE(j->History(c.serial, h).ok);
        EXPECT_EQ(h.lastOutcomes, c.lines);
        EXPECT_EQ(h.lastIccid, c.lastIccid);
    }
}

TEST(Journal, FiltersOnTheFixture)
{
    TempFolder folder;
    auto j = OpenIn(folder);
    ASSERT_TRUE(j);
    std::string error;
    ASSERT_TRUE(journal_fixture::FillJournalFixture(*j, &error)) << error;
    // Each fixture case gives a filter and the fixture keys of the events it must return, in query
    // order.
    for (const auto& c : journal_fixture::JournalFilterCases()) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> keys;
        for (const Event& e : All(*j, c.filter))
            keys.push_back(journal_fixture::FixtureKey(e));
        EXPECT_EQ(keys, c.expected);
        int64_t count = -1;
        // Count must agree with the number of events Query returned for the same filter.
        ASSERT_TRUE(j->Count(c.filter, count).ok);
        EXPECT_EQ(count, static_cast<int64_t>(c.expected.size()));
    }
    // A day that is no day is refused, not read as some other day.
    for (const char* day : {"2026-02-30", "2026-13-01", "26-12-01", "2026-12-1", "2026/12/01", "x"}) {
        SCOPED_TRACE(day);
        Filter f;
        f.since = day;
        std::vector<Event> events;
        const Outcome o = j->Query(f, events);
        EXPECT_FALSE(o.ok);
        // The refusal reason must quote the bad day as given.
        EXPECT_NE(o.reason.find(day), std::string::npos) << o.reason;
        EXPECT_FALSE(LocalDayStart(day));
    }
    // A leap day is accepted, so the date check follows the calendar rather than a fixed month
    // length.
    EXPECT_TRUE(LocalDayStart("2028-02-29"));
}

TEST(Journal, OutsideTextIsDataNeverSql)
{
    TempFolder folder;
    auto j = OpenIn(folder);
    ASSERT_TRUE(j);
    // Quotes and SQL keywords in a value must be stored and matched as literal text.
    const std::string hostile = "SN'); DROP TABLE events; --";
    Event e = Full(Kind::Report, 1);
    e.camera.serial = hostile;
    e.camera.iccid = "1' OR '1'='1";
    // The explicit length of 10 keeps the embedded NUL and the text after it; an escape sequence
    // follows, and all of it must come back unchanged.
    e.partnerMessage = std::string("nul\0inside", 10) + "\x1b[31m";
    ASSERT_TRUE(j->Record(e).ok);
    ASSERT_TRUE(j->Record(Full(Kind::Print, 2)).ok);

    Filter bySerial;
    bySerial.serial = hostile;
    std::vector<Event> found = All(*j, bySerial);
    // Exactly one match: the serial was compared as a literal string, and the events table still
    // exists.
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].camera.serial, hostile);
    EXPECT_EQ(found[0].partnerMessage, e.partnerMessage);
    Filter byIccid;
    byIccid.iccid = "1' OR '1'='1";
    EXPECT_EQ(All(*j, byIccid).size(), 1u);
    byIccid.iccid = "x' OR '1'='1";
    // A near-copy of the ICCID matches nothing, so its OR clause was never run as SQL.
    EXPECT_EQ(All(*j, byIccid).size(), 0u);
    EXPECT_EQ(All(*j).size(), 2u);
}

TEST(Journal, OversizedTextsAreCutOnACharacterBoundary)
{
    TempFolder folder;
    auto j = OpenIn(folder);
    ASSERT_TRUE(j);
    Event e = Full(Kind::Report, 1);
    std::string longMessage = "x";
    // One ASCII byte followed by three-byte characters, so every character boundary sits at 1 plus
    // a multiple of 3.
    while (longMessage.size() < 100000)
        longMessage += "拒绝";  // three bytes each: 4096 falls inside one
    e.partnerMessage = longMessage;
    ASSERT_TRUE(j->Record(e).ok);
    const std::vector<Event> events = All(*j);
    ASSERT_EQ(events.size(), 1u);
    const std::string& kept = events[0].partnerMessage;
    EXPECT_LE(kept.size(), 4096u);
    EXPECT_GT(kept.size(), 4000u);
    // What is kept must be a prefix of the original, not a rewritten string.
    EXPECT_EQ(longMessage.compare(0, kept.size(), kept), 0);
    // A kept size of 4093 passes, while 4095 would end partway through a character and fail.
    EXPECT_EQ((kept.size() - 1) % 3, 0u) << "ends on a whole character";
}

// A file that is no database, one whose pages were overwritten, and one cut short: each is
// kept aside byte for byte, the notice says so in Chinese, and the new journal works. Damage
// inside the pages shows when a statement meets it; the opening after that checks the file.
TEST(Journal, DamagedFilesAreKeptAsideAndANewJournalStarts)
{
    // Each case damages a closed journal file in its own way.
    struct {
        const char* name;
        std::function<void(const std::string& path)> damage;
    } cases[] = {
        {"not a database", [](const std::string& path) { std::ofstream(path, std::ios::binary) << "not SQLite at all\n"; }},
        {"pages overwritten",
         [](const std::string& path) {
             std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
             f.seekp(4096);  // from the start of the second page (the events' root): its header too
             // 3000 bytes of one filler value cover most of the second page, including its header.
             const std::string junk(3000, '\xA5');
             f.write(junk.data(), static_cast<std::streamsize>(junk.size()));
         }},
        {"cut short", [](const std::string& path) { fs::resize_file(path, fs::file_size(path) / 2 + 17); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        const std::string path = folder.File("journal.db");
        {
            auto j = OpenIn(folder);
            ASSERT_TRUE(j);
            std::vector<Event> many;
            // 3000 events spread the data over many pages, so each kind of damage hits stored
            // rows.
            for (int i = 0; i < 3000; ++i)
                many.push_back(Full(Kind::Report, i % 50));
            ASSERT_TRUE(j->Record(many).ok);
        }
        // With no log left, the damage applied to the main file is the whole damaged state.
        ASSERT_FALSE(fs::exists(path + "-wal")) << "the last connection folds the log into the file";
        c.damage(path);
        // Captured after the damage, for comparison with the copy set aside.
        const std::string damagedBytes = ReadBytes(path);

        std::string notice;
        auto j = OpenIn(folder, &notice);
        ASSERT_TRUE(j);
        // An empty notice means opening did not detect the damage; the first read must then fail
        // naming the damage and return no partial rows, and a write must be refused too.
        if (notice.empty()) {
            std::vector<Event> events;
            const Outcome read = j->Query({}, events);
            ASSERT_FALSE(read.ok);
            EXPECT_NE(read.reason.find("损坏"), std::string::npos) << read.reason;
            EXPECT_TRUE(events.empty());
            EXPECT_FALSE(j->Record(Full(Kind::Print, 1)).ok);
            // Closing first so that the next Open checks the file and sets it aside.
            j.reset();
            j = OpenIn(folder, &notice);
            ASSERT_TRUE(j);
        }
        // Whichever path was taken, the notice reports the damage and names the copy set aside.
        EXPECT_NE(notice.find("已损坏"), std::string::npos) << notice;
        EXPECT_FALSE(fs::exists(path + ".suspect"));
        const std::vector<std::string> aside = FilesStarting(folder, "journal.db.damaged-");
        ASSERT_EQ(aside.size(), 1u);
        EXPECT_NE(notice.find(aside[0]), std::string::npos) << notice;
        // The copy set aside is byte-identical to the damaged file.
        EXPECT_EQ(ReadBytes(folder.File(aside[0])), damagedBytes);

        // The replacement journal starts empty and accepts writes.
        EXPECT_TRUE(All(*j).empty());
        ASSERT_TRUE(j->Record(Full(Kind::Print, 1)).ok);
        EXPECT_EQ(All(*j).size(), 1u);
    }
}

// A damaged file whose write-ahead log was never folded in: the log goes aside with it (under
// the same new name), so the new journal starts empty and never takes the old log for its own.
TEST(Journal, ADamagedFileKeepsItsLogBesideIt)
{
    TempFolder folder;
    const std::string path = folder.File("journal.db");
    { ASSERT_TRUE(OpenIn(folder)); }
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
        int off = 0;
        // Closing without a checkpoint, with automatic checkpoints off below, leaves the inserted
        // row only in the -wal file.
        sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, &off);
        ASSERT_EQ(sqlite3_exec(db,
                               "PRAGMA wal_autocheckpoint = 0;"
                               "INSERT INTO events (time, kind, ok) VALUES (1800000000, 'report', 1)",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(db);
    }
    // The log must hold the insert before the header is overwritten.
    ASSERT_GT(fs::file_size(path + "-wal"), 0u);
    const std::string log = ReadBytes(path + "-wal");
    {
        std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
        // Overwriting the first 21 bytes of the header makes the main file unreadable as a
        // database.
        f.write("not a database header", 21);
    }
    std::string notice;
    auto j = OpenIn(folder, &notice);
    ASSERT_TRUE(j);
    EXPECT_NE(notice.find("已损坏"), std::string::npos) << notice;
    const std::vector<std::string> aside = FilesStarting(folder, "journal.db.damaged-");
    ASSERT_EQ(aside.size(), 1u);
    // The log moved with the file under its new name, with its bytes intact.
    EXPECT_EQ(ReadBytes(folder.File(aside[0]) + "-wal"), log);
    // Empty: the old log's row was not replayed into the new journal.
    EXPECT_TRUE(All(*j).empty());
    ASSERT_TRUE(j->Record(Full(Kind::Print, 1)).ok);
    EXPECT_EQ(All(*j).size(), 1u);
}

TEST(Journal, AFileOfANewerVersionIsKeptAside)
{
    TempFolder folder;
    const std::string path = folder.File("journal.db");
    {
        auto j = OpenIn(folder);
        ASSERT_TRUE(j);
        ASSERT_TRUE(j->Record(Full(Kind::Report, 1)).ok);
    }
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
        // An extra column and user_version 7 stand for a schema that this program does not know.
        ASSERT_EQ(sqlite3_exec(db, "ALTER TABLE events ADD COLUMN later TEXT; PRAGMA user_version = 7", nullptr,
                               nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(db);
    }
    std::string notice;
    auto j = OpenIn(folder, &notice);
    ASSERT_TRUE(j);
    EXPECT_NE(notice.find("更新版本"), std::string::npos) << notice;
    // A newer file goes aside under a "newer-" prefix, not as damaged.
    const std::vector<std::string> aside = FilesStarting(folder, "journal.db.newer-");
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_TRUE(All(*j).empty());
    ASSERT_TRUE(j->Record(Full(Kind::Print, 2)).ok);

    // The newer program's file is untouched: its version and its event are still there.
    sqlite3* db = nullptr;
    // Opened read-only, so checking the copy set aside does not change it.
    ASSERT_EQ(sqlite3_open_v2(folder.File(aside[0]).c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* s = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT (SELECT user_version FROM pragma_user_version), count(*) FROM events", -1,
                                 &s, nullptr),
              SQLITE_OK);
    ASSERT_EQ(sqlite3_step(s), SQLITE_ROW);
    // Version 7 and the one event recorded earlier are still there.
    EXPECT_EQ(sqlite3_column_int(s, 0), 7);
    EXPECT_EQ(sqlite3_column_int(s, 1), 1);
    sqlite3_finalize(s);
    sqlite3_close(db);

    // Opened again, the new journal is simply opened: no second notice.
    j.reset();
    j = OpenIn(folder, &notice);
    ASSERT_TRUE(j);
    // The replacement file has this program's version, so reopening gives no notice and shows the
    // one event recorded after the swap.
    EXPECT_EQ(notice, "");
    EXPECT_EQ(All(*j).size(), 1u);
}

TEST(Journal, NoFolderNoJournal)
{
    TempFolder folder;
    std::string notice;
    // Open must fail when the folder does not exist, name the path in its reason, and not create
    // the folder.
    const auto missing = Journal::Open(folder.File("missing"), "kestrel", &notice);
    EXPECT_FALSE(missing);
    EXPECT_NE(missing.reason().find("missing"), std::string::npos) << missing.reason();
    EXPECT_FALSE(fs::exists(folder.File("missing")));
}

// Two processes write event after event, each its own commit, while two others read: no
// write is lost to the other writer, every read succeeds (nobody waits out the busy
// timeout), and what a reader counts never shrinks.
TEST(Journal, TwoProcessesReadWhileTwoWrite)
{
    TempFolder folder;
    { ASSERT_TRUE(OpenIn(folder)); }
    constexpr int kEvents = 400;  // 200 from each writer
    pid_t writers[2];
    for (int w = 0; w < 2; ++w) {
        writers[w] = ::fork();
        ASSERT_GE(writers[w], 0);
        // Child process: it ends through _exit, so it never runs the rest of the test body or
        // TempFolder's destructor, which would remove the shared folder.
        if (writers[w] == 0) {
            auto j = Journal::Open(folder.Path(), "writer");
            // Exit codes: 3 when the journal does not open, 4 when a write is refused; the loop
            // stops at the first refusal.
            int status = j ? 0 : 3;
            for (int i = 0; j && i < kEvents / 2 && status == 0; ++i)
                status = (*j)->Record(Full(Kind::Report, (2 * i + w) % 50)).ok ? 0 : 4;
            ::_exit(status);
        }
    }
    pid_t readers[2];
    for (pid_t& reader : readers) {
        reader = ::fork();
        ASSERT_GE(reader, 0);
        if (reader == 0) {
            auto opened = Journal::Open(folder.Path(), "reader");
            if (!opened)
                ::_exit(3);
            const std::unique_ptr<Journal> j = std::move(opened).value();
            int64_t last = 0;
            // A 60-second bound keeps a stalled reader from hanging the test.
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (last < kEvents && std::chrono::steady_clock::now() < end) {
                int64_t count = 0;
                std::vector<Event> events;
                Filter f;
                f.serial = "SN7";
                // Each round counts all events and queries SN7; any failed read exits with code 4.
                if (!j->Count({}, count).ok || !j->Query(f, events).ok)
                    ::_exit(4);
                // A count lower than the last one read exits with code 5.
                if (count < last)
                    ::_exit(5);
                last = count;
            }
            ::_exit(last == kEvents ? 0 : 6);
        }
    }
    // Every child is reaped, and each must have exited normally with status 0.
    for (pid_t pid : {writers[0], writers[1], readers[0], readers[1]}) {
        int status = -1;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "process " << pid << " status " << status;
    }
}

}  // namespace
