#pragma once

// The journal: what the dealer did with which camera, kept in an SQLite database in the
// instance folder (journal.db) so that it outlives a new search and the program. Qt-free.
// Secrets never go in: no passwords, tokens or client secrets are fields of an event.

#include "outcome/Outcome.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace journal {

// The outcome of a journal step: ok, or the reason why not (a text a dealer can read).
using Outcome = kestrel::Outcome;

enum class Kind { Report, Upgrade, Print, Export, Seen, IccidChange };
// "report", "upgrade", "print", "export", "seen", "iccid-change": the names that the
// database, kestrel-cli --kind and the history window use.
const char* KindName(Kind kind);
std::optional<Kind> KindFromName(const std::string& name);

// Local calendar days, as the filters and the tooltips name them. A day is "YYYY-MM-DD";
// LocalDayStart gives its first second, LocalDayEnd the first second of the day after it
// (nullopt for a text that is no such day, e.g. "2026-02-30").
std::optional<int64_t> LocalDayStart(const std::string& day);
std::optional<int64_t> LocalDayEnd(const std::string& day);
std::string LocalDate(int64_t time);      // "2026-12-14"
std::string LocalDateTime(int64_t time);  // "2026-12-14 16:05:09"

// A camera as it was when the event happened.
struct Camera {
    std::string serial;
    std::string cloudId;
    std::string address;
    std::string iccid;
};

struct Event {
    int64_t id = 0;            // given by the journal; 0 before it is recorded
    int64_t time = 0;          // seconds since the epoch (UTC); 0: the journal sets "now"
    std::string instance;      // which program wrote it; the journal fills it in
    Kind kind = Kind::Report;
    Camera camera;             // empty for an export (it concerns many cameras)
    bool ok = false;           // the outcome shown to the dealer
    std::string message;       // the text the row or box showed ("提交成功", a reason)

    // Report: the partner account and what the partner answered.
    std::string account;
    std::string partnerCode;
    std::string partnerMessage;
    // Upgrade: the image and the firmware versions before and after, where known.
    std::string file;
    std::string sha256;
    int64_t size = 0;
    std::string versionBefore;
    std::string versionAfter;
    // Print: the printer.
    std::string printer;
    // Export: the workbook and how many ICCIDs went into it.
    std::string workbook;
    int64_t count = 0;
    // IccidChange: the ICCID last recorded for this serial number (camera.iccid is the new one).
    std::string previousIccid;
};

// The filters of the history window and of `kestrel-cli history`. Empty fields match all.
// Dates are local calendar days "YYYY-MM-DD", both ends included.
struct Filter {
    std::string serial;              // exact serial number
    std::string iccid;               // exact ICCID
    std::optional<Kind> kind;
    std::optional<bool> ok;          // outcome
    std::string since;
    std::string until;
    int64_t limit = 0;               // 0: no limit; newest first either way
};

// What the device list shows about a camera from the journal.
struct CameraHistory {
    std::vector<std::string> lastOutcomes;  // e.g. "2026-12-14 提交成功 到账户 dealer7", "固件 V5.2.0 2026-12-10"
    std::string lastIccid;                  // last ICCID recorded for the serial number ("" when none)
};

// One line of a row's tooltip for an event: "2026-12-14 提交成功 到账户 dealer7" for a
// report, "固件 V5.2.0 2026-12-10" for a successful upgrade, and likewise for the others.
std::string HistoryLine(const Event& event);

// One open journal database. Every call is synchronous and runs on the caller's thread; the
// window uses JournalWriter below so that its UI thread never waits on the disk. Several
// programs may have the same file open: WAL mode, readers never block the writer.
class Journal {
public:
    // Opens (creating or migrating) <folder>/journal.db; the folder must exist. A damaged file,
    // or one written by a newer version, is moved aside (journal.db.damaged-<time> or
    // journal.db.newer-<time>, with its -wal beside it; never deleted) and a new one is
    // started; `notice` then says so in Chinese, for a box or stderr, whether or not the new
    // one opens. `program` names the writer in Event::instance (e.g. "kestrel",
    // "kestrel-cli"). Fails with why when no journal can be opened at all; never null.
    static kestrel::Result<std::unique_ptr<Journal>> Open(const std::string& folder, const std::string& program,
                                                          std::string* notice = nullptr);
    ~Journal();
    Journal(const Journal&) = delete;
    Journal& operator=(const Journal&) = delete;

    // Records one event; committed to disk when it returns ok. A Seen event (it needs a serial
    // number) updates the camera's first/last-seen record and, when its ICCID differs from the
    // one last recorded for the serial number, also records an IccidChange event. A Seen event
    // is kept as an event of its own only when the camera is new to the journal, its ICCID
    // changed, or it was last seen on an earlier local day: a search repeated through a day
    // adds one line per camera. An empty ICCID (the camera did not tell) is no change.
    Outcome Record(const Event& event);
    // Records the events in order in one transaction: all of them, or none when it fails.
    Outcome Record(const std::vector<Event>& events);

    // Events matching `filter`, newest first.
    Outcome Query(const Filter& filter, std::vector<Event>& events) const;
    // How many events match `filter` (at most filter.limit when that is set).
    Outcome Count(const Filter& filter, int64_t& count) const;
    // The newest report, upgrade, print and ICCID change of the serial number, as the lines
    // HistoryLine makes, newest first; and the ICCID last recorded for it.
    Outcome History(const std::string& serial, CameraHistory& history) const;

    const std::string& Path() const;

private:
    struct Impl;
    explicit Journal(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl;
};

// Records events on a thread of its own, in order. `done` runs on that thread once the
// event is committed (or refused); the window posts it on to the UI thread and only then
// shows the outcome in the row. Destruction finishes what was queued. Events queued while
// the thread was busy are committed together in one transaction (each still gets its own
// `done`, in order, after that commit); Post never waits for the disk.
class JournalWriter {
public:
    using Done = std::function<void(const Outcome&)>;
    explicit JournalWriter(std::unique_ptr<Journal> journal);
    ~JournalWriter();
    JournalWriter(const JournalWriter&) = delete;
    JournalWriter& operator=(const JournalWriter&) = delete;

    void Post(Event event, Done done = {});
    // Runs `read` on the writer's thread against the journal (queries for the window), after
    // everything posted before it is committed. Not run when the writer has no journal.
    void Read(std::function<void(const Journal&)> read);

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};

}  // namespace journal
