// The skins the program ships: every control the code looks up is there, of the right kind,
// and every picture a button names is a 54 x 18 strip of three 18 x 18 states.
#include "duilib/SkinLoader.h"
#include "duilib/UIlib.h"

#include <QImage>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <set>

namespace {

// Returns an empty string when the variable is unset, which the first test asserts against.
std::string SkinDir()
{
    const char* source = std::getenv("KESTREL_SOURCE_DIR");
    return source ? std::string(source) + "/skin/" : std::string();
}

// Pairs a control name with a check of the control's class.
struct Expect {
    const char* name;
    std::function<bool(CControlUI*)> kind;
};

// The check uses dynamic_cast, so a subclass of T passes as well.
template <class T>
std::function<bool(CControlUI*)> Is()
{
    return [](CControlUI* c) { return dynamic_cast<T*>(c) != nullptr; };
}

// Depth-first and pre-order: a control comes before its children, and only containers are
// descended into.
void Collect(CControlUI* c, std::vector<CControlUI*>& all)
{
    all.push_back(c);
    if (auto* box = dynamic_cast<CContainerUI*>(c))
        for (int i = 0; i < box->GetCount(); ++i)
            Collect(box->GetItemAt(i), all);
}

}  // namespace

TEST(ShippedSkins, HoldEveryNamedControl)
{
    ASSERT_FALSE(SkinDir().empty());
    CPaintManagerUI::SetResourcePath(SkinDir());
    // PlayCtrl.xml names no controls but is still loaded, so the pictures on its buttons are
    // checked.
    const std::vector<std::pair<std::string, std::vector<Expect>>> skins = {
        {"MainWnd.xml",
         {{"searchList", Is<CListExUI>()}, {"searchbtn", Is<CButtonUI>()}, {"login", Is<CButtonUI>()},
          {"upload", Is<CButtonUI>()}, {"previewBtn", Is<CButtonUI>()}, {"uploadFirewareBtn", Is<CButtonUI>()},
          {"printLabelBtn", Is<CButtonUI>()}, {"labelCfgBtn", Is<CButtonUI>()}, {"export", Is<CButtonUI>()},
          {"historyBtn", Is<CButtonUI>()},
          {"edit1", Is<CEditUI>()}, {"edit2", Is<CEditUI>()}, {"editPath", Is<CEditUI>()}}},
        {"PlayWnd.xml",
         {{"playWnd", Is<CContainerUI>()}, {"title", Is<CLabelUI>()}, {"btnClose", Is<CButtonUI>()},
          {"btnHD", Is<CButtonUI>()}, {"btnAudio", Is<CButtonUI>()}, {"btnSnapshot", Is<CButtonUI>()}}},
        {"PlayCtrl.xml", {}},
    };
    // These four pictures are checked even when no button attribute names them; every path starts
    // with "/", which is stripped before joining it to the skin folder.
    std::set<std::string> pictures = {"/image/low.png", "/image/hd.png", "/image/Sound_off.png", "/image/Sound_on.png"};
    for (const auto& [file, expected] : skins) {
        SCOPED_TRACE(file);
        duilib::SkinWindowInfo info;
        auto root = duilib::LoadSkinFile(SkinDir() + file, info);
        // LoadSkinFile returns a result that converts to false on failure and carries a reason.
        ASSERT_TRUE(root) << root.reason();
        CPaintManagerUI pm;
        // The root must go into a paint manager before FindControl can look controls up by name.
        pm.SetRoot(std::move(root).value());
        for (const Expect& e : expected) {
            CControlUI* c = pm.FindControl(e.name);
            ASSERT_TRUE(c) << e.name;
            EXPECT_TRUE(e.kind(c)) << e.name << " is a " << c->GetClass();
        }
        std::vector<CControlUI*> all;
        Collect(pm.GetRoot(), all);
        for (CControlUI* c : all)
            if (auto* b = dynamic_cast<CButtonUI*>(c))
                for (const char* attr : {"normalimage", "hotimage", "pushedimage"})
                    if (!b->GetImageAttribute(attr).empty())
                        pictures.insert(ParseImageRef(b->GetImageAttribute(attr)).file);
    }
    for (const std::string& picture : pictures) {
        SCOPED_TRACE(picture);
        QImage image(QString::fromStdString(SkinDir() + picture.substr(1)));
        ASSERT_FALSE(image.isNull());
        // A 54 x 18 picture holds three 18 x 18 states side by side at x = 0, 18 and 36; only
        // neighbouring states are compared, so the first and third may match.
        EXPECT_EQ(image.size(), QSize(54, 18));
        // The three states differ from each other.
        EXPECT_NE(image.copy(0, 0, 18, 18), image.copy(18, 0, 18, 18));
        EXPECT_NE(image.copy(18, 0, 18, 18), image.copy(36, 0, 18, 18));
    }
}

TEST(ShippedSkins, MainWindowLooksCalmAndDark)
{
    duilib::SkinWindowInfo info;
    auto root = duilib::LoadSkinFile(SkinDir() + "MainWnd.xml", info);
    ASSERT_TRUE(root) << root.reason();
    // The text colour must match exactly, while the background only has to be dark: qGray gives a
    // luminance from 0 to 255, and anything below 64 passes.
    EXPECT_EQ(info.textColor, 0xFFDCDCDCu);
    EXPECT_LT(qGray(info.bkColor), 64);
    CPaintManagerUI pm;
    pm.SetRoot(std::move(root).value());
    // The search button's text and the password edit's mode come from the skin alone, since no
    // window is created here.
    EXPECT_EQ(pm.FindControl("searchbtn")->GetText(), "开始搜索");
    EXPECT_TRUE(pm.FindControl<CEditUI>("edit2")->IsPasswordMode());
}
