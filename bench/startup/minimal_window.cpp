// The anchor of the start-up benchmark: the smallest Qt Widgets program with one window
// and a line of text in it, ending at its first painted frame as kestrel does (FirstFrame.h).
#include "FirstFrame.h"

#include <QApplication>
#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("minimal"));
    auto* layout = new QVBoxLayout(&window);
    layout->addWidget(new QLabel(QStringLiteral("一个窗口"), &window));
    window.resize(1024, 768);
    window.show();
    ExitAtFirstFrame(window);
    return application.exec();
}
