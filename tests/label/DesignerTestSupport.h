#pragma once
// Helpers of the designer tests: running a dialog modally while a test acts on it, answering
// a modal dialog that the code under test opens, and an instance folder with a Data folder.

#include "mfc/Dialog.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>

#include <functional>
#include <initializer_list>
#include <string>

namespace designer_test {

// Runs dialog modally; act runs once its loop is up. The dialog is closed afterwards if
// act left it open. Returns what DoModal returned.
inline int RunModal(mfc::CDialogEx& dialog, const std::function<void()>& act)
{
    QTimer::singleShot(0, &dialog, [&] {
        act();
        if (dialog.isVisible())
            dialog.EndDialog(mfc::IDCANCEL);
    });
    return dialog.DoModal();
}

// Once a modal dialog of type T comes up (within a generous bound), runs act on it. Returns
// at once; the answer happens inside the event loop of whatever opens the dialog. The flag
// says whether it came.
template <class T>
void WhenModal(std::function<void(T&)> act, bool* came = nullptr)
{
    auto* timer = new QTimer;
    auto* clock = new QElapsedTimer;
    clock->start();
    if (came)
        *came = false;
    QObject::connect(timer, &QTimer::timeout, [timer, clock, act, came] {
        if (auto* dialog = dynamic_cast<T*>(QApplication::activeModalWidget())) {
            timer->stop();
            if (came)
                *came = true;
            act(*dialog);
            if (dialog->isVisible())
                dialog->EndDialog(mfc::IDCANCEL);
        } else if (clock->elapsed() > 20000) {
            timer->stop();
        } else {
            return;
        }
        timer->deleteLater();
        delete clock;
    });
    timer->start(10);
}

// Delivers what was posted (the canvas's own messages among them).
inline void Deliver()
{
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
}

// The texts of the dialog's controls with these ids, in order.
inline QStringList Texts(const mfc::CDialogEx& dialog, std::initializer_list<int> ids)
{
    QStringList texts;
    for (int id : ids)
        texts << dialog.GetDlgItemText(id);
    return texts;
}

// The canvas's place in its settings dialog (it sits in a room that scrolls) and its size.
template <class SettingsDialog>
QRect CanvasPlace(const SettingsDialog& d)
{
    return QRect(d.m_pTips->mapTo(&d, QPoint(0, 0)), d.m_pTips->size());
}

// A temporary instance folder with an empty Data folder.
struct Instance {
    Instance() { QDir(dir.path()).mkpath("Data"); }
    std::string Path() const { return dir.path().toStdString() + "/"; }
    QString File(const QString& name) const { return dir.filePath(name); }
    QTemporaryDir dir;
};

}  // namespace designer_test
