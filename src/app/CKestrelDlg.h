#pragma once
// The frame: a fixed 1024 x 768 window titled "Marlow v20230109" whose whole client area is
// the main window. Return and Escape never close it; closing it ends the run.

#include <QDialog>
#include <QIcon>
#include <QPointer>

#include <string>

class CKestrelApp;
class CMainWnd;

class CKestrelDlg : public QDialog {
public:
    explicit CKestrelDlg(CKestrelApp& app, QWidget* parent = nullptr);

    // Title, icon, geometry and the main window. Runs once; DoModal runs it when needed.
    bool OnInitDialog();
    // Runs the frame modally until it is closed. Returns the dialog's result.
    int DoModal();

    // The program's icon, drawn at the usual sizes.
    static QIcon MakeIcon();

    // The main window; not owned: it deletes itself with its window. Null once it is gone.
    CMainWnd* GetMainWnd() const;
    CMainWnd* mainWnd = nullptr;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void moveEvent(QMoveEvent* event) override;

private:
    // Makes the outer size (frame included) 1024 x 768 and centres the frame on its screen.
    void PlaceFrame();

    CKestrelApp& app;
    QPointer<QWidget> mainHost;
    bool initialised = false;
    QSize frameExtra{-1, -1};   // what the window manager's frame added when last placed
    // Where the start-up load kept an unreadable layout file; emptied once the dealer is told.
    std::string unreadableLayout;
};
