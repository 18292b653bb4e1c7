#pragma once
// Qt's own texts (standard buttons, file dialogs) in the program's language, Chinese, so a
// message box's button reads "确定" like every text of the program around it.

#include <QTranslator>

#include <memory>

// Loads Qt's Chinese translations (qtbase_zh_CN from Qt's translations folder) and installs
// them in the application. Returns the translator, which stays installed while it lives, or
// null with a line on standard error when Qt's translations are not installed (then Qt's texts
// stay English).
std::unique_ptr<QTranslator> InstallQtTranslations();
