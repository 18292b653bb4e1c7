#pragma once
// Modal UI of the program: message boxes, open/save file dialogs and print setup.
//
// Each modal call goes through one replaceable handler, so tests (and any caller that must
// not block on a person) can record the call and give the answer. The default handlers show
// the real Qt dialogs.

#include <QPoint>
#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

class QWidget;

namespace mfc {

// Dialog and message box results.
constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr int IDYES = 6;
constexpr int IDNO = 7;

enum class Icon { None, Information, Warning, Error };

// Shows a modal box with a single OK button. Returns IDOK.
int MessageBox(QWidget* owner, const QString& text, const QString& caption, Icon icon = Icon::None);

// A question with three answers, in the order of its buttons: yes, no and cancel, each with
// the caller's text ("保存", "不保存", "取消").
struct QuestionRequest {
    QWidget* owner = nullptr;
    QString text;
    QString caption;
    QString yes, no, cancel;
};

// Shows the question as a modal box. Returns IDYES, IDNO or IDCANCEL; closing the box without
// a button (Escape, its close box) answers IDCANCEL.
int AskYesNoCancel(const QuestionRequest& request);

// The application's own name: the executable's file name without its extension.
QString AppName();

// The application's own box: MessageBox with AppName() as the caption.
int AfxMessageBox(const QString& text, Icon icon = Icon::None, QWidget* owner = nullptr);

// One open-file or save-file request, as the caller described it.
struct FileDialogRequest {
    enum class Kind { Open, Save };
    Kind kind = Kind::Open;
    QWidget* owner = nullptr;
    // Filter in the pipe form: "File(*.bin)|*.bin|All Files(*.*)|*.*||".
    QString filter;
    // Extension without the dot, appended when the chosen name has none; empty for none.
    QString defaultExt;
    // Name proposed in the name box.
    QString fileName;
    // Folder the dialog opens in; a path naming a file opens in that file's folder.
    QString initialDir;
    // Save only: ask before replacing an existing file.
    bool promptOverwrite = true;
};

// Runs an open-file dialog. Returns the chosen path, or an empty text on cancel.
QString GetOpenFileName(QWidget* owner, const QString& filter, const QString& defaultExt = {},
                        const QString& fileName = {}, const QString& initialDir = {});

// Runs a save-file dialog. Returns the chosen path, or an empty text on cancel.
QString GetSaveFileName(QWidget* owner, const QString& filter, const QString& defaultExt = {},
                        const QString& fileName = {}, const QString& initialDir = {},
                        bool promptOverwrite = true);

// Runs the print-setup dialog for the default printer. Returns IDOK or IDCANCEL.
// The dialog itself is the print system's (SetPrintSetupDialog); without one, IDCANCEL.
int PrintSetup(QWidget* owner);

// One item of a popup menu; id 0 with an empty text is a separator.
struct MenuItem {
    int id = 0;
    QString text;
};

// One popup menu shown at a point, as the caller described it.
struct PopupMenuRequest {
    QWidget* owner = nullptr;
    std::vector<MenuItem> items;
    QPoint globalPos;  // screen coordinates of the menu's top-left corner
};

// Shows a popup menu at globalPos and waits until it closes. Returns the id of the chosen
// item, or 0 when the menu was dismissed.
int TrackPopupMenu(const PopupMenuRequest& request);

// Converts a pipe-form filter ("Text|patterns|Text|patterns||") to Qt's name filters
// ("Text (patterns)"). Patterns separated by ';' become space separated; "*.*" becomes "*" so
// that files without an extension are listed, as the pipe form means.
QStringList ConvertFilter(const QString& pipeFilter);

// The replaceable handlers. Each setter installs a new handler and returns the previous one;
// an empty handler restores the default (the real dialog).
using MessageBoxHandler =
    std::function<int(QWidget* owner, const QString& text, const QString& caption, Icon icon)>;
using FileDialogHandler = std::function<QString(const FileDialogRequest& request)>;
using PrintSetupHandler = std::function<int(QWidget* owner)>;
using PopupMenuHandler = std::function<int(const PopupMenuRequest& request)>;
using QuestionHandler = std::function<int(const QuestionRequest& request)>;

MessageBoxHandler SetMessageBoxHandler(MessageBoxHandler handler);
FileDialogHandler SetOpenFileHandler(FileDialogHandler handler);
FileDialogHandler SetSaveFileHandler(FileDialogHandler handler);
PrintSetupHandler SetPrintSetupHandler(PrintSetupHandler handler);
PopupMenuHandler SetPopupMenuHandler(PopupMenuHandler handler);
QuestionHandler SetQuestionHandler(QuestionHandler handler);

// The real print-setup dialog, which the program's print system provides (this layer does
// not load the print libraries); PrintSetup runs it when no handler above is installed.
// Returns the previous one.
PrintSetupHandler SetPrintSetupDialog(PrintSetupHandler dialog);

// For tests: while alive, records every modal call and answers it without a window.
// Message boxes answer IDOK and are recorded as "caption: text". File dialogs answer from a
// queue (an empty answer, or an empty queue, means cancel). Print setup answers
// printSetupAnswer. Popup menus answer from their own queue (0, or an empty queue, means
// dismissed). Questions are recorded apart from the boxes and answer from their own queue
// (an empty queue answers IDNO). The previous handlers come back on destruction.
class ScopedModalRecorder {
public:
    struct Box {
        QWidget* owner = nullptr;
        QString caption;
        QString text;
        Icon icon = Icon::None;
    };

    ScopedModalRecorder();
    ~ScopedModalRecorder();
    ScopedModalRecorder(const ScopedModalRecorder&) = delete;
    ScopedModalRecorder& operator=(const ScopedModalRecorder&) = delete;

    // Queues the answer of the next file dialog (open or save).
    void QueueFile(const QString& path);
    // Queues the answer of the next popup menu: the id of the item chosen, 0 to dismiss it.
    void QueueMenuChoice(int id);
    // Queues the answer of the next question: IDYES, IDNO or IDCANCEL.
    void QueueAnswer(int answer);

    // Every message box so far as "caption: text", in order.
    QStringList Messages() const;
    const std::vector<Box>& Boxes() const { return boxes_; }
    const std::vector<FileDialogRequest>& FileRequests() const { return fileRequests_; }
    int PrintSetupCalls() const { return printSetupCalls_; }
    const std::vector<PopupMenuRequest>& MenuRequests() const { return menuRequests_; }
    const std::vector<QuestionRequest>& Questions() const { return questions_; }
    void Clear();

    // Called while a box is "shown", after it is recorded (e.g. to act as the person would).
    std::function<void(const Box&)> onMessageBox;
    int printSetupAnswer = IDCANCEL;

private:
    std::vector<Box> boxes_;
    std::vector<FileDialogRequest> fileRequests_;
    std::vector<QString> fileAnswers_;
    size_t nextFileAnswer_ = 0;
    int printSetupCalls_ = 0;
    std::vector<PopupMenuRequest> menuRequests_;
    std::vector<int> menuAnswers_;
    size_t nextMenuAnswer_ = 0;
    MessageBoxHandler prevBox_;
    FileDialogHandler prevOpen_;
    FileDialogHandler prevSave_;
    PrintSetupHandler prevPrint_;
    PopupMenuHandler prevMenu_;
    std::vector<QuestionRequest> questions_;
    std::vector<int> answers_;
    size_t nextAnswer_ = 0;
    QuestionHandler prevQuestion_;
};

}  // namespace mfc
