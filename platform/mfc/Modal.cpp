/*
 * Routes every modal call through its own handler slot: when the slot holds a function, that
 * function answers the call; otherwise the real Qt dialog runs. Setters swap a slot with
 * std::exchange and return the old function. ScopedModalRecorder keeps those old functions and
 * reinstalls them in its destructor, so nested recorders unwind correctly when destroyed in
 * reverse order. Print setup has a second slot for the real dialog that the print system installs.
 * That slot is consulted only when no handler is set, and with neither, print setup answers
 * IDCANCEL. File dialogs translate the pipe-form filter and derive the start folder before showing
 * Qt's dialog.
 */
#include "mfc/Modal.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>

#include <utility>

namespace mfc {
namespace {

// Empty handlers mean "show the real dialog". UI thread only, like every modal call.
MessageBoxHandler& BoxHandler()
{
    // Function-local statics are built on first use, so a handler can be set from any initializer
    // without depending on initialization order across files.
    static MessageBoxHandler handler;
    return handler;
}
FileDialogHandler& OpenHandler()
{
    static FileDialogHandler handler;
    return handler;
}
FileDialogHandler& SaveHandler()
{
    static FileDialogHandler handler;
    return handler;
}
PrintSetupHandler& PrintHandler()
{
    static PrintSetupHandler handler;
    return handler;
}

PopupMenuHandler& MenuHandler()
{
    static PopupMenuHandler handler;
    return handler;
}

QuestionHandler& AskHandler()
{
    static QuestionHandler handler;
    return handler;
}

int ShowRealQuestion(const QuestionRequest& request)
{
    QMessageBox box(request.owner);
    box.setWindowTitle(request.caption);
    box.setText(request.text);
    box.setIcon(QMessageBox::Question);
    QPushButton* yes = box.addButton(request.yes, QMessageBox::AcceptRole);
    QPushButton* no = box.addButton(request.no, QMessageBox::DestructiveRole);
    QPushButton* cancel = box.addButton(request.cancel, QMessageBox::RejectRole);
    // Return picks yes and Escape clicks cancel; the answer is then read back by comparing the
    // clicked button's pointer.
    box.setDefaultButton(yes);
    box.setEscapeButton(cancel);
    box.exec();
    const QAbstractButton* clicked = box.clickedButton();
    if (clicked == yes)
        return IDYES;
    if (clicked == no)
        return IDNO;
    // Anything other than the yes and no buttons answers IDCANCEL, including a null clickedButton.
    return IDCANCEL;
}

int ShowRealPopupMenu(const PopupMenuRequest& request)
{
    QMenu menu(request.owner);
    for (const MenuItem& item : request.items) {
        // Only id 0 together with empty text makes a separator. An item with id 0 and some text is
        // added normally, and choosing it returns 0, the same as a dismissal.
        if (item.id == 0 && item.text.isEmpty())
            menu.addSeparator();
        else
            menu.addAction(item.text)->setData(item.id);
    }
    // The id travels in the action's data. A dismissed menu gives a null action, which maps to 0.
    const QAction* chosen = menu.exec(request.globalPos);
    return chosen ? chosen->data().toInt() : 0;
}

int ShowRealMessageBox(QWidget* owner, const QString& text, const QString& caption, Icon icon)
{
    QMessageBox box(owner);
    box.setWindowTitle(caption);
    box.setText(text);
    switch (icon) {
    case Icon::None: box.setIcon(QMessageBox::NoIcon); break;
    case Icon::Information: box.setIcon(QMessageBox::Information); break;
    case Icon::Warning: box.setIcon(QMessageBox::Warning); break;
    case Icon::Error: box.setIcon(QMessageBox::Critical); break;
    }
    // The box has only an OK button, so the result is IDOK however it was closed.
    box.setStandardButtons(QMessageBox::Ok);
    box.exec();
    return IDOK;
}

// The folder a dialog opens in: the given folder, or the folder of a given file path.
QString StartFolder(const QString& initialDir)
{
    // An empty result leaves Qt's default folder in place.
    if (initialDir.isEmpty())
        return {};
    const QFileInfo info(initialDir);
    if (info.isDir())
        return info.absoluteFilePath();
    // For example, "C:/data/a.bin" is not a folder, so its absolutePath "C:/data" is used if it
    // exists. A relative path resolves against the current working directory.
    const QFileInfo parent(info.absolutePath());
    return parent.isDir() ? parent.absoluteFilePath() : QString();
}

QString ShowRealFileDialog(const FileDialogRequest& request)
{
    QFileDialog dialog(request.owner);
    const bool save = request.kind == FileDialogRequest::Kind::Save;
    dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    // Save accepts names that do not exist yet; Open requires an existing file.
    dialog.setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    if (save && !request.promptOverwrite)
        dialog.setOption(QFileDialog::DontConfirmOverwrite, true);
    const QStringList filters = ConvertFilter(request.filter);
    // With no usable filter pairs, Qt's default name filter stays.
    if (!filters.isEmpty())
        dialog.setNameFilters(filters);
    if (!request.defaultExt.isEmpty())
        dialog.setDefaultSuffix(request.defaultExt);
    const QString folder = StartFolder(request.initialDir);
    if (!folder.isEmpty())
        dialog.setDirectory(folder);
    if (!request.fileName.isEmpty())
        dialog.selectFile(request.fileName);
    // Cancel, or closing the dialog, returns an empty path, the same as the handler convention.
    if (dialog.exec() != QDialog::Accepted)
        return {};
    const QStringList chosen = dialog.selectedFiles();
    return chosen.isEmpty() ? QString() : chosen.front();
}

PrintSetupHandler& PrintDialog()
{
    static PrintSetupHandler dialog;
    return dialog;
}

int ShowRealPrintSetup(QWidget* owner)
{
    // This slot is separate from PrintHandler; an installed handler wins, and this real dialog
    // runs only without one.
    if (const PrintSetupHandler& dialog = PrintDialog())
        return dialog(owner);
    return IDCANCEL;
}

// Packing the arguments into one request gives handlers and the real dialog identical input.
FileDialogRequest MakeRequest(FileDialogRequest::Kind kind, QWidget* owner, const QString& filter,
                              const QString& defaultExt, const QString& fileName,
                              const QString& initialDir, bool promptOverwrite)
{
    FileDialogRequest request;
    request.kind = kind;
    request.owner = owner;
    request.filter = filter;
    request.defaultExt = defaultExt;
    request.fileName = fileName;
    request.initialDir = initialDir;
    request.promptOverwrite = promptOverwrite;
    return request;
}

}  // namespace

int MessageBox(QWidget* owner, const QString& text, const QString& caption, Icon icon)
{
    if (const MessageBoxHandler& handler = BoxHandler())
        return handler(owner, text, caption, icon);
    return ShowRealMessageBox(owner, text, caption, icon);
}

int AskYesNoCancel(const QuestionRequest& request)
{
    if (const QuestionHandler& handler = AskHandler())
        return handler(request);
    return ShowRealQuestion(request);
}

QString AppName()
{
    const QString path = QCoreApplication::applicationFilePath();
    // completeBaseName drops only the last suffix: "tool.v2.exe" gives "tool.v2". An empty file
    // path falls back to applicationName.
    return path.isEmpty() ? QCoreApplication::applicationName() : QFileInfo(path).completeBaseName();
}

int AfxMessageBox(const QString& text, Icon icon, QWidget* owner)
{
    return MessageBox(owner, text, AppName(), icon);
}

QString GetOpenFileName(QWidget* owner, const QString& filter, const QString& defaultExt,
                        const QString& fileName, const QString& initialDir)
{
    const FileDialogRequest request = MakeRequest(FileDialogRequest::Kind::Open, owner, filter,
                                                  defaultExt, fileName, initialDir, false);
    if (const FileDialogHandler& handler = OpenHandler())
        return handler(request);
    return ShowRealFileDialog(request);
}

QString GetSaveFileName(QWidget* owner, const QString& filter, const QString& defaultExt,
                        const QString& fileName, const QString& initialDir, bool promptOverwrite)
{
    const FileDialogRequest request = MakeRequest(FileDialogRequest::Kind::Save, owner, filter,
                                                  defaultExt, fileName, initialDir,
                                                  promptOverwrite);
    if (const FileDialogHandler& handler = SaveHandler())
        return handler(request);
    return ShowRealFileDialog(request);
}

int PrintSetup(QWidget* owner)
{
    if (const PrintSetupHandler& handler = PrintHandler())
        return handler(owner);
    return ShowRealPrintSetup(owner);
}

int TrackPopupMenu(const PopupMenuRequest& request)
{
    if (const PopupMenuHandler& handler = MenuHandler())
        return handler(request);
    return ShowRealPopupMenu(request);
}

QStringList ConvertFilter(const QString& pipeFilter)
{
    // Pairs of (text, patterns); the list ends at the first empty text ("||").
    const QStringList parts = pipeFilter.split(QLatin1Char('|'));
    QStringList result;
    // For "File(*.bin)|*.bin|All Files(*.*)|*.*||", the parts are File(*.bin), *.bin, All
    // Files(*.*), *.*, "", "". This yields "File(*.bin) (*.bin)" and "All Files(*.*) (*)", then
    // stops at the empty text. A final text without a pattern part is dropped by the i + 1 bound.
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        const QString& text = parts[i];
        if (text.isEmpty())
            break;
        QStringList patterns;
        for (const QString& raw : parts[i + 1].split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
            // Trimming lets " *.txt ; *.md" work; parts that are only spaces are skipped.
            const QString pattern = raw.trimmed();
            if (pattern.isEmpty())
                continue;
            patterns << (pattern == QLatin1String("*.*") ? QStringLiteral("*") : pattern);
        }
        // A pair whose patterns are all empty still lists every file.
        if (patterns.isEmpty())
            patterns << QStringLiteral("*");
        result << QStringLiteral("%1 (%2)").arg(text, patterns.join(QLatin1Char(' ')));
    }
    return result;
}

MessageBoxHandler SetMessageBoxHandler(MessageBoxHandler handler)
{
    return std::exchange(BoxHandler(), std::move(handler));
}

FileDialogHandler SetOpenFileHandler(FileDialogHandler handler)
{
    return std::exchange(OpenHandler(), std::move(handler));
}

FileDialogHandler SetSaveFileHandler(FileDialogHandler handler)
{
    return std::exchange(SaveHandler(), std::move(handler));
}

PrintSetupHandler SetPrintSetupHandler(PrintSetupHandler handler)
{
    return std::exchange(PrintHandler(), std::move(handler));
}

PrintSetupHandler SetPrintSetupDialog(PrintSetupHandler dialog)
{
    return std::exchange(PrintDialog(), std::move(dialog));
}

PopupMenuHandler SetPopupMenuHandler(PopupMenuHandler handler)
{
    return std::exchange(MenuHandler(), std::move(handler));
}

QuestionHandler SetQuestionHandler(QuestionHandler handler)
{
    return std::exchange(AskHandler(), std::move(handler));
}

ScopedModalRecorder::ScopedModalRecorder()
{
    // The handlers capture this, which is why the recorder cannot be copied. Its destructor must
    // run before it goes away so that no handler points into a dead object.
    prevBox_ = SetMessageBoxHandler(
        [this](QWidget* owner, const QString& text, const QString& caption, Icon icon) {
            boxes_.push_back(Box{owner, caption, text, icon});
            // onMessageBox sees the box already appended to boxes_, and the call still answers
            // IDOK afterwards.
            if (onMessageBox)
                onMessageBox(boxes_.back());
            return IDOK;
        });
    // Open and save share one lambda, so they consume a single answer queue in call order.
    // FileRequests records each request's kind to tell them apart.
    auto answerFile = [this](const FileDialogRequest& request) {
        fileRequests_.push_back(request);
        // A queued empty path answers as a cancel, the same as running out of answers.
        if (nextFileAnswer_ < fileAnswers_.size())
            return fileAnswers_[nextFileAnswer_++];
        return QString();
    };
    prevOpen_ = SetOpenFileHandler(answerFile);
    prevSave_ = SetSaveFileHandler(answerFile);
    prevPrint_ = SetPrintSetupHandler([this](QWidget*) {
        ++printSetupCalls_;
        // printSetupAnswer is read at call time, so a test may change it between calls.
        return printSetupAnswer;
    });
    prevMenu_ = SetPopupMenuHandler([this](const PopupMenuRequest& request) {
        menuRequests_.push_back(request);
        return nextMenuAnswer_ < menuAnswers_.size() ? menuAnswers_[nextMenuAnswer_++] : 0;
    });
    prevQuestion_ = SetQuestionHandler([this](const QuestionRequest& request) {
        questions_.push_back(request);
        // Running out of queued answers answers IDNO, not IDCANCEL.
        return nextAnswer_ < answers_.size() ? answers_[nextAnswer_++] : IDNO;
    });
}

ScopedModalRecorder::~ScopedModalRecorder()
{
    // Each previous handler is moved back, including an empty one, which restores the real dialog.
    SetMessageBoxHandler(std::move(prevBox_));
    SetOpenFileHandler(std::move(prevOpen_));
    SetSaveFileHandler(std::move(prevSave_));
    SetPrintSetupHandler(std::move(prevPrint_));
    SetPopupMenuHandler(std::move(prevMenu_));
    SetQuestionHandler(std::move(prevQuestion_));
}

void ScopedModalRecorder::QueueFile(const QString& path)
{
    fileAnswers_.push_back(path);
}

void ScopedModalRecorder::QueueMenuChoice(int id)
{
    menuAnswers_.push_back(id);
}

void ScopedModalRecorder::QueueAnswer(int answer)
{
    answers_.push_back(answer);
}

QStringList ScopedModalRecorder::Messages() const
{
    QStringList messages;
    // Messages are recomputed from boxes_ on each call, in the order the boxes arrived.
    for (const Box& box : boxes_)
        messages << box.caption + QStringLiteral(": ") + box.text;
    return messages;
}

void ScopedModalRecorder::Clear()
{
    // Clear drops queued answers and rewinds the cursors as well as the records; onMessageBox and
    // printSetupAnswer stay as they are.
    boxes_.clear();
    fileRequests_.clear();
    fileAnswers_.clear();
    nextFileAnswer_ = 0;
    printSetupCalls_ = 0;
    menuRequests_.clear();
    menuAnswers_.clear();
    nextMenuAnswer_ = 0;
    questions_.clear();
    answers_.clear();
    nextAnswer_ = 0;
}

}  // namespace mfc
