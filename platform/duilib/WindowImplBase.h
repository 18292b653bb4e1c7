#pragma once
// The base of every skinned window. A WindowImplBase object stands beside its Qt window
// (the "HWND"): Create() makes the window, builds it from the skin file and calls
// InitWindow; when the window is destroyed, OnFinalMessage runs as its very last step, so a
// subclass may delete itself there.

#include "duilib/Types.h"
#include "duilib/UIManager.h"

#include <QPointer>

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>

class QTimer;
class QWidget;

// Window styles accepted by Create. A window with WS_CHILD lives inside its parent; any
// other window is a top-level window owned by its parent (destroyed with it).
constexpr uint32_t WS_CHILD = 0x40000000;
constexpr uint32_t UI_WNDSTYLE_CHILD = 0x56000000;
constexpr uint32_t UI_WNDSTYLE_FRAME = 0x16CF0000;
constexpr uint32_t UI_WNDSTYLE_DIALOG = 0x16C80000;
constexpr uint32_t WS_EX_WINDOWEDGE = 0x00000100;

constexpr UINT WM_CLOSE = 0x0010;
constexpr UINT IDOK = 1;

namespace duilib::detail {
class HostWidget;
struct PostBox;
}  // namespace duilib::detail

class WindowImplBase : public INotifyUI {
public:
    WindowImplBase();
    ~WindowImplBase() override;
    WindowImplBase(const WindowImplBase&) = delete;
    WindowImplBase& operator=(const WindowImplBase&) = delete;

    virtual std::string GetWindowClassName() const = 0;
    // Folder below the resource path holding the skin file; empty for the resource path.
    virtual std::string GetSkinFolder() = 0;
    virtual std::string GetSkinFile() = 0;

    // Runs once the skin is loaded (also when it could not be loaded: the window is then
    // empty and every lookup finds nothing).
    virtual void InitWindow() {}
    void Notify(TNotifyUI& msg) override {}
    // A timer of SetTimer fired. Leave handled false for timers the window does not know.
    virtual void OnTimer(UINT_PTR id, bool& handled) {}
    // A message of PostMessage arrived on the UI thread, in posting order.
    virtual LRESULT HandleCustomMessage(UINT msg, WPARAM wParam, LPARAM lParam, bool& handled) { return 0; }
    // The window is asked to close. Unless handled is set, the window is then destroyed.
    virtual LRESULT OnClose(UINT msg, WPARAM wParam, LPARAM lParam, bool& handled) { return 0; }
    // The window has been destroyed; nothing of it may be used any more.
    virtual void OnFinalMessage() {}
    // Return or Escape pressed and not taken by the focused control. Returns non-zero
    // when the key was handled. By default Escape closes the window, Return is passed on.
    virtual LRESULT ResponseDefaultKeyEvent(WPARAM key);

    // Creates the window, loads GetSkinFolder()/GetSkinFile() from the resource path and calls
    // InitWindow. Returns the window, or nullptr when it already exists.
    QWidget* Create(QWidget* parent, const std::string& windowName = {}, uint32_t style = UI_WNDSTYLE_FRAME,
                    uint32_t exStyle = 0);
    QWidget* GetHWND() const;
    void ShowWindow(bool show = true, bool takeFocus = true);
    // Centres a top-level window over the window that owns it (over the screen without one).
    void CenterWindow();
    // Asks the window to close (posted, like a close message): OnClose, then destruction
    // unless OnClose handled it.
    void Close(UINT ret = IDOK);
    // Why the skin could not be loaded; empty after a good load.
    const std::string& GetSkinError() const { return skinError_; }

    // Starts (or restarts with the new interval) the timer with this id.
    bool SetTimer(UINT_PTR id, UINT elapseMs);
    bool KillTimer(UINT_PTR id);
    bool IsTimerActive(UINT_PTR id) const;

    // Callable from any thread. Queues msg for HandleCustomMessage on the UI thread, after
    // every message posted before it. When the message can never be delivered (the window
    // is gone, or goes before delivery), discard(lParam) is called instead, once, so an
    // lParam that owns memory is freed. Returns false when the window is already gone (the
    // discard function has then already run).
    bool PostMessage(UINT msg, WPARAM wParam = 0, LPARAM lParam = 0, void (*discard)(LPARAM) = nullptr);
    // How long one turn of the event loop may deliver posted messages (the message that runs
    // past it is finished). The rest follow in later turns, in order, after the events that
    // arrived meanwhile (painting, input, timers).
    static constexpr std::chrono::milliseconds kMessageTurnBudget{5};

    CPaintManagerUI& GetPaintManager() { return m_pm; }

protected:
    CPaintManagerUI m_pm;

private:
    friend class duilib::detail::HostWidget;
    void WindowDestroyed();

    QPointer<duilib::detail::HostWidget> host_;
    std::shared_ptr<duilib::detail::PostBox> postBox_;
    std::map<UINT_PTR, std::unique_ptr<QTimer>> timers_;
    std::string skinError_;
};
