#include "duilib/WindowImplBase.h"

#include "duilib/SkinLoader.h"
#include "duilib/UIControl.h"
#include "win/FolderPath.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <chrono>
#include <deque>

namespace duilib::detail {

namespace {

const QEvent::Type kWakeEvent = static_cast<QEvent::Type>(QEvent::registerEventType());
const QEvent::Type kCloseEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

}  // namespace

// A posted message, queued until it is delivered or discarded.
struct PostedMessage {
    UINT msg;
    WPARAM wParam;
    LPARAM lParam;
    void (*discard)(LPARAM);
};

// Where PostMessage sends to: the messages in posting order, and whether a wake event for
// them is on its way. The window clears `target` (under the lock) before it is destroyed,
// so a poster on another thread never reaches a dead object.
struct PostBox {
    std::mutex mutex;
    QObject* target = nullptr;
    std::deque<PostedMessage> queue;
    bool wakePosted = false;

    ~PostBox()
    {
        // Normally emptied by the window's end; whatever is still here can never be delivered.
        for (const PostedMessage& m : queue)
            if (m.discard)
                m.discard(m.lParam);
    }

    // Posts a wake event unless one is on its way. Called with the lock held.
    void WakeLocked()
    {
        if (wakePosted || !target)
            return;
        wakePosted = true;
        QCoreApplication::postEvent(target, new QEvent(kWakeEvent));
    }
};

namespace {

class CloseEvent : public QEvent {
public:
    explicit CloseEvent(UINT ret) : QEvent(kCloseEvent), ret(ret) {}
    UINT ret;
};

}  // namespace

// The Qt window of a WindowImplBase.
class HostWidget : public QWidget {
public:
    HostWidget(WindowImplBase* owner, QWidget* parent, Qt::WindowFlags flags, std::shared_ptr<PostBox> box)
        : QWidget(parent, flags), owner_(owner), box_(std::move(box))
    {
        std::lock_guard lock(box_->mutex);
        box_->target = this;
    }

    ~HostWidget() override
    {
        std::deque<PostedMessage> undelivered;
        {
            std::lock_guard lock(box_->mutex);
            box_->target = nullptr;
            undelivered.swap(box_->queue);
        }
        for (const PostedMessage& m : undelivered)
            if (m.discard)
                m.discard(m.lParam);
        if (WindowImplBase* owner = owner_) {
            owner_ = nullptr;
            owner->WindowDestroyed();
            owner->OnFinalMessage();
        }
    }

    void Detach() { owner_ = nullptr; }

    // Runs the close request: OnClose, then destruction unless it was handled.
    bool RequestClose(UINT ret)
    {
        if (!owner_)
            return true;
        bool handled = false;
        owner_->OnClose(WM_CLOSE, ret, 0, handled);
        return !handled;
    }

protected:
    bool event(QEvent* e) override
    {
        if (e->type() == kWakeEvent) {
            DeliverMessages();
            return true;
        }
        if (e->type() == kCloseEvent) {
            if (RequestClose(static_cast<CloseEvent*>(e)->ret))
                deleteLater();
            return true;
        }
        return QWidget::event(e);
    }

    void closeEvent(QCloseEvent* e) override
    {
        // The system close command on a top-level skinned window.
        if (RequestClose(IDOK)) {
            e->accept();
            deleteLater();
        } else {
            e->ignore();
        }
    }

    void keyPressEvent(QKeyEvent* e) override
    {
        WPARAM key = 0;
        if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter)
            key = VK_RETURN;
        else if (e->key() == Qt::Key_Escape)
            key = VK_ESCAPE;
        if (key && owner_ && owner_->ResponseDefaultKeyEvent(key)) {
            e->accept();
            return;
        }
        e->ignore();
    }

private:
    // Delivers queued messages in posting order for up to a turn's budget, then leaves the
    // rest to a wake event behind whatever was posted meanwhile: painting, input and timers
    // get their turn however fast the messages come. A wake is always on its way while
    // messages wait, so a nested event loop inside a handler goes on delivering them.
    void DeliverMessages()
    {
        const auto end = std::chrono::steady_clock::now() + WindowImplBase::kMessageTurnBudget;
        // A handler may destroy the window.
        const QPointer<HostWidget> alive(this);
        const std::shared_ptr<PostBox> box = box_;
        std::unique_lock lock(box->mutex);
        box->wakePosted = false;
        while (owner_ && !box->queue.empty()) {
            const PostedMessage m = box->queue.front();
            box->queue.pop_front();
            if (!box->queue.empty())
                box->WakeLocked();
            lock.unlock();
            bool handled = false;
            owner_->HandleCustomMessage(m.msg, m.wParam, m.lParam, handled);
            if (!alive || std::chrono::steady_clock::now() >= end)
                return;
            lock.lock();
        }
    }

    WindowImplBase* owner_;
    std::shared_ptr<PostBox> box_;
};

}  // namespace duilib::detail

using duilib::detail::HostWidget;

WindowImplBase::WindowImplBase() : postBox_(std::make_shared<duilib::detail::PostBox>()) {}

WindowImplBase::~WindowImplBase()
{
    timers_.clear();
    m_pm.SetRoot(nullptr);
    if (host_) {
        // The object goes before its window: close the window without calling back.
        host_->Detach();
        delete host_.data();
    }
    m_pm.RemoveNotifier(this);
}

void WindowImplBase::WindowDestroyed()
{
    for (auto& [id, timer] : timers_)
        timer->stop();
    host_ = nullptr;
}

LRESULT WindowImplBase::ResponseDefaultKeyEvent(WPARAM key)
{
    if (key == VK_ESCAPE) {
        Close();
        return 1;
    }
    return 0;
}

QWidget* WindowImplBase::Create(QWidget* parent, const std::string& windowName, uint32_t style, uint32_t exStyle)
{
    if (host_)
        return nullptr;
    const bool child = parent && (style & WS_CHILD);
    Qt::WindowFlags flags = child ? Qt::Widget : Qt::Window;
    auto* host = new HostWidget(this, parent, flags, postBox_);
    host_ = host;
    host->setObjectName(QString::fromStdString(GetWindowClassName()));
    if (!windowName.empty())
        host->setWindowTitle(QString::fromStdString(windowName));
    host->setFocusPolicy(Qt::StrongFocus);

    auto* layout = new QVBoxLayout(host);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    const std::string path = CPaintManagerUI::GetResourcePath() + win::FolderPath(GetSkinFolder()).File(GetSkinFile());
    duilib::SkinWindowInfo info;
    kestrel::Result<std::unique_ptr<CControlUI>> loaded = duilib::LoadSkinFile(path, info);
    skinError_ = loaded.reason();
    std::unique_ptr<CControlUI> root = loaded ? std::move(loaded).value() : nullptr;

    QPalette pal = host->palette();
    if (info.bkColor) {
        // Scroll bars, frames and boxes inside the window take shades of its background.
        const QColor bk = QColor::fromRgba(info.bkColor);
        pal.setColor(QPalette::Window, bk);
        pal.setColor(QPalette::Base, bk.lighter(115));
        pal.setColor(QPalette::AlternateBase, bk.lighter(125));
        pal.setColor(QPalette::Button, bk.lighter(140));
        pal.setColor(QPalette::Light, bk.lighter(170));
        pal.setColor(QPalette::Midlight, bk.lighter(150));
        pal.setColor(QPalette::Mid, bk.lighter(120));
        pal.setColor(QPalette::Dark, bk.darker(130));
        pal.setColor(QPalette::Shadow, bk.darker(200));
        host->setAutoFillBackground(true);
    }
    if (info.textColor) {
        for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
            pal.setColor(role, QColor::fromRgba(info.textColor));
    }
    host->setPalette(pal);
    QFont font = host->font();
    if (!info.fontFace.empty())
        font.setFamily(QString::fromStdString(info.fontFace));
    if (info.fontSize > 0)
        font.setPixelSize(info.fontSize);
    host->setFont(font);
    if (!child && !info.caption.empty() && windowName.empty())
        host->setWindowTitle(QString::fromStdString(info.caption));
    if (info.size.isValid())
        host->resize(info.size);

    m_pm.SetHost(host);
    if (root)
        layout->addWidget(root->GetWidget());
    m_pm.SetRoot(std::move(root));
    m_pm.AddNotifier(this);

    InitWindow();
    return host_;
}

QWidget* WindowImplBase::GetHWND() const
{
    return host_;
}

void WindowImplBase::ShowWindow(bool show, bool takeFocus)
{
    if (!host_)
        return;
    host_->setVisible(show);
    if (show && takeFocus) {
        if (host_->isWindow())
            host_->activateWindow();
        host_->setFocus();
    }
}

void WindowImplBase::CenterWindow()
{
    if (!host_ || !host_->isWindow())
        return;
    QRect area;
    if (QWidget* owner = host_->parentWidget())
        area = owner->window()->geometry();
    else if (QScreen* screen = host_->screen())
        area = screen->availableGeometry();
    if (area.isValid())
        host_->move(area.center() - host_->rect().center());
}

void WindowImplBase::Close(UINT ret)
{
    if (host_)
        QCoreApplication::postEvent(host_.data(), new duilib::detail::CloseEvent(ret));
}

bool WindowImplBase::SetTimer(UINT_PTR id, UINT elapseMs)
{
    std::unique_ptr<QTimer>& timer = timers_[id];
    if (!timer) {
        timer = std::make_unique<QTimer>();
        QObject::connect(timer.get(), &QTimer::timeout, timer.get(), [this, id] {
            bool handled = false;
            OnTimer(id, handled);
        });
    }
    timer->start(static_cast<int>(elapseMs));
    return true;
}

bool WindowImplBase::KillTimer(UINT_PTR id)
{
    // The timer object stays: KillTimer may be called from inside its own timeout.
    auto it = timers_.find(id);
    if (it == timers_.end() || !it->second->isActive())
        return false;
    it->second->stop();
    return true;
}

bool WindowImplBase::IsTimerActive(UINT_PTR id) const
{
    auto it = timers_.find(id);
    return it != timers_.end() && it->second->isActive();
}

bool WindowImplBase::PostMessage(UINT msg, WPARAM wParam, LPARAM lParam, void (*discard)(LPARAM))
{
    {
        std::lock_guard lock(postBox_->mutex);
        if (postBox_->target) {
            postBox_->queue.push_back({msg, wParam, lParam, discard});
            postBox_->WakeLocked();
            return true;
        }
    }
    if (discard)
        discard(lParam);
    return false;
}
