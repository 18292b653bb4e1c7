#pragma once
// The window's way to the journal: events are recorded on the journal's own thread, queries
// run there too, files are hashed and workbooks written on a thread of this object's, and
// every result comes back to the UI thread as a queued call. The UI thread never waits on
// the disk. Callbacks that arrive after this object is gone are dropped with it.

#include "journal/Journal.h"

#include <QObject>
#include <QThreadPool>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class WindowJournal {
public:
    // Opens <folder>/journal.db for the program `program`; fails with why when no journal can
    // be opened. `notice` says when a damaged file was kept aside.
    static kestrel::Result<std::unique_ptr<WindowJournal>> Open(const std::string& folder, const std::string& program,
                                                                std::string* notice = nullptr);
    // Finishes what was queued; results still on their way to the UI thread are dropped.
    ~WindowJournal();
    WindowJournal(const WindowJournal&) = delete;
    WindowJournal& operator=(const WindowJournal&) = delete;

    // Records the event; `done` runs on the UI thread once it is committed (or refused).
    void Record(journal::Event event, std::function<void(const journal::Outcome&)> done = {});

    // Runs `read` against the journal on its thread, after everything recorded before, and
    // hands its result to `then` on the UI thread.
    template <class Result>
    void Read(std::function<Result(const journal::Journal&)> read, std::function<void(Result)> then)
    {
        ReadErased([read = std::move(read), then = std::move(then)](const journal::Journal& journal) mutable {
            auto result = std::make_shared<Result>(read(journal));
            return std::function<void()>([then = std::move(then), result] { then(std::move(*result)); });
        });
    }

    // Runs `work` on a thread of its own and `then` with its result on the UI thread.
    template <class Result>
    void Work(std::function<Result()> work, std::function<void(Result)> then)
    {
        WorkErased([work = std::move(work), then = std::move(then)]() mutable {
            auto result = std::make_shared<Result>(work());
            return std::function<void()>([then = std::move(then), result] { then(std::move(*result)); });
        });
    }

    // Runs `then` on the UI thread once everything recorded before has been committed.
    void AfterRecorded(std::function<void()> then);

    const std::string& Path() const { return path_; }
    // Set when this object is going: long work on its thread may end early.
    const std::atomic<bool>& Stopping() const { return stopping_; }

private:
    explicit WindowJournal(std::unique_ptr<journal::Journal> journal);
    void ReadErased(std::function<std::function<void()>(const journal::Journal&)> read);
    void WorkErased(std::function<std::function<void()>()> work);
    void ToUiThread(std::function<void()> call);

    std::string path_;
    std::atomic<bool> stopping_{false};
    // Declared first, destroyed last: the writer and the pool post to it until they are gone.
    QObject context_;
    QThreadPool pool_;
    std::unique_ptr<journal::JournalWriter> writer_;
};

// The SHA-256 (lower-case hex) and size of a regular file of at most kMaxDigestBytes, read
// in pieces; `error` is set instead when it cannot be read, or `stop` was set meanwhile. Used
// off the UI thread.
inline constexpr int64_t kMaxDigestBytes = int64_t(4) << 30;
struct FileDigest {
    std::string sha256;
    int64_t size = 0;
    std::string error;
};
FileDigest DigestFile(const std::string& path, const std::atomic<bool>* stop = nullptr);
