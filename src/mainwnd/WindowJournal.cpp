#include "mainwnd/WindowJournal.h"

#include <QCryptographicHash>
#include <QFile>
#include <QMetaObject>

#include <utility>

std::unique_ptr<WindowJournal> WindowJournal::Open(const std::string& folder, const std::string& program,
                                                   std::string* notice, std::string* error)
{
    std::unique_ptr<journal::Journal> opened = journal::Journal::Open(folder, program, notice, error);
    if (!opened)
        return nullptr;
    return std::unique_ptr<WindowJournal>(new WindowJournal(std::move(opened)));
}

WindowJournal::WindowJournal(std::unique_ptr<journal::Journal> journal) : path_(journal->Path())
{
    pool_.setMaxThreadCount(1);
    writer_ = std::make_unique<journal::JournalWriter>(std::move(journal));
}

WindowJournal::~WindowJournal()
{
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
    writer_->Read([this, shared](const journal::Journal&) { ToUiThread([shared] { (*shared)(); }); });
}

FileDigest DigestFile(const std::string& path)
{
    FileDigest digest;
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly)) {
        digest.error = file.errorString().toStdString();
        return digest;
    }
    QCryptographicHash hash(QCryptographicHash::Sha256);
    QByteArray chunk(1 << 20, Qt::Uninitialized);
    for (;;) {
        const qint64 n = file.read(chunk.data(), chunk.size());
        if (n < 0) {
            digest.error = file.errorString().toStdString();
            return digest;
        }
        if (n == 0)
            break;
        hash.addData(QByteArrayView(chunk.constData(), n));
        digest.size += n;
    }
    digest.sha256 = hash.result().toHex().toStdString();
    return digest;
}
