/*
 * Points the face names "黑体" and "SimHei" at one installed CJK face through Qt's global font
 * substitution table.
 */
#include "duilib/Fonts.h"

#include <QFont>
#include <QStringList>

namespace duilib {

void InstallFontAliases()
{
    const QString target = QStringLiteral("WenQuanYi Zen Hei");
    for (const QString& face : {QStringLiteral("黑体"), QStringLiteral("SimHei")}) {
        QFont::removeSubstitutions(face);
        QFont::insertSubstitution(face, target);
    }
}

}  // namespace duilib
