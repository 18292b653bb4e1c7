// The journal's writer thread: events in order, `done` only once the event is on disk (another
// connection sees it), reads in turn with the writes, and nothing queued lost at the end.
#include "JournalTestSupport.h"
#include "journal/Journal.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

using namespace journal;

namespace {

Event Numbered(int n)
{
    Event e;
    e.kind = Kind::Report;
    e.time = 1800000000 + n;
    e.camera = {"SN" + std::to_string(n % 7), "QX@p2p", "127.0.0.1", "8986" + std::to_string(n)};
    e.ok = true;
    e.message = "提交成功";
    e.account = "dealer7";
    e.count = n;  // the order of posting
    return e;
}

std::unique_ptr<Journal> OpenIn(const TempFolder& folder)
{
    auto j = Journal::Open(folder.Path(), "kestrel");
    EXPECT_TRUE(j) << j.reason();
    return j ? std::move(j).value() : nullptr;
}

TEST(JournalWriter, DoneComesAfterTheCommitInPostingOrder)
{
    TempFolder folder;
    auto writerJournal = OpenIn(folder);
    auto observer = OpenIn(folder);  // a second connection, as another program would have
    ASSERT_TRUE(writerJournal && observer);

    constexpr int kEvents = 300;
    std::mutex mutex;
    std::condition_variable allDone;
    std::vector<int> order;
    std::vector<std::string> faults;
    {
        JournalWriter writer(std::move(writerJournal));
        // Two posting threads, as the UI thread and a worker might; each posts in its own order.
        auto post = [&](int first) {
            for (int n = first; n < kEvents; n += 2) {
                writer.Post(Numbered(n), [&, n](const Outcome& o) {
                    // Runs on the writer's thread: the event must already be visible elsewhere.
                    Filter f;
                    f.iccid = "8986" + std::to_string(n);
                    int64_t seen = 0;
                    const bool visible = observer->Count(f, seen).ok && seen == 1;
                    std::lock_guard<std::mutex> lock(mutex);
                    if (!o.ok)
                        faults.push_back(o.reason);
                    if (!visible)
                        faults.push_back("event " + std::to_string(n) + " not committed before done");
                    order.push_back(n);
                    allDone.notify_all();
                });
            }
        };
        std::thread a(post, 0), b(post, 1);
        a.join();
        b.join();
        std::unique_lock<std::mutex> lock(mutex);
        ASSERT_TRUE(allDone.wait_for(lock, std::chrono::seconds(60), [&] { return order.size() == kEvents; }));
    }
    EXPECT_TRUE(faults.empty()) << faults.front();
    // Each thread's events are done in the order that thread posted them.
    int lastEven = -1, lastOdd = -1;
    for (int n : order) {
        int& last = n % 2 ? lastOdd : lastEven;
        EXPECT_LT(last, n);
        last = n;
    }
    // And recorded in the order they were done.
    std::vector<Event> events;
    ASSERT_TRUE(observer->Query({}, events).ok);
    ASSERT_EQ(events.size(), static_cast<size_t>(kEvents));
    std::vector<Event> byId(events.rbegin(), events.rend());
    std::sort(byId.begin(), byId.end(), [](const Event& a, const Event& b) { return a.id < b.id; });
    for (size_t i = 0; i < byId.size(); ++i)
        EXPECT_EQ(byId[i].count, order[i]);
}

TEST(JournalWriter, ReadsComeInTurnAndTheEndFinishesTheQueue)
{
    TempFolder folder;
    std::atomic<int64_t> countAtRead{-1};
    std::atomic<int> refused{0};
    {
        JournalWriter writer(OpenIn(folder));
        for (int n = 0; n < 50; ++n)
            writer.Post(Numbered(n));
        writer.Read([&](const Journal& j) {
            int64_t count = 0;
            if (j.Count({}, count).ok)
                countAtRead = count;
        });
        // A refused event gets its own outcome and takes nothing queued with it.
        Event anonymous;
        anonymous.kind = Kind::Seen;
        writer.Post(anonymous, [&](const Outcome& o) { refused += o.ok ? 0 : 1; });
        for (int n = 50; n < 2000; ++n)
            writer.Post(Numbered(n));
        // Destroyed at once: everything queued is still written.
    }
    EXPECT_EQ(countAtRead.load(), 50);
    EXPECT_EQ(refused.load(), 1);
    auto j = OpenIn(folder);
    ASSERT_TRUE(j);
    int64_t count = 0;
    ASSERT_TRUE(j->Count({}, count).ok);
    EXPECT_EQ(count, 2000);
}

TEST(JournalWriter, WithoutAJournalEveryEventIsRefused)
{
    std::atomic<int> refused{0};
    {
        JournalWriter writer(nullptr);
        for (int n = 0; n < 3; ++n)
            writer.Post(Numbered(n), [&](const Outcome& o) { refused += o.ok || o.reason.empty() ? 0 : 1; });
    }
    EXPECT_EQ(refused.load(), 3);
}

}  // namespace
