// Skinned windows: creation from a skin, notifications, timers, posted messages, keys, life.
#include "SkinFixture.h"

#include <QTest>
#include <QWidget>

#include <atomic>
#include <thread>

namespace {

const char* kSkin = R"(<?xml version="1.0" encoding="UTF-8"?>
<Window size="320,200" bkcolor="#FF25272B">
  <VerticalLayout>
    <Button name="ok" text="OK" height="30"/>
    <Button name="off" text="Off" height="30" enabled="false"/>
    <Edit name="edit"/>
  </VerticalLayout>
</Window>)";

struct Posted {
    UINT msg;
    WPARAM wParam;
    LPARAM lParam;
};

class TestWnd : public WindowImplBase {
public:
    std::string skin = "Test.xml";
    int inits = 0;
    bool foundAtInit = false;
    std::vector<std::string> notes;
    std::vector<UINT_PTR> ticks;
    std::function<void(UINT_PTR)> onTick;
    std::vector<Posted> received;
    int closes = 0;
    bool keepOnClose = false;
    int* finals = nullptr;

    std::string GetWindowClassName() const override { return "TestWnd"; }
    std::string GetSkinFolder() override { return ""; }
    std::string GetSkinFile() override { return skin; }
    void InitWindow() override
    {
        ++inits;
        foundAtInit = m_pm.FindControl("ok") != nullptr;
    }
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
        return 0;
    }
    LRESULT OnClose(UINT, WPARAM, LPARAM, bool& handled) override
    {
        ++closes;
        handled = keepOnClose;
        return 0;
    }
    void OnFinalMessage() override
    {
        if (finals)
            ++*finals;
    }
};

std::atomic<int> discarded{0};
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
    QWidget* host = wnd.Create(nullptr, "title");
    ASSERT_TRUE(host);
    EXPECT_EQ(wnd.Create(nullptr), nullptr);   // once only
    EXPECT_EQ(wnd.inits, 1);
    EXPECT_TRUE(wnd.foundAtInit);
    EXPECT_TRUE(wnd.GetSkinError().empty());
    EXPECT_EQ(host->size(), QSize(320, 200));
    EXPECT_EQ(host->windowTitle(), QStringLiteral("title"));

    wnd.ShowWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(host));
    auto* ok = wnd.GetPaintManager().FindControl("ok");
    auto* off = wnd.GetPaintManager().FindControl("off");
    QTest::mouseClick(ok->GetWidget(), Qt::LeftButton);
    QTest::mouseClick(off->GetWidget(), Qt::LeftButton);
    EXPECT_EQ(wnd.notes, (std::vector<std::string>{"click:ok"}));
}

TEST(Window, MissingSkinGivesAnEmptyWindow)
{
    SkinFolder folder;
    TestWnd wnd;
    wnd.skin = "Absent.xml";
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
    wnd.onTick = [&](UINT_PTR id) {
        if (id == 9998)
            wnd.KillTimer(9998);
    };
    EXPECT_FALSE(wnd.KillTimer(1234));
    wnd.SetTimer(9999, 5);
    wnd.SetTimer(9998, 5);
    EXPECT_TRUE(wnd.IsTimerActive(9998));
    ASSERT_TRUE(QTest::qWaitFor([&] { return std::count(wnd.ticks.begin(), wnd.ticks.end(), 9999u) >= 3; }, 5000));
    EXPECT_EQ(std::count(wnd.ticks.begin(), wnd.ticks.end(), 9998u), 1);
    EXPECT_FALSE(wnd.IsTimerActive(9998));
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
    std::vector<LPARAM> next(kThreads, 0);
    for (const Posted& p : wnd.received) {
        EXPECT_EQ(p.msg, 1231u);
        ASSERT_LT(p.wParam, static_cast<WPARAM>(kThreads));
        EXPECT_EQ(p.lParam, next[p.wParam]++);
    }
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
    EXPECT_EQ(finals, 1);
    EXPECT_EQ(discarded, 100);
    EXPECT_EQ(wnd.GetHWND(), nullptr);

    // Posting to a window that is gone hands the memory straight back.
    EXPECT_FALSE(wnd.PostMessage(1230, 0, reinterpret_cast<LPARAM>(new int(7)), DiscardInt));
    EXPECT_EQ(discarded, 101);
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

    QTest::keyClick(edit, Qt::Key_Return);
    QCoreApplication::processEvents();
    EXPECT_EQ(wnd.closes, 0);

    QTest::keyClick(edit, Qt::Key_Escape);
    QTest::qWait(10);
    EXPECT_EQ(wnd.closes, 1);
    EXPECT_TRUE(host);

    wnd.keepOnClose = false;
    QTest::keyClick(edit, Qt::Key_Escape);
    ASSERT_TRUE(QTest::qWaitFor([&] { return host.isNull(); }, 2000));
    EXPECT_EQ(wnd.closes, 2);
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
        wnd.SetTimer(1, 1);
    }
    EXPECT_TRUE(host.isNull());
    EXPECT_EQ(finals, 0);
    QTest::qWait(10);   // no tick may reach the dead object
}
