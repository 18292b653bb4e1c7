#pragma once
// The per-window manager of a skinned window (its control tree, the named lookup, the
// notification route) and the process-wide instance and resource paths.

#include "duilib/Types.h"

#include <QPixmap>
#include <QRect>

#include <memory>
#include <string>
#include <vector>

class CControlUI;
class QWidget;

// A notification from a control to its window: "click" from buttons, "itemactivate" from
// lists (double-click or Return on a row).
struct TNotifyUI {
    std::string sType;
    CControlUI* pSender = nullptr;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
};

class INotifyUI {
public:
    virtual ~INotifyUI() = default;
    virtual void Notify(TNotifyUI& msg) = 0;
};

// An image reference as skins write it: "file='/image/a.png' source='0,0,18,18'", or a
// bare path. An empty source means the whole picture.
struct ImageRef {
    std::string file;
    QRect source;
};
ImageRef ParseImageRef(const std::string& value);

class CPaintManagerUI {
public:
    CPaintManagerUI();
    ~CPaintManagerUI();
    CPaintManagerUI(const CPaintManagerUI&) = delete;
    CPaintManagerUI& operator=(const CPaintManagerUI&) = delete;

    // The program's folder ("instance path"), ending in '/'. Until set it is the folder of
    // the running executable.
    static void SetInstance(const std::string& instancePath);
    static std::string GetInstancePath();
    // Folder that skin files and their images are loaded from; a '/' is appended when
    // missing.
    static void SetResourcePath(const std::string& path);
    static std::string GetResourcePath();
    // An image of the skin: "/image/a.png" is looked up below the resource path. A null
    // pixmap when the file cannot be read. Pictures are cached by full path.
    static QPixmap LoadImage(const std::string& file);

    // The window's control tree.
    void SetRoot(std::unique_ptr<CControlUI> root);
    CControlUI* GetRoot() const { return root_.get(); }
    void SetHost(QWidget* host) { host_ = host; }
    QWidget* GetPaintWindow() const { return host_; }

    // The first control of the tree (depth first, in skin order) with this exact name, or
    // nullptr.
    CControlUI* FindControl(const std::string& name) const;
    // The same, of a given kind: nullptr when missing or of another kind.
    template <class T>
    T* FindControl(const std::string& name) const
    {
        return dynamic_cast<T*>(FindControl(name));
    }

    void AddNotifier(INotifyUI* notifier);
    void RemoveNotifier(INotifyUI* notifier);
    // Delivers a notification to every notifier, synchronously.
    void SendNotify(CControlUI* sender, const std::string& type, WPARAM wParam = 0, LPARAM lParam = 0);

private:
    std::unique_ptr<CControlUI> root_;
    std::vector<INotifyUI*> notifiers_;
    QWidget* host_ = nullptr;
};
