/*
 * Holds the process-wide instance and resource paths, loads skin images below the resource path
 * through Qt's pixmap cache, and parses image references. Each manager owns its window's control
 * tree, looks controls up by name depth first, and passes control notifications to its registered
 * notifiers in order of registration.
 */
#include "duilib/UIManager.h"

#include "duilib/UIControl.h"
#include "win/FolderPath.h"

#include <QCoreApplication>
#include <QPixmapCache>

#include <algorithm>

namespace {

std::string& InstancePath()
{
    // Function-local statics, so the paths exist on first use whatever the order of static
    // initialisation.
    static std::string path;
    return path;
}

std::string& ResourcePath()
{
    static std::string path;
    return path;
}

std::string WithSlash(std::string path)
{
    return win::FolderPath(std::move(path)).Path();
}

CControlUI* FindIn(CControlUI* control, const std::string& name)
{
    // A depth-first search: a control is checked before its children, and the first match in skin
    // order wins.
    if (!control)
        return nullptr;
    if (control->GetName() == name)
        return control;
    if (auto* container = dynamic_cast<CContainerUI*>(control)) {
        for (int i = 0; i < container->GetCount(); ++i)
            if (CControlUI* found = FindIn(container->GetItemAt(i), name))
                return found;
    }
    return nullptr;
}

}  // namespace

ImageRef ParseImageRef(const std::string& value)
{
    ImageRef ref;
    // A value without '=' is taken whole as the file name.
    if (value.find('=') == std::string::npos) {
        ref.file = value;
        return ref;
    }
    // key='value' pairs separated by blanks.
    size_t pos = 0;
    while (pos < value.size()) {
        size_t eq = value.find('=', pos);
        if (eq == std::string::npos)
            break;
        std::string key = value.substr(pos, eq - pos);
        // Trims spaces around the key; a key made only of spaces becomes empty and matches
        // nothing.
        key.erase(0, key.find_first_not_of(' '));
        key.erase(key.find_last_not_of(' ') + 1);
        if (eq + 1 >= value.size() || value[eq + 1] != '\'')
            break;
        size_t close = value.find('\'', eq + 2);
        if (close == std::string::npos)
            break;
        std::string v = value.substr(eq + 2, close - eq - 2);
        if (key == "file")
            ref.file = v;
        else if (key == "source") {
            // An unreadable source leaves the rectangle empty, meaning the whole picture.
            if (auto r = duilib::ParseLtrb(v))
                ref.source = *r;
        }
        pos = close + 1;
    }
    return ref;
}

CPaintManagerUI::CPaintManagerUI() = default;

CPaintManagerUI::~CPaintManagerUI() = default;

void CPaintManagerUI::SetInstance(const std::string& instancePath)
{
    InstancePath() = WithSlash(instancePath);
}

std::string CPaintManagerUI::GetInstancePath()
{
    // The executable's folder is used only when a Qt application exists; it is recomputed on each
    // call and never stored.
    if (InstancePath().empty() && QCoreApplication::instance())
        return WithSlash(QCoreApplication::applicationDirPath().toStdString());
    return InstancePath();
}

void CPaintManagerUI::SetResourcePath(const std::string& path)
{
    ResourcePath() = WithSlash(path);
}

std::string CPaintManagerUI::GetResourcePath()
{
    return ResourcePath();
}

QPixmap CPaintManagerUI::LoadImage(const std::string& file)
{
    if (file.empty())
        return {};
    std::string relative = file;
    // Leading slashes are removed so that "/image/a.png" is joined below the resource path instead
    // of replacing it.
    while (!relative.empty() && relative.front() == '/')
        relative.erase(0, 1);
    const QString path = QString::fromStdString(GetResourcePath() + relative);
    QPixmap pm;
    if (!QPixmapCache::find(path, &pm)) {
        // A failed load is not cached, so the file is tried again on the next call.
        if (!pm.load(path))
            return {};
        QPixmapCache::insert(path, pm);
    }
    return pm;
}

void CPaintManagerUI::SetRoot(std::unique_ptr<CControlUI> root)
{
    // Replacing the root destroys the previous tree; a null root leaves the manager without
    // controls.
    root_ = std::move(root);
    if (root_)
        root_->SetManager(this, nullptr);
}

CControlUI* CPaintManagerUI::FindControl(const std::string& name) const
{
    if (name.empty())
        return nullptr;
    return FindIn(root_.get(), name);
}

void CPaintManagerUI::AddNotifier(INotifyUI* notifier)
{
    // Null and already registered notifiers are ignored, so each is called at most once per
    // message.
    if (notifier && std::find(notifiers_.begin(), notifiers_.end(), notifier) == notifiers_.end())
        notifiers_.push_back(notifier);
}

void CPaintManagerUI::RemoveNotifier(INotifyUI* notifier)
{
    notifiers_.erase(std::remove(notifiers_.begin(), notifiers_.end(), notifier), notifiers_.end());
}

void CPaintManagerUI::SendNotify(CControlUI* sender, const std::string& type, WPARAM wParam, LPARAM lParam)
{
    TNotifyUI msg{type, sender, wParam, lParam};
    // A notifier may remove itself while handling the message.
    const std::vector<INotifyUI*> notifiers = notifiers_;
    for (INotifyUI* n : notifiers)
        if (std::find(notifiers_.begin(), notifiers_.end(), n) != notifiers_.end())
            n->Notify(msg);
}
