/*
 * Keeps the program's event journal in an SQLite database, journal.db. Journal::Open builds an
 * Impl whose OpenFile switches the file to WAL with full sync; Migrate then brings the schema up
 * to the last step and probes both tables. A damaged file, or one with a newer schema, is moved
 * aside, a fresh file is opened in its place and a notice says so. Record checks every event and
 * then writes them in one write transaction, folding seen cameras into the cameras table. Query,
 * Count and History read the events back; any statement that reports damage leaves a suspect mark,
 * and the next open then runs a full check.
 */
#include "journal/Journal.h"

#include "EventRules.h"
#include "Sqlite.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <utility>

namespace journal {

namespace {

using sql::Statement;

// The schema, one step per version: a database at version N has run steps 1..N. A step is
// never changed once shipped; a later version appends a step.
struct MigrationStep {
    // The user_version a database has once this step has run.
    int version;
    // Run in order inside Migrate's transaction; if one fails, the whole upgrade is rolled back.
    std::vector<const char*> statements;
};

const std::vector<MigrationStep>& MigrationSteps()
{
    // Built once, on first use. The last entry's version is the current schema version returned by
    // SchemaVersion.
    static const std::vector<MigrationStep> steps = {
        {1,
         {
             "CREATE TABLE events ("
             " id INTEGER PRIMARY KEY,"
             " time INTEGER NOT NULL,"
             " instance TEXT NOT NULL DEFAULT '',"
             " kind TEXT NOT NULL,"
             " serial TEXT NOT NULL DEFAULT '',"
             " cloud_id TEXT NOT NULL DEFAULT '',"
             " address TEXT NOT NULL DEFAULT '',"
             " iccid TEXT NOT NULL DEFAULT '',"
             " ok INTEGER NOT NULL,"
             " message TEXT NOT NULL DEFAULT '',"
             " account TEXT NOT NULL DEFAULT '',"
             " partner_code TEXT NOT NULL DEFAULT '',"
             " partner_message TEXT NOT NULL DEFAULT '',"
             " file TEXT NOT NULL DEFAULT '',"
             " sha256 TEXT NOT NULL DEFAULT '',"
             " size INTEGER NOT NULL DEFAULT 0,"
             " version_before TEXT NOT NULL DEFAULT '',"
             " version_after TEXT NOT NULL DEFAULT '',"
             " printer TEXT NOT NULL DEFAULT '',"
             " workbook TEXT NOT NULL DEFAULT '',"
             " count INTEGER NOT NULL DEFAULT 0,"
             " previous_iccid TEXT NOT NULL DEFAULT '')",
             // Every filter of the history, newest first, reads one of these.
             "CREATE INDEX events_by_serial ON events(serial, time)",
             "CREATE INDEX events_by_iccid ON events(iccid, time)",
             "CREATE INDEX events_by_kind ON events(kind, time)",
             "CREATE INDEX events_by_time ON events(time)",
             "CREATE TABLE cameras ("
             " serial TEXT PRIMARY KEY,"
             " first_seen INTEGER NOT NULL,"
             " last_seen INTEGER NOT NULL,"
             " last_iccid TEXT NOT NULL DEFAULT '',"
             " cloud_id TEXT NOT NULL DEFAULT '',"
             " address TEXT NOT NULL DEFAULT '') WITHOUT ROWID",
         }},
    };
    return steps;
}

int SchemaVersion()
{
    // Relies on the list having at least one step; with the single step shown, this is 1.
    return MigrationSteps().back().version;
}

// The column order of every event SELECT. ReadEvent reads the columns by position in exactly this
// order, and Migrate's probe uses the same list, so a new column must be added to all three.
constexpr const char* kEventColumns =
    "id, time, instance, kind, serial, cloud_id, address, iccid, ok, message, account, partner_code, "
    "partner_message, file, sha256, size, version_before, version_after, printer, workbook, count, previous_iccid";

// Every column except id, which SQLite assigns. Insert binds ?1 to ?21 in exactly this order.
constexpr const char* kInsertEvent =
    "INSERT INTO events (time, instance, kind, serial, cloud_id, address, iccid, ok, message, account, "
    "partner_code, partner_message, file, sha256, size, version_before, version_after, printer, workbook, count, "
    "previous_iccid) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, "
    "?20, ?21)";

// How long one program waits for another that holds the write lock.
constexpr int kBusyTimeoutMs = 10000;

// The longest text kept of any one field: what a camera or the partner service sends is
// bounded here, whatever its size.
constexpr size_t kMaxFieldBytes = 4096;

// Indexed by the Kind value: the kind with value i is stored as kKindNames[i]. KindName and
// KindFromName both map by position, so reordering the list would change how stored rows read
// back.
constexpr const char* kKindNames[] = {"report", "upgrade", "print", "export", "seen", "iccid-change"};

// At most maxBytes bytes of text, never ending inside a UTF-8 sequence.
std::string Clip(const std::string& text)
{
    if (text.size() <= kMaxFieldBytes)
        return text;
    size_t cut = kMaxFieldBytes;
    // Steps back over UTF-8 continuation bytes (10xxxxxx) until text[cut] is a lead byte; that
    // character is then left out whole. Example: a 3-byte character at bytes 4095..4097 gives cut
    // 4095, so 4095 bytes are kept.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
        --cut;
    return text.substr(0, cut);
}

std::string FormatLocal(int64_t time, const char* format)
{
    const std::time_t t = static_cast<std::time_t>(time);
    std::tm local{};
    // A time that cannot be converted gives an empty string instead of a made-up date.
    if (!localtime_r(&t, &local))
        return std::string();
    char text[64] = {};
    // strftime returns 0 when the text would not fit in 64 bytes, which gives an empty string.
    const size_t n = std::strftime(text, sizeof text, format, &local);
    return std::string(text, n);
}

// The local day of a time, as a number that differs between days: year * 1000 + day of year.
int LocalDayNumber(int64_t time)
{
    const std::time_t t = static_cast<std::time_t>(time);
    std::tm local{};
    if (!localtime_r(&t, &local))
        return 0;
    // tm_yday runs from 0 to 365, so days never collide. Example: the last day of a leap year with
    // tm_year 124 is 124365, and the next day is 125000. A failed conversion gives 0.
    return local.tm_year * 1000 + local.tm_yday;
}

std::optional<int64_t> LocalMidnight(int year, int month, int day, int addDays)
{
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    // mktime normalises an out-of-range day, so a month's last day plus one becomes the 1st of the
    // next month. This is how LocalDayEnd reaches the following midnight.
    tm.tm_mday = day + addDays;
    // -1 lets mktime work out whether summer time applies at that midnight.
    tm.tm_isdst = -1;
    const std::time_t t = std::mktime(&tm);
    if (t == static_cast<std::time_t>(-1))
        return std::nullopt;
    return static_cast<int64_t>(t);
}

bool ParseDay(const std::string& text, int& year, int& month, int& day)
{
    // Exactly YYYY-MM-DD, with a digit at each of the other eight positions, so the stoi calls
    // below always get digits.
    if (text.size() != 10 || text[4] != '-' || text[7] != '-')
        return false;
    for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
        if (text[i] < '0' || text[i] > '9')
            return false;
    year = std::stoi(text.substr(0, 4));
    month = std::stoi(text.substr(5, 2));
    day = std::stoi(text.substr(8, 2));
    if (year < 1970 || month < 1 || month > 12 || day < 1)
        return false;
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    // Example: 2024-02-29 passes because 2024 is a leap year; 2100-02-29 fails because a year
    // divisible by 100 but not by 400 is not one.
    return day <= kDays[month - 1] + (month == 2 && leap ? 1 : 0);
}

bool FileExists(const std::string& path)
{
    struct stat st;
    // lstat, so a link, even a dangling one, counts as present. MoveAside therefore never picks a
    // name that a link already holds.
    return ::lstat(path.c_str(), &st) == 0;
}

bool IsFolder(const std::string& path)
{
    struct stat st;
    // stat follows links, so a link to a folder is accepted as the journal's folder.
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Moves path (and its write-ahead log and index) aside as path.<tag>-<local time>[-n].
// Returns the new name of the database file.
kestrel::Result<std::string> MoveAside(const std::string& path, const char* tag)
{
    const std::string stamp = FormatLocal(std::time(nullptr), "%Y%m%d-%H%M%S");
    std::string aside = path + "." + tag + "-" + stamp;
    // A name is taken when either the file or its -wal exists. Example: if path.damaged-<stamp> is
    // taken, path.damaged-<stamp>-2 is tried next, then -3.
    for (int n = 2; FileExists(aside) || FileExists(aside + "-wal"); ++n)
        aside = path + "." + tag + "-" + stamp + "-" + std::to_string(n);
    // The log first: a new journal must never meet the old file's log under its own name,
    // which it would take for its own.
    for (const char* suffix : {"-wal", "-shm"}) {
        // -shm moves with -wal, so a fresh database made at path meets neither the old log nor its
        // index.
        if (FileExists(path + suffix) && std::rename((path + suffix).c_str(), (aside + suffix).c_str()) != 0)
            return Outcome::Fail("无法将 " + path + suffix + " 改名为 " + aside + suffix + "：" + std::strerror(errno));
    }
    // The database file moves last, after its log files are out of the way.
    if (std::rename(path.c_str(), aside.c_str()) != 0)
        return Outcome::Fail("无法将日志文件 " + path + " 改名为 " + aside + "：" + std::strerror(errno));
    return aside;
}

}  // namespace

Outcome CheckEvent(const Event& e)
{
    // A Kind outside the table maps to an empty name, so an unknown kind is refused here.
    if (KindName(e.kind)[0] == '\0')
        return Outcome::Fail("未知的日志事件类型");
    // A Seen event is keyed by serial in the cameras table, so it cannot be recorded without one.
    if (e.kind == Kind::Seen && e.camera.serial.empty())
        return Outcome::Fail("没有序列号的摄像机不记入日志");
    return Outcome::Ok();
}

const char* KindName(Kind kind)
{
    // A value cast from outside the enumerators also lands here, and gives "" when it is past the
    // table's end.
    const auto i = static_cast<size_t>(kind);
    return i < std::size(kKindNames) ? kKindNames[i] : "";
}

std::optional<Kind> KindFromName(const std::string& name)
{
    for (size_t i = 0; i < std::size(kKindNames); ++i)
        if (name == kKindNames[i])
            return static_cast<Kind>(i);
    return std::nullopt;
}

std::optional<int64_t> LocalDayStart(const std::string& day)
{
    int y = 0, m = 0, d = 0;
    if (!ParseDay(day, y, m, d))
        return std::nullopt;
    // Midnight at the start of the day; LocalDayEnd gives the next midnight, so the two form a
    // half-open range that covers the whole day.
    return LocalMidnight(y, m, d, 0);
}

std::optional<int64_t> LocalDayEnd(const std::string& day)
{
    int y = 0, m = 0, d = 0;
    if (!ParseDay(day, y, m, d))
        return std::nullopt;
    // addDays 1 gives the midnight that ends the day. FilterClause compares against it with <, so
    // events of the until day are included.
    return LocalMidnight(y, m, d, 1);
}

std::string LocalDate(int64_t time)
{
    return FormatLocal(time, "%Y-%m-%d");
}

std::string LocalDateTime(int64_t time)
{
    return FormatLocal(time, "%Y-%m-%d %H:%M:%S");
}

// Owns the connection and the file's path for Journal; every statement of the class runs on db.
struct Journal::Impl {
    // Closed by reset; Open resets it before moving a file aside.
    sql::Db db;
    std::string path;
    // Written into each event's instance column by Insert.
    std::string program;

    // Damaged and Newer make Open move the file aside and try once more; Failed is returned as a
    // failure.
    enum class OpenState { Open, Damaged, Newer, Failed };

    // Opens path, switches to WAL, checks the file and brings its schema up to date.
    OpenState OpenFile(std::string& error);
    OpenState Migrate(std::string& error);

    // Beside the file while it is suspected of damage: the next opening checks every page.
    std::string SuspectMark() const { return path + ".suspect"; }

    int Insert(Statement& insert, const Event& e, Kind kind, int64_t time);
    int RecordOne(Statement& insert, const Event& e);
    Outcome Failure(const char* what, int rc) const;
};

Journal::Impl::OpenState Journal::Impl::OpenFile(std::string& error)
{
    sqlite3* raw = nullptr;
    // SQLITE_OPEN_NOFOLLOW makes the open fail when path is a symbolic link.
    int rc = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOFOLLOW,
                             nullptr);
    // Taken over even on failure, because the handle holds the error text that ErrorText reads
    // just below, before db.reset() closes it.
    db.reset(raw);
    if (rc != SQLITE_OK) {
        error = "无法打开日志文件 " + path + "：" + sql::ErrorText(raw, rc);
        db.reset();
        return sql::IsDamage(rc) ? OpenState::Damaged : OpenState::Failed;
    }
    // Extended codes carry the kind of failure that IsDamage and Migrate's (rc & 0xFF) test look
    // at.
    sqlite3_extended_result_codes(db.get(), 1);
    // Another program may hold the write lock; statements wait up to 10 s for it rather than
    // failing at once as busy.
    sqlite3_busy_timeout(db.get(), kBusyTimeoutMs);

    {
        Statement mode(db.get(), "PRAGMA journal_mode=WAL");
        rc = mode.Prepared() ? mode.Step() : mode.PrepareResult();
        if (rc != SQLITE_ROW) {
            error = "无法打开日志文件 " + path + "：" + sql::ErrorText(db.get(), rc);
            return sql::IsDamage(rc) ? OpenState::Damaged : OpenState::Failed;
        }
        if (mode.Text(0) != "wal") {
            error = "日志文件 " + path + " 无法使用预写日志模式";
            return OpenState::Failed;
        }
    }
    // Every commit reaches the disk before Record returns: what the dealer was shown as done
    // survives a crash of the program and of the machine.
    rc = sql::Exec(db.get(), "PRAGMA synchronous=FULL");
    if (rc != SQLITE_OK) {
        error = "无法打开日志文件 " + path + "：" + sql::ErrorText(db.get(), rc);
        return sql::IsDamage(rc) ? OpenState::Damaged : OpenState::Failed;
    }
    return Migrate(error);
}

Journal::Impl::OpenState Journal::Impl::Migrate(std::string& error)
{
    auto version = [&](int& v) {
        Statement s(db.get(), "PRAGMA user_version");
        const int rc = s.Prepared() ? s.Step() : s.PrepareResult();
        if (rc == SQLITE_ROW)
            v = static_cast<int>(s.Int(0));
        return rc == SQLITE_ROW ? SQLITE_OK : rc;
    };
    // ROLLBACK's own result is ignored, so fail serves both before and after BEGIN IMMEDIATE.
    auto fail = [&](int rc) {
        error = "无法打开日志文件 " + path + "：" + sql::ErrorText(db.get(), rc);
        sql::Exec(db.get(), "ROLLBACK");
        return sql::IsDamage(rc) ? OpenState::Damaged : OpenState::Failed;
    };

    int current = 0;
    if (int rc = version(current); rc != SQLITE_OK)
        return fail(rc);
    // A file written by a later schema is left untouched; Open moves it aside.
    if (current > SchemaVersion())
        return OpenState::Newer;
    if (current < SchemaVersion()) {
        // Another program may be creating the same file: the write lock decides who does.
        if (int rc = sql::Exec(db.get(), "BEGIN IMMEDIATE"); rc != SQLITE_OK)
            return fail(rc);
        // Read again under the lock, because another program may have migrated the file while this
        // one waited for BEGIN.
        if (int rc = version(current); rc != SQLITE_OK)
            return fail(rc);
        if (current > SchemaVersion()) {
            sql::Exec(db.get(), "ROLLBACK");
            return OpenState::Newer;
        }
        for (const MigrationStep& step : MigrationSteps()) {
            // Only the steps after current run, so a new file at version 0 runs every step.
            if (step.version <= current)
                continue;
            for (const char* statement : step.statements)
                if (int rc = sql::Exec(db.get(), statement); rc != SQLITE_OK)
                    return fail(rc);
        }
        // The version is the journal's own constant, never a value from outside.
        if (int rc = sql::Exec(db.get(), "PRAGMA user_version = " + std::to_string(SchemaVersion())); rc != SQLITE_OK)
            return fail(rc);
        if (int rc = sql::Exec(db.get(), "COMMIT"); rc != SQLITE_OK)
            return fail(rc);
    }

    // A file that says it is a journal but lacks its tables is as good as damaged; so is one
    // whose pages do not hold together.
    for (const std::string& probe : {std::string("SELECT ") + kEventColumns + " FROM events LIMIT 0",
                                    std::string("SELECT serial, first_seen, last_seen, last_iccid, cloud_id, "
                                                "address FROM cameras LIMIT 0")}) {
        Statement s(db.get(), probe);
        if (!s.Prepared()) {
            // Only a missing table or column says so; a busy or unreadable file is no verdict.
            const int rc = s.PrepareResult();
            // (rc & 0xFF) drops the extended part of the code. A plain SQLITE_ERROR at prepare
            // time means a missing table or column, and a damage code means the same.
            const bool missing = (rc & 0xFF) == SQLITE_ERROR || sql::IsDamage(rc);
            error = (missing ? "日志文件 " + path + " 缺少应有的表：" : "无法打开日志文件 " + path + "：") +
                    sql::ErrorText(db.get(), rc);
            return missing ? OpenState::Damaged : OpenState::Failed;
        }
    }
    // A full check reads every page (seconds at a million events), so it runs only when a
    // statement found damage since the last check (Failure leaves the mark).
    if (FileExists(SuspectMark())) {
        // quick_check's first row reads "ok" when nothing is found; any other text describes the
        // first problem.
        Statement check(db.get(), "PRAGMA quick_check");
        const int rc = check.Prepared() ? check.Step() : check.PrepareResult();
        if (rc != SQLITE_ROW) {
            error = "无法检查日志文件 " + path + "：" + sql::ErrorText(db.get(), rc);
            return sql::IsDamage(rc) ? OpenState::Damaged : OpenState::Failed;
        }
        if (check.Text(0) != "ok") {
            error = "日志文件 " + path + " 已损坏：" + check.Text(0);
            return OpenState::Damaged;
        }
        // The mark goes only after a clean check. A failed check keeps it, and Open removes it
        // once the file has been moved aside.
        std::remove(SuspectMark().c_str());
    }
    return OpenState::Open;
}

Outcome Journal::Impl::Failure(const char* what, int rc) const
{
    // Reads the error text now, before a later ROLLBACK or statement can replace the connection's
    // message.
    std::string reason = std::string(what) + "：" + sql::ErrorText(db.get(), rc);
    // Any damage code leaves an empty mark file; the next OpenFile sees it in Migrate and runs
    // quick_check.
    if (sql::IsDamage(rc)) {
        if (FILE* mark = std::fopen(SuspectMark().c_str(), "w"))
            std::fclose(mark);
        reason += "（日志文件已损坏，下次打开时会检查，损坏的文件改名保存，并新建日志）";
    }
    return Outcome::Fail(reason);
}

kestrel::Result<std::unique_ptr<Journal>> Journal::Open(const std::string& folder, const std::string& program,
                                                        std::string* notice)
{
    // notice may be null; the note then goes to a local string that is thrown away.
    std::string ignoredNotice;
    std::string& note = notice ? *notice : ignoredNotice;
    note.clear();
    if (folder.empty() || !IsFolder(folder))
        return Outcome::Fail("日志所在的文件夹不存在：" + folder);
    auto impl = std::make_unique<Impl>();
    // Example: both "/data" and "/data/" give "/data/journal.db"; the empty check above keeps
    // back() valid.
    impl->path = folder + (folder.back() == '/' ? "" : "/") + "journal.db";
    impl->program = program;

    std::string why;
    Impl::OpenState state = impl->OpenFile(why);
    if (state == Impl::OpenState::Damaged || state == Impl::OpenState::Newer) {
        // Closed as found: its log is not folded into it (nor removed) on the way out.
        if (impl->db)
            sqlite3_db_config(impl->db.get(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
        impl->db.reset();
        const bool newer = state == Impl::OpenState::Newer;
        // The tag records why the file was moved, so a newer program's file is not mistaken for a
        // damaged one.
        const kestrel::Result<std::string> movedTo = MoveAside(impl->path, newer ? "newer" : "damaged");
        if (!movedTo)
            return movedTo.outcome();
        const std::string& aside = *movedTo;
        // The mark belonged to the file just moved; left in place, it would make the fresh file
        // run a needless check.
        std::remove(impl->SuspectMark().c_str());
        note = newer ? "日志文件 " + impl->path + " 由更新版本的程序写成，本程序无法读写。原文件已改名保存为 " +
                           aside + "，并已新建日志。"
                     : "日志文件 " + impl->path + " 已损坏（" + why + "）。原文件已改名保存为 " + aside +
                           "，并已新建日志。";
        why.clear();
        // One retry only: if the fresh file fails as well, its state is returned below without
        // another move.
        state = impl->OpenFile(why);
    }
    if (state != Impl::OpenState::Open)
        return Outcome::Fail(why.empty() ? "无法打开日志文件 " + impl->path : why);
    return std::unique_ptr<Journal>(new Journal(std::move(impl)));
}

Journal::Journal(std::unique_ptr<Impl> i) : impl(std::move(i)) {}

Journal::~Journal() = default;

const std::string& Journal::Path() const
{
    return impl->path;
}

int Journal::Impl::Insert(Statement& insert, const Event& e, Kind kind, int64_t time)
{
    // Reset lets the one prepared statement serve every event of a Record call.
    insert.Reset();
    // i walks ?1 to ?21 in kInsertEvent's order; a new column needs its bind at the matching place
    // here.
    int i = 1;
    insert.Bind(i++, time);
    insert.Bind(i++, Clip(program));
    insert.Bind(i++, std::string(KindName(kind)));
    for (const std::string* text : {&e.camera.serial, &e.camera.cloudId, &e.camera.address, &e.camera.iccid})
        insert.Bind(i++, Clip(*text));
    insert.Bind(i++, static_cast<int64_t>(e.ok ? 1 : 0));
    for (const std::string* text : {&e.message, &e.account, &e.partnerCode, &e.partnerMessage, &e.file, &e.sha256})
        insert.Bind(i++, Clip(*text));
    insert.Bind(i++, e.size);
    for (const std::string* text : {&e.versionBefore, &e.versionAfter, &e.printer, &e.workbook})
        insert.Bind(i++, Clip(*text));
    insert.Bind(i++, e.count);
    insert.Bind(i++, Clip(e.previousIccid));
    const int rc = insert.Step();
    return rc == SQLITE_DONE ? SQLITE_OK : rc;
}

int Journal::Impl::RecordOne(Statement& insert, const Event& e)
{
    // A time of 0 means now, taken when the event is written.
    const int64_t time = e.time != 0 ? e.time : static_cast<int64_t>(std::time(nullptr));
    if (e.kind != Kind::Seen)
        return Insert(insert, e, e.kind, time);

    // A camera seen: its record says when it was first and last seen and with which SIM. An
    // event of its own is kept when the camera is new, its SIM changed, or it was last seen on
    // an earlier day, so a search repeated through a day adds one line per camera, not one
    // per search.
    Statement find(db.get(), "SELECT first_seen, last_seen, last_iccid FROM cameras WHERE serial = ?1");
    // Clipped the same way as the stored serial, so a long serial still finds its own row.
    find.Bind(1, Clip(e.camera.serial));
    int rc = find.Step();
    if (rc != SQLITE_ROW && rc != SQLITE_DONE)
        return rc;
    const bool known = rc == SQLITE_ROW;
    const int64_t lastSeen = known ? find.Int(1) : 0;
    const std::string lastIccid = known ? find.Text(2) : std::string();
    const std::string iccid = Clip(e.camera.iccid);
    // An empty ICCID on either side is no change, so a camera that reported no SIM does not count
    // as swapped.
    const bool simChanged = !iccid.empty() && !lastIccid.empty() && iccid != lastIccid;

    // Example: a camera last seen at 23:50 and seen again at 00:10 the next local day gets a new
    // Seen line; seen again at 00:20, it gets none.
    if (!known || simChanged || LocalDayNumber(lastSeen) != LocalDayNumber(time)) {
        if ((rc = Insert(insert, e, Kind::Seen, time)) != SQLITE_OK)
            return rc;
    }
    if (simChanged) {
        // The change copies the camera and keeps e's time, so it sorts beside its Seen line, with
        // id breaking the tie.
        Event change = e;
        change.ok = true;
        change.message = "SIM 卡已更换";
        change.previousIccid = lastIccid;
        if ((rc = Insert(insert, change, Kind::IccidChange, time)) != SQLITE_OK)
            return rc;
    }
    // ?2 fills both first_seen and last_seen on insert. On conflict, min and max keep the widest
    // range even when times arrive out of order, and an empty ICCID keeps the known one.
    Statement upsert(db.get(),
                     "INSERT INTO cameras (serial, first_seen, last_seen, last_iccid, cloud_id, address) "
                     "VALUES (?1, ?2, ?2, ?3, ?4, ?5) ON CONFLICT(serial) DO UPDATE SET "
                     "first_seen = min(first_seen, excluded.first_seen), "
                     "last_seen = max(last_seen, excluded.last_seen), "
                     "last_iccid = CASE WHEN excluded.last_iccid <> '' THEN excluded.last_iccid ELSE last_iccid END, "
                     "cloud_id = excluded.cloud_id, address = excluded.address");
    upsert.Bind(1, Clip(e.camera.serial));
    upsert.Bind(2, time);
    upsert.Bind(3, iccid);
    upsert.Bind(4, Clip(e.camera.cloudId));
    upsert.Bind(5, Clip(e.camera.address));
    rc = upsert.Step();
    return rc == SQLITE_DONE ? SQLITE_OK : rc;
}

Outcome Journal::Record(const Event& event)
{
    return Record(std::vector<Event>{event});
}

Outcome Journal::Record(const std::vector<Event>& events)
{
    // Every event is checked before anything is written, so one refused event refuses the whole
    // batch and nothing is recorded.
    for (const Event& e : events)
        if (Outcome checked = CheckEvent(e); !checked.ok)
            return checked;
    // An empty batch starts no transaction.
    if (events.empty())
        return Outcome::Ok();
    sqlite3* db = impl->db.get();
    // IMMEDIATE takes the write lock at once, so the camera lookup and the writes that follow
    // cannot interleave with another program's write.
    if (int rc = sql::Exec(db, "BEGIN IMMEDIATE"); rc != SQLITE_OK)
        return impl->Failure("写入日志失败", rc);
    Statement insert(db, kInsertEvent);
    int rc = insert.Prepared() ? SQLITE_OK : insert.PrepareResult();
    // Stops at the first failure; the ROLLBACK below undoes the events written before it.
    for (size_t i = 0; rc == SQLITE_OK && i < events.size(); ++i)
        rc = impl->RecordOne(insert, events[i]);
    if (rc == SQLITE_OK)
        rc = sql::Exec(db, "COMMIT");
    if (rc != SQLITE_OK) {
        // Built before ROLLBACK, so the text it reads is the failing statement's error, not the
        // rollback's.
        const Outcome failed = impl->Failure("写入日志失败", rc);
        sql::Exec(db, "ROLLBACK");
        return failed;
    }
    return Outcome::Ok();
}

namespace {

// The WHERE clause of a filter, from the journal's own fragments; the values are bound by
// BindFilter in the same order.
Outcome FilterClause(const Filter& filter, std::string& clause, std::vector<std::string>& texts,
                     std::vector<int64_t>& times, std::optional<int64_t>& okValue)
{
    // "WHERE 1" lets every condition start with AND.
    clause = " WHERE 1";
    int n = 1;
    auto text = [&](const char* column, const std::string& value) {
        // Placeholders are numbered in the order they are added: text values, then ok, then times.
        // BindFilter binds in that same group order, so the two must change together.
        clause += std::string(" AND ") + column + " = ?" + std::to_string(n++);
        texts.push_back(value);
    };
    if (!filter.serial.empty())
        text("serial", filter.serial);
    if (!filter.iccid.empty())
        text("iccid", filter.iccid);
    if (filter.kind)
        text("kind", KindName(*filter.kind));
    if (filter.ok) {
        clause += " AND ok = ?" + std::to_string(n++);
        okValue = *filter.ok ? 1 : 0;
    }
    if (!filter.since.empty()) {
        const auto start = LocalDayStart(filter.since);
        if (!start)
            return Outcome::Fail("日期 " + filter.since + " 不对，应写成 YYYY-MM-DD");
        clause += " AND time >= ?" + std::to_string(n++);
        times.push_back(*start);
    }
    if (!filter.until.empty()) {
        const auto end = LocalDayEnd(filter.until);
        if (!end)
            return Outcome::Fail("日期 " + filter.until + " 不对，应写成 YYYY-MM-DD");
        clause += " AND time < ?" + std::to_string(n++);
        times.push_back(*end);
    }
    return Outcome::Ok();
}

void BindFilter(Statement& s, const std::vector<std::string>& texts, const std::optional<int64_t>& okValue,
                const std::vector<int64_t>& times)
{
    int n = 1;
    for (const std::string& t : texts)
        s.Bind(n++, t);
    if (okValue)
        s.Bind(n++, *okValue);
    for (int64_t t : times)
        s.Bind(n++, t);
}

Event ReadEvent(const Statement& s)
{
    Event e;
    int c = 0;
    e.id = s.Int(c++);
    e.time = s.Int(c++);
    e.instance = s.Text(c++);
    // A kind name that is not in the table reads as Report instead of failing the query.
    e.kind = KindFromName(s.Text(c++)).value_or(Kind::Report);
    e.camera.serial = s.Text(c++);
    e.camera.cloudId = s.Text(c++);
    e.camera.address = s.Text(c++);
    e.camera.iccid = s.Text(c++);
    e.ok = s.Int(c++) != 0;
    e.message = s.Text(c++);
    e.account = s.Text(c++);
    e.partnerCode = s.Text(c++);
    e.partnerMessage = s.Text(c++);
    e.file = s.Text(c++);
    e.sha256 = s.Text(c++);
    e.size = s.Int(c++);
    e.versionBefore = s.Text(c++);
    e.versionAfter = s.Text(c++);
    e.printer = s.Text(c++);
    e.workbook = s.Text(c++);
    e.count = s.Int(c++);
    e.previousIccid = s.Text(c++);
    return e;
}

}  // namespace

Outcome Journal::Query(const Filter& filter, std::vector<Event>& events) const
{
    events.clear();
    std::string clause;
    std::vector<std::string> texts;
    std::vector<int64_t> times;
    std::optional<int64_t> okValue;
    if (Outcome o = FilterClause(filter, clause, texts, times, okValue); !o.ok)
        return o;
    std::string query = std::string("SELECT ") + kEventColumns + " FROM events" + clause +
                        " ORDER BY time DESC, id DESC";
    if (filter.limit > 0)
        query += " LIMIT ?" + std::to_string(texts.size() + (okValue ? 1 : 0) + times.size() + 1);
    Statement s(impl->db.get(), query);
    if (!s.Prepared())
        return impl->Failure("读取日志失败", s.PrepareResult());
    BindFilter(s, texts, okValue, times);
    if (filter.limit > 0)
        s.Bind(static_cast<int>(texts.size() + (okValue ? 1 : 0) + times.size() + 1), filter.limit);
    int rc;
    while ((rc = s.Step()) == SQLITE_ROW)
        events.push_back(ReadEvent(s));
    if (rc != SQLITE_DONE) {
        // A read that fails part way returns no events at all, not a partial list.
        events.clear();
        return impl->Failure("读取日志失败", rc);
    }
    return Outcome::Ok();
}

Outcome Journal::Count(const Filter& filter, int64_t& count) const
{
    count = 0;
    std::string clause;
    std::vector<std::string> texts;
    std::vector<int64_t> times;
    std::optional<int64_t> okValue;
    if (Outcome o = FilterClause(filter, clause, texts, times, okValue); !o.ok)
        return o;
    Statement s(impl->db.get(), "SELECT count(*) FROM events" + clause);
    if (!s.Prepared())
        return impl->Failure("读取日志失败", s.PrepareResult());
    BindFilter(s, texts, okValue, times);
    const int rc = s.Step();
    if (rc != SQLITE_ROW)
        return impl->Failure("读取日志失败", rc);
    count = s.Int(0);
    // Capped at the limit, so the count matches what Query returns for the same filter.
    if (filter.limit > 0 && count > filter.limit)
        count = filter.limit;
    return Outcome::Ok();
}

Outcome Journal::History(const std::string& serial, CameraHistory& history) const
{
    history = CameraHistory();
    // An empty serial gives an empty history rather than the events of every camera recorded
    // without a serial.
    if (serial.empty())
        return Outcome::Ok();
    sqlite3* db = impl->db.get();

    Statement camera(db, "SELECT last_iccid FROM cameras WHERE serial = ?1");
    camera.Bind(1, serial);
    int rc = camera.Step();
    if (rc == SQLITE_ROW)
        history.lastIccid = camera.Text(0);
    else if (rc != SQLITE_DONE)
        return impl->Failure("读取日志失败", rc);
    // When the cameras table has no ICCID, falls back to the newest event that carried one.
    if (history.lastIccid.empty()) {
        Statement any(db, "SELECT iccid FROM events WHERE serial = ?1 AND iccid <> '' ORDER BY time DESC, id DESC "
                          "LIMIT 1");
        any.Bind(1, serial);
        rc = any.Step();
        if (rc == SQLITE_ROW)
            history.lastIccid = any.Text(0);
        else if (rc != SQLITE_DONE)
            return impl->Failure("读取日志失败", rc);
    }

    // The newest event of each kind that a row's tooltip tells, newest first.
    std::vector<Event> last;
    // Through the serial number's index: a camera has few events, a kind has very many.
    Statement newest(db, std::string("SELECT ") + kEventColumns +
                             " FROM events INDEXED BY events_by_serial WHERE serial = ?1 AND kind = ?2"
                             " ORDER BY time DESC, id DESC LIMIT 1");
    // Seen and Export are left out; these four kinds are the ones a tooltip tells.
    for (Kind kind : {Kind::Report, Kind::Upgrade, Kind::Print, Kind::IccidChange}) {
        // One statement serves all four kinds; Reset clears the previous step before each new
        // bind.
        newest.Reset();
        newest.Bind(1, serial);
        newest.Bind(2, std::string(KindName(kind)));
        rc = newest.Step();
        if (rc == SQLITE_ROW)
            last.push_back(ReadEvent(newest));
        else if (rc != SQLITE_DONE)
            return impl->Failure("读取日志失败", rc);
    }
    // Each query returned the newest event of its own kind; merged here newest first, with id
    // breaking ties as in Query.
    std::stable_sort(last.begin(), last.end(), [](const Event& a, const Event& b) {
        return a.time != b.time ? a.time > b.time : a.id > b.id;
    });
    for (const Event& e : last)
        history.lastOutcomes.push_back(HistoryLine(e));
    return Outcome::Ok();
}

std::string HistoryLine(const Event& e)
{
    const std::string date = LocalDate(e.time);
    switch (e.kind) {
    case Kind::Report:
        return date + " " + e.message + (e.account.empty() ? "" : " 到账户 " + e.account);
    case Kind::Upgrade:
        // A successful upgrade names the new version, or the file when no version was recorded.
        if (e.ok)
            return "固件 " + (e.versionAfter.empty() ? e.file : e.versionAfter) + " " + date;
        return date + " 固件 " + e.file + " " + e.message;
    case Kind::Print:
        return date + (e.ok ? " 已打印标签" : " 打印标签失败 " + e.message) +
               (e.printer.empty() ? "" : " 打印机 " + e.printer);
    case Kind::Export:
        return date + " 导出 " + std::to_string(e.count) + " 个 ICCID 到 " + e.workbook;
    case Kind::Seen:
        return date + " 发现摄像机";
    case Kind::IccidChange:
        return date + " SIM 卡由 " + e.previousIccid + " 换为 " + e.camera.iccid;
    }
    // Reached only for a Kind value outside the enumerators.
    return date;
}

}  // namespace journal
