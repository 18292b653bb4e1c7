/*
 * Runs a partner request's progress dialog and the worker behind it. PartnerWork::ShowProgress
 * disables the window's controls and shows a PartnerProgressDlg; CloseProgress deletes the dialog
 * and re-enables only those controls. The dialog's reject turns the cancel button, Escape and the
 * close box into a single cancel request. OpenWorker makes the worker once, and each worker
 * callback is queued onto `context`, so it runs in that object's thread rather than the worker's.
 */
#include "mainwnd/PartnerWork.h"

#include <QLabel>
#include <QMetaObject>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <utility>

PartnerProgressDlg::PartnerProgressDlg(QWidget* owner, const QString& title, std::function<void()> onCancel)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      onCancel_(std::move(onCancel))
{
    setObjectName(QStringLiteral("partnerProgress"));
    setWindowTitle(title);
    auto* layout = new QVBoxLayout(this);
    label_ = new QLabel(this);
    label_->setObjectName(QStringLiteral("progressText"));
    label_->setAlignment(Qt::AlignCenter);
    bar_ = new QProgressBar(this);
    bar_->setTextVisible(false);
    layout->addWidget(label_);
    layout->addWidget(bar_);
    if (onCancel_) {
        cancel_ = new QPushButton(QStringLiteral("取消"), this);
        cancel_->setObjectName(QStringLiteral("cancel"));
        layout->addWidget(cancel_, 0, Qt::AlignCenter);
        // The button goes through reject, so the button, Escape and the close box share one cancel
        // path.
        connect(cancel_, &QPushButton::clicked, this, [this] { reject(); });
    }
    setMinimumWidth(280);
}

void PartnerProgressDlg::SetProgress(int done, int total)
{
    // For done 3 of total 10 the bar is three tenths full and reads "3 / 10"; a total of 0 gives
    // the range 0..0, which Qt shows as a busy bar.
    bar_->setRange(0, total);
    bar_->setValue(done);
    label_->setText(QStringLiteral("%1 / %2").arg(done).arg(total));
}

void PartnerProgressDlg::SetBusy(const QString& text)
{
    bar_->setRange(0, 0);
    label_->setText(text);
}

void PartnerProgressDlg::reject()
{
    // QDialog::reject is never called, so the dialog never hides itself. Without onCancel, Escape
    // and the close box do nothing, and a second request is ignored. cancel_ exists whenever
    // onCancel_ is set.
    if (!onCancel_ || cancelRequested_)
        return;
    cancelRequested_ = true;
    cancel_->setEnabled(false);
    cancel_->setText(QStringLiteral("正在取消…"));
    onCancel_();
}

kestrel::Outcome PartnerWork::OpenWorker()
{
    if (worker)
        return kestrel::Outcome::Ok();
    auto opened = OpenPartnerJobs([this](std::function<void()> call) {
        QMetaObject::invokeMethod(&context, std::move(call), Qt::QueuedConnection);
    });
    if (!opened)
        return opened.outcome();
    // The worker is stored only on success, so a failed open leaves it empty and the next call
    // tries again.
    worker = std::move(opened).value();
    return kestrel::Outcome::Ok();
}

PartnerWork::~PartnerWork()
{
    CloseProgress();
}

PartnerProgressDlg* PartnerWork::ShowProgress(QWidget* owner, QWidget* controls, const QString& title,
                                              std::function<void()> onCancel)
{
    // Any earlier dialog goes first, and its controls are enabled again before these are disabled.
    CloseProgress();
    // Only controls this call disabled are enabled again when the dialog closes.
    if (controls && !controls->testAttribute(Qt::WA_ForceDisabled)) {
        controls->setEnabled(false);
        disabledControls = controls;
    }
    progress = new PartnerProgressDlg(owner, title, std::move(onCancel));
    progress->show();
    return progress;
}

void PartnerWork::CloseProgress()
{
    if (progress) {
        // Deleted at once, not on close: nothing may reach it after the work has ended.
        delete progress.data();
    }
    if (disabledControls) {
        disabledControls->setEnabled(true);
        disabledControls = nullptr;
    }
}
