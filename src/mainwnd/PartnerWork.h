#pragma once
// The main window's partner login or upload pass while it runs off the UI thread: the worker,
// the object its outcomes are delivered to, and the progress dialog the operator sees.

#include "cloud/PartnerJobs.h"

#include <QDialog>
#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>

class QLabel;
class QProgressBar;
class QPushButton;

// Progress of a partner request: a line of text, a bar, and for an upload pass a cancel button.
// Cancelling (the button, Escape or the close box) only asks: the dialog stays up, with its
// button disabled, until the owner closes it when the work has stopped. The dialog is not
// modal, so a close request to the program's frame still arrives while it shows; the owner
// keeps the window's controls disabled instead (PartnerWork::ShowProgress).
class PartnerProgressDlg : public QDialog {
public:
    // Without onCancel the work cannot be cancelled: no button, and Escape does nothing.
    PartnerProgressDlg(QWidget* owner, const QString& title, std::function<void()> onCancel);

    // A determinate bar with "done / total" as its text.
    void SetProgress(int done, int total);
    // A busy bar with the given text.
    void SetBusy(const QString& text);
    bool CancelRequested() const { return cancelRequested_; }

    void reject() override;

private:
    std::function<void()> onCancel_;
    bool cancelRequested_ = false;
    QLabel* label_ = nullptr;
    QProgressBar* bar_ = nullptr;
    QPushButton* cancel_ = nullptr;
};

struct PartnerWork {
    PartnerWork() = default;
    // Aborts the running request and waits for the worker (about a second at most); callbacks
    // still queued for the UI thread are dropped with `context`.
    ~PartnerWork();
    PartnerWork(const PartnerWork&) = delete;
    PartnerWork& operator=(const PartnerWork&) = delete;

    // Makes the worker, opening the partner module on first use; fails with the reason the
    // dealer reads when it cannot be opened. Ok at once when the worker exists.
    kestrel::Outcome OpenWorker();

    // Shows the progress dialog, replacing any earlier one, and disables `controls` until it
    // closes. `controls` must be neither `owner` nor one of its ancestors: a disabled widget
    // disables its children, the dialog among them.
    PartnerProgressDlg* ShowProgress(QWidget* owner, QWidget* controls, const QString& title,
                                     std::function<void()> onCancel);
    // Closes the dialog and enables the controls again.
    void CloseProgress();

    QObject context;         // the worker's outcomes arrive here as queued calls
    std::unique_ptr<PartnerJobs> worker;  // after context: it is stopped before context goes
    QPointer<PartnerProgressDlg> progress;
    QPointer<QWidget> disabledControls;  // what ShowProgress disabled; enabled again by CloseProgress
    bool aborted = false;    // set when the window closes: late outcomes are not shown
};
