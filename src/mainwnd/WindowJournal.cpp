/*
 * Connects the window to the journal. Open wraps a journal::Journal in a JournalWriter. Record,
 * Read and AfterRecorded run on the writer's thread, Work runs on a one-thread pool, and each
 * result goes back through ToUiThread as a queued call on context_. The destructor sets stopping_,
 * ends the writer, then waits for the pool. context_ is destroyed after both, so calls still
 * queued on it are dropped rather than run.
 */
#include "mainwnd/WindowJournal.h"

#include <QCryptographicHash>
#include <QMetaObject>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

kestrel::Result<std::unique_ptr<WindowJournal>> WindowJournal::Open(const std::string& folder,
                                                                    const std::string& program, std::string* notice)
{
    kestrel::Result<std::unique_ptr<journal::Journal>> opened = journal::Journal::Open(folder, program, notice);
    if (!opened)
        return opened.outcome();
    return std::unique_ptr<WindowJournal>(new WindowJournal(std::move(opened).value()));
}

WindowJournal::WindowJournal(std::unique_ptr<journal::Journal> journal) : path_(journal->Path())
{
    // With one thread, Work jobs run one at a time.
    pool_.setMaxThreadCount(1);
    writer_ = std::make_unique<journal::JournalWriter>(std::move(journal));
}

WindowJournal::~WindowJournal()
{
    // Set first, so that work already running, such as a DigestFile given Stopping(), can end
    // early before the waits below.
    stopping_ = true;
    writer_.reset();
    pool_.waitForDone();
}

void WindowJournal::ToUiThread(std::function<void()> call)
{
    // context_ outlives the writer's thread and the pool's, the only threads that call this.
    QMetaObject::invokeMethod(&context_, std::move(call), Qt::QueuedConnection);
}

void WindowJournal::Record(journal::Event event, std::function<void(const journal::Outcome&)> done)
{
    // Without `done`, nothing is queued back once the event is committed.
    if (!done) {
        writer_->Post(std::move(event));
        return;
    }
    auto shared = std::make_shared<std::function<void(const journal::Outcome&)>>(std::move(done));
    writer_->Post(std::move(event), [this, shared](const journal::Outcome& outcome) {
        ToUiThread([shared, outcome] { (*shared)(outcome); });
    });
}

void WindowJournal::ReadErased(std::function<std::function<void()>(const journal::Journal&)> read)
{
    auto shared = std::make_shared<decltype(read)>(std::move(read));
    // `read` runs on the writer's thread and returns the UI-side call, which is then queued; its
    // result never leaves the closure.
    writer_->Read([this, shared](const journal::Journal& journal) { ToUiThread((*shared)(journal)); });
}

void WindowJournal::WorkErased(std::function<std::function<void()>()> work)
{
    auto shared = std::make_shared<decltype(work)>(std::move(work));
    pool_.start([this, shared] { ToUiThread((*shared)()); });
}

void WindowJournal::AfterRecorded(std::function<void()> then)
{
    auto shared = std::make_shared<std::function<void()>>(std::move(then));
    // A read that does nothing is queued behind every earlier post, so it acts as a barrier before
    // `then`.
    writer_->Read([this, shared](const journal::Journal&) { ToUiThread([shared] { (*shared)(); }); });
}

namespace {

// Closes a descriptor when it goes.
struct Descriptor {
    int fd;
    ~Descriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

}  // namespace

FileDigest DigestFile(const std::string& path, const std::atomic<bool>* stop)
{
    FileDigest digest;
    // Not blocking: a path typed by hand may name a pipe that no one writes to.
    Descriptor file{::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)};
    if (file.fd < 0) {
        digest.error = std::strerror(errno);
        return digest;
    }
    struct stat st;
    // fstat on the open descriptor checks the file actually opened. A directory, pipe or device is
    // refused here, before any read.
    if (::fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        digest.error = "不是普通文件";
        return digest;
    }
    // kMaxDigestBytes is 4 << 30, or 4294967296 bytes; a larger file is refused before hashing.
    if (st.st_size > kMaxDigestBytes) {
        digest.error = "文件太大";
        return digest;
    }
    QCryptographicHash hash(QCryptographicHash::Sha256);
    std::vector<char> chunk(1 << 20);
    for (;;) {
        // The stop flag is checked before each 1 MiB read (1 << 20 = 1048576 bytes), so a cancel
        // waits for at most one chunk.
        if (stop && stop->load()) {
            digest.error = "已取消";
            return digest;
        }
        const ssize_t n = ::read(file.fd, chunk.data(), chunk.size());
        // A read cut short by a signal is simply retried.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            digest.error = std::strerror(errno);
            return digest;
        }
        if (n == 0)
            break;
        digest.size += n;
        // Checked again while reading because the file may grow after fstat; the size is cleared
        // so that an error never carries a partial count.
        if (digest.size > kMaxDigestBytes) {
            digest.error = "文件太大";
            digest.size = 0;
            return digest;
        }
        hash.addData(QByteArrayView(chunk.data(), n));
    }
    digest.sha256 = hash.result().toHex().toStdString();
    return digest;
}
