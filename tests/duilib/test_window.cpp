// Skinned windows: creation from a skin, notifications, timers, posted messages, keys, life.
#include "SkinFixture.h"

#include <QTest>
#include <QWidget>

#include <atomic>
#include <thread>

namespace {

// A 320x200 window with an enabled button, a disabled button and an edit. Clicks on the disabled
// button should produce no notification.
const char* kSkin = R"(<?xml version="1.0" encoding="UTF-8"?>
<Window size="320,200" bkcolor="#FF25272B">
  <VerticalLayout>
    <Button name="ok" text="OK" height="30"/>
    <Button name="off" text="Off" height="30" enabled="false"/>
    <Edit name="edit"/>
  </VerticalLayout>
</Window>)";

// One custom message as HandleCustomMessage received it.
struct Posted {
    UINT msg;
    WPARAM wParam;
    LPARAM lParam;
};

// Records the calls to each overridden hook, so tests can check counts and order. The
// std::function members let a test act inside a tick or a message.
class TestWnd : public WindowImplBase {
public:
    std::string skin = "Test.xml";
    int inits = 0;
    bool foundAtInit = false;
    std::vector<std::string> notes;
    std::vector<UINT_PTR> ticks;
    std::function<void(UINT_PTR)> onTick;
    std::vector<Posted> received;
    std::function<void(const Posted&)> onMessage;
    int closes = 0;
    bool keepOnClose = false;
    int* finals = nullptr;

    std::string GetWindowClassName() const override { return "TestWnd"; }
    std::string GetSkinFolder() override { return ""; }
    std::string GetSkinFile() override { return skin; }
    void InitWindow() override
    {
        ++inits;
        // Shows whether the skin's controls already exist when InitWindow runs.
        foundAtInit = m_pm.FindControl("ok") != nullptr;
    }
    // Notes read "type:name", with an empty name when there is no sender.
    void Notify(TNotifyUI& msg) override { notes.push_back(msg.sType + ":" + (msg.pSender ? msg.pSender->GetName() : "")); }
    void OnTimer(UINT_PTR id, bool& handled) override
    {
        ticks.push_back(id);
        if (onTick)
            onTick(id);
    }
    LRESULT HandleCustomMessage(UINT msg, WPARAM wParam, LPARAM lParam, bool& handled) override
    {
        received.push_back({msg, wParam, lParam});
        handled = true;
        if (onMessage)
            onMessage(received.back());
        return 0;
    }
    LRESULT OnClose(UINT, WPARAM, LPARAM, bool& handled) override
    {
        ++closes;
        // Setting handled keeps the window open, while leaving it false lets the close go ahead.
        handled = keepOnClose;
        return 0;
    }
    void OnFinalMessage() override
    {
        // Left null by tests that do not count final messages.
        if (finals)
            ++*finals;
    }
};

std::atomic<int> discarded{0};
// Discard callback for messages that carry a heap int in lParam. It frees the int and counts the
// call, so tests can check it ran once per undelivered message.
void DiscardInt(LPARAM p)
{
    delete reinterpret_cast<int*>(p);
    ++discarded;
}

}  // namespace

TEST(Window, CreateLoadsTheSkinBeforeInitWindow)
{
    SkinFolder folder;
    folder.Write("Test.xml", kSkin);
    TestWnd wnd;
    // Create returns the host widget; the skin is loaded and InitWindow has run by the time it
    // returns.
    QWidget* host = wnd.Create(nullptr, "title");
    ASSERT_TRUE(host);
    EXPECT_EQ(wnd.Create(nullptr), nullptr);   // once only
    EXPECT_EQ(wnd.inits, 1);
    EXPECT_TRUE(wnd.foundAtInit);
    EXPECT_TRUE(wnd.GetSkinError().empty());
    // The host takes its size from the skin's Window size attribute.
    EXPECT_EQ(host->size(), QSize(320, 200));
    EXPECT_EQ(host->windowTitle(), QStringLiteral("title"));

    wnd.ShowWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(host));
    auto* ok = wnd.GetPaintManager().FindControl("ok");
    auto* off = wnd.GetPaintManager().FindControl("off");
    QTest::mouseClick(ok->GetWidget(), Qt::LeftButton);
    // The click on the disabled button leaves no note, so only "click:ok" is recorded.
    QTest::mouseClick(off->GetWidget(), Qt::LeftButton);
    EXPECT_EQ(wnd.notes, (std::vector<std::string>{"click:ok"}));
}

TEST(Window, MissingSkinGivesAnEmptyWindow)
{
    SkinFolder folder;
    TestWnd wnd;
    wnd.skin = "Absent.xml";
    // Create still succeeds and InitWindow still runs. The error names the missing file and the
    // root stays null.
    ASSERT_TRUE(wnd.Create(nullptr));
    EXPECT_EQ(wnd.inits, 1);
    EXPECT_FALSE(wnd.foundAtInit);
    EXPECT_NE(wnd.GetSkinError().find("Absent.xml"), std::string::npos);
    EXPECT_EQ(wnd.GetPaintManager().FindControl("ok"), nullptr);
    EXPECT_EQ(wnd.GetPaintManager().GetRoot(), nullptr);
}

TEST(Window, TimersFireByIdAndCanBeKilledFromTheirOwnTick)
{
    SkinFolder folder;
    folder.Write("Test.xml", kSkin);
    TestWnd wnd;
    wnd.Create(nullptr);
    // Kills timer 9998 from inside its own first tick.
    wnd.onTick = [&](UINT_PTR id) {
        if (id == 9998)
            wnd.KillTimer(9998);
    };
    // Killing an id that was never set returns false.
    EXPECT_FALSE(wnd.KillTimer(1234));
    wnd.SetTimer(9999, 5);
    wnd.SetTimer(9998, 5);
    EXPECT_TRUE(wnd.IsTimerActive(9998));
    // Three ticks of 9999 prove the loop ran well past 9998's first tick, which must stay its only
    // one.
    ASSERT_TRUE(QTest::qWaitFor([&] { return std::count(wnd.ticks.begin(), wnd.ticks.end(), 9999u) >= 3; }, 5000));
    EXPECT_EQ(std::count(wnd.ticks.begin(), wnd.ticks.end(), 9998u), 1);
    EXPECT_FALSE(wnd.IsTimerActive(9998));
    // After a successful kill, 30 ms pass with no further ticks.
    EXPECT_TRUE(wnd.KillTimer(9999));
    const size_t n = wnd.ticks.size();
    QTest::qWait(30);
    EXPECT_EQ(wnd.ticks.size(), n);
    // A timer set again runs again.
    wnd.SetTimer(9998, 5);
    ASSERT_TRUE(QTest::qWaitFor([&] { return std::count(wnd.ticks.begin(), wnd.ticks.end(), 9998u) == 2; }, 5000));
}

TEST(Window, MessagesFromManyThreadsArriveInPostingOrder)
{
    SkinFolder folder;
    folder.Write("Test.xml", kSkin);
    TestWnd wnd;
    wnd.Create(nullptr);
    // Four threads post 2000 messages each. wParam identifies the thread, and lParam counts that
    // thread's messages from 0.
    constexpr int kThreads = 4, kEach = 2000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&wnd, t] {
            for (int i = 0; i < kEach; ++i)
                wnd.PostMessage(1231, t, i);
        });
    for (auto& th : threads)
        th.join();
    ASSERT_TRUE(QTest::qWaitFor([&] { return wnd.received.size() == kThreads * kEach; }, 10000));
    // next[t] is the lParam expected next from thread t. Order must hold within each thread, while
    // the interleaving across threads is free.
    std::vector<LPARAM> next(kThreads, 0);
    for (const Posted& p : wnd.received) {
        EXPECT_EQ(p.msg, 1231u);
        // Checked before wParam is used to index next.
        ASSERT_LT(p.wParam, static_cast<WPARAM>(kThreads));
        EXPECT_EQ(p.lParam, next[p.wParam]++);
    }
}

// A flood of slow messages does not hold the event loop: a timer, painting and a message
// posted meanwhile get their turns while the flood is worked off, and the flood keeps its order.
TEST(Window, MessageFloodLeavesTheLoopItsTurns)
{
    SkinFolder folder;
    folder.Write("Test.xml", kSkin);
    TestWnd wnd;
    QWidget* host = wnd.Create(nullptr);
    wnd.ShowWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(host));

    // Each message holds the thread a millisecond, many times longer than a turn's budget
    // divided by the flood: the flood cannot fit in one turn on any machine.
    const int kFlood = 4 * static_cast<int>(WindowImplBase::kMessageTurnBudget.count()) + 20;
    int paints = 0;
    // Counts paint events on the host and returns false, so painting still happens.
    struct PaintCounter : QObject {
        int& n;
        explicit PaintCounter(int& n) : n(n) {}
        bool eventFilter(QObject*, QEvent* e) override
        {
            if (e->type() == QEvent::Paint)
                ++n;
            return false;
        }
    } counter(paints);
    host->installEventFilter(&counter);

    std::vector<size_t> deliveredAtTick;   // messages delivered when the timer fired
    std::vector<size_t> deliveredAtPaint;
    size_t lateAt = 0;                     // messages delivered before the late one
    wnd.onTick = [&](UINT_PTR) { deliveredAtTick.push_back(wnd.received.size()); };
    wnd.onMessage = [&](const Posted& p) {
        // Message 2 is the late one, and lateAt records how many messages came before it.
        if (p.msg == 2) {
            lateAt = wnd.received.size() - 1;
            return;
        }
        if (p.lParam == 0) {
            // The first of the flood: a timer is due at once, a repaint is asked for, and
            // another thread posts a message behind the flood.
            wnd.SetTimer(1, 0);
            host->update();
            // join makes sure the late message is posted while the first flood message is still
            // being handled, so it lands behind the whole flood.
            std::thread([&wnd] { wnd.PostMessage(2); }).join();
        }
        // Records the delivered count at the first message handled after any paint.
        if (paints > 0 && deliveredAtPaint.empty())
            deliveredAtPaint.push_back(wnd.received.size());
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    // Drops paints counted before the flood starts.
    paints = 0;
    for (int i = 0; i < kFlood; ++i)
        wnd.PostMessage(1, 0, i);
    // kFlood plus 1 counts the late message too.
    ASSERT_TRUE(QTest::qWaitFor([&] { return wnd.received.size() == size_t(kFlood) + 1; }, 20000));
    wnd.KillTimer(1);

    ASSERT_FALSE(deliveredAtTick.empty());
    // A tick or a paint before the flood's end shows that the loop got a turn mid-flood.
    EXPECT_LT(deliveredAtTick.front(), size_t(kFlood));
    ASSERT_FALSE(deliveredAtPaint.empty());
    EXPECT_LT(deliveredAtPaint.front(), size_t(kFlood));
    // The flood in posting order, the late message after all of it.
    EXPECT_EQ(lateAt, size_t(kFlood));
    for (int i = 0; i < kFlood; ++i)
        EXPECT_EQ(wnd.received[i < int(lateAt) ? i : i + 1].lParam, i);
}

// A handler that runs its own event loop (a modal box does) still gets the messages behind
// its own, in order, delivered inside that loop.
TEST(Window, MessagesGoOnInsideANestedEventLoop)
{
    SkinFolder folder;
    folder.Write("Test.xml", kSkin);
    TestWnd wnd;
    wnd.Create(nullptr);
    bool nestedSawAll = false;
    wnd.onMessage = [&](const Posted& p) {
        // Only the first message opens the nested wait.
        if (p.lParam != 0)
            return;
        // qWaitFor runs an event loop inside this handler, so the other 49 messages must arrive
        // while it is still running.
        nestedSawAll = QTest::qWaitFor([&] { return wnd.received.size() == 50; }, 10000);
    };
    for (int i = 0; i < 50; ++i)
        wnd.PostMessage(1, 0, i);
    ASSERT_TRUE(QTest::qWaitFor([&] { return wnd.received.size() == 50; }, 10000));
    EXPECT_TRUE(nestedSawAll);
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(wnd.received[i].lParam, i);
}

TEST(Window, UndeliveredMessagesAreDiscardedOnce)
{
    SkinFolder folder;
    folder.Write("Test.xml", kSkin);
    discarded = 0;
    int finals = 0;
    TestWnd wnd;
    wnd.finals = &finals;
    QWidget* host = wnd.Create(nullptr);
    for (int i = 0; i < 100; ++i)
        EXPECT_TRUE(wnd.PostMessage(1230, 0, reinterpret_cast<LPARAM>(new int(i)), DiscardInt));
    delete host;   // before any message was delivered
    // Deleting the host calls OnFinalMessage once and discards all 100 pending messages.
    EXPECT_EQ(finals, 1);
    EXPECT_EQ(discarded, 100);
    EXPECT_EQ(wnd.GetHWND(), nullptr);

    // Posting to a window that is gone hands the memory straight back.
    EXPECT_FALSE(wnd.PostMessage(1230, 0, reinterpret_cast<LPARAM>(new int(7)), DiscardInt));
    EXPECT_EQ(discarded, 101);
    // Nothing is delivered later, and no message is discarded a second time.
    QCoreApplication::processEvents();
    EXPECT_TRUE(wnd.received.empty());
    EXPECT_EQ(discarded, 101);
}

TEST(Window, DeliveredMessagesAreNotDiscarded)
{
    SkinFolder folder;
    folder.Write("Test.xml", kSkin);
    discarded = 0;
    TestWnd wnd;
    wnd.Create(nullptr);
    int value = 5;
    wnd.PostMessage(1230, 0, reinterpret_cast<LPARAM>(&value), DiscardInt);
    QCoreApplication::processEvents();
    ASSERT_EQ(wnd.received.size(), 1u);
    // A delivered message must not have its discard callback called.
    EXPECT_EQ(discarded, 0);
}

TEST(Window, EscapeClosesByDefaultUnlessOnCloseKeepsTheWindow)
{
    SkinFolder folder;
    folder.Write("Test.xml", kSkin);
    int finals = 0;
    TestWnd wnd;
    wnd.finals = &finals;
    wnd.keepOnClose = true;
    QPointer<QWidget> host = wnd.Create(nullptr);
    wnd.ShowWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(host));
    QWidget* edit = wnd.GetPaintManager().FindControl("edit")->GetWidget();
    edit->setFocus();

    // Return in the edit does not close the window.
    QTest::keyClick(edit, Qt::Key_Return);
    QCoreApplication::processEvents();
    EXPECT_EQ(wnd.closes, 0);

    QTest::keyClick(edit, Qt::Key_Escape);
    QTest::qWait(10);
    EXPECT_EQ(wnd.closes, 1);
    // OnClose set handled, so the host survived the first Escape.
    EXPECT_TRUE(host);

    wnd.keepOnClose = false;
    QTest::keyClick(edit, Qt::Key_Escape);
    // The QPointer turns null once the host has been deleted.
    ASSERT_TRUE(QTest::qWaitFor([&] { return host.isNull(); }, 2000));
    EXPECT_EQ(wnd.closes, 2);
    // OnFinalMessage runs once, for the close that went ahead.
    EXPECT_EQ(finals, 1);
}

TEST(Window, ObjectGoingFirstTakesItsWindowWithoutCallingBack)
{
    SkinFolder folder;
    folder.Write("Test.xml", kSkin);
    int finals = 0;
    QPointer<QWidget> host;
    {
        TestWnd wnd;
        wnd.finals = &finals;
        host = wnd.Create(nullptr);
        // A pending timer is still set when the object goes out of scope.
        wnd.SetTimer(1, 1);
    }
    // Destroying the object deletes its host but does not call OnFinalMessage.
    EXPECT_TRUE(host.isNull());
    EXPECT_EQ(finals, 0);
    QTest::qWait(10);   // no tick may reach the dead object
}
