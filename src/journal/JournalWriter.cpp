#include "journal/Journal.h"

#include "EventRules.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

namespace journal {

namespace {

// The most events committed in one transaction.
constexpr size_t kMaxBatch = 1000;

struct Item {
    Event event;
    JournalWriter::Done done;
    std::function<void(const Journal&)> read;  // set for a read, else this is an event
};

void Call(const JournalWriter::Done& done, const Outcome& outcome)
{
    if (!done)
        return;
    try {
        done(outcome);
    } catch (...) {
        // A caller's callback must not end the writer's thread.
    }
}

}  // namespace

struct JournalWriter::Impl {
    std::unique_ptr<Journal> journal;
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<Item> queue;
    bool stopping = false;
    std::thread thread;

    void Run();
    void Work(std::deque<Item>& items);
};

void JournalWriter::Impl::Run()
{
    for (;;) {
        std::deque<Item> items;
        {
            std::unique_lock<std::mutex> lock(mutex);
            wake.wait(lock, [&] { return stopping || !queue.empty(); });
            if (queue.empty())
                return;  // stopping, and everything queued is done
            items.swap(queue);
        }
        Work(items);
    }
}

void JournalWriter::Impl::Work(std::deque<Item>& items)
{
    size_t i = 0;
    while (i < items.size()) {
        if (items[i].read) {
            if (journal) {
                try {
                    items[i].read(*journal);
                } catch (...) {
                }
            }
            ++i;
            continue;
        }
        // A refused event is answered at once, in its turn; the others up to the next read
        // are committed together and answered after that one commit.
        if (const Outcome checked = CheckEvent(items[i].event); !checked.ok || !journal) {
            Call(items[i].done, journal ? checked : Outcome::Fail("日志未能打开，未记入日志"));
            ++i;
            continue;
        }
        size_t end = i;
        std::vector<Event> events;
        while (end < items.size() && !items[end].read && events.size() < kMaxBatch && CheckEvent(items[end].event).ok)
            events.push_back(std::move(items[end++].event));
        // A database failure (a full disk, a lock held past the wait) concerns them all alike.
        const Outcome all = journal->Record(events);
        for (size_t k = i; k < end; ++k)
            Call(items[k].done, all);
        i = end;
    }
}

JournalWriter::JournalWriter(std::unique_ptr<Journal> journal) : impl(std::make_unique<Impl>())
{
    impl->journal = std::move(journal);
    impl->thread = std::thread([this] { impl->Run(); });
}

JournalWriter::~JournalWriter()
{
    {
        std::lock_guard<std::mutex> lock(impl->mutex);
        impl->stopping = true;
    }
    impl->wake.notify_one();
    impl->thread.join();
}

void JournalWriter::Post(Event event, Done done)
{
    {
        std::lock_guard<std::mutex> lock(impl->mutex);
        impl->queue.push_back(Item{std::move(event), std::move(done), {}});
    }
    impl->wake.notify_one();
}

void JournalWriter::Read(std::function<void(const Journal&)> read)
{
    if (!read)
        return;
    {
        std::lock_guard<std::mutex> lock(impl->mutex);
        impl->queue.push_back(Item{Event{}, {}, std::move(read)});
    }
    impl->wake.notify_one();
}

}  // namespace journal
