// The skin vocabulary: values, the loader, attributes from code.
#include "SkinFixture.h"
#include "duilib/SkinLoader.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

using namespace duilib;

TEST(SkinValues, ParseTable)
{
    // A colour is # followed by eight hex digits (ARGB), or six digits, which get alpha FF. A
    // missing #, seven digits, a non-hex digit, empty text or a trailing space all give nullopt.
    struct {
        const char* text;
        std::optional<uint32_t> colour;
    } colours[] = {
        {"#FF6A6E72", 0xFF6A6E72u}, {"#80dcdcdc", 0x80DCDCDCu}, {"#6A6E72", 0xFF6A6E72u},
        {"FF6A6E72", std::nullopt}, {"#FF6A6E7", std::nullopt}, {"#GG6A6E72", std::nullopt},
        {"", std::nullopt},          {"#FF6A6E72 ", std::nullopt},
    };
    for (const auto& c : colours)
        EXPECT_EQ(ParseColor(c.text), c.colour) << c.text;

    // ParseInt trims surrounding spaces but refuses trailing units, empty text and values too
    // large for int.
    EXPECT_EQ(ParseInt(" 24 "), 24);
    EXPECT_EQ(ParseInt("-3"), -3);
    EXPECT_EQ(ParseInt("24px"), std::nullopt);
    EXPECT_EQ(ParseInt(""), std::nullopt);
    EXPECT_EQ(ParseInt("99999999999"), std::nullopt);

    // Left, top, right, bottom becomes a QRect: 18,0,36,18 gives x 18, y 0, width 36-18=18 and
    // height 18. Exactly four numbers are required.
    EXPECT_EQ(ParseLtrb("18,0,36,18"), QRect(18, 0, 18, 18));
    EXPECT_EQ(ParseLtrb("1,2,3"), std::nullopt);
    EXPECT_EQ(ParseLtrb("1,2,3,4,5"), std::nullopt);

    // The quoted form gives both file and source rectangle, and a bare path gives the file with a
    // null source.
    const ImageRef full = ParseImageRef("file='/image/Sound_off.png' source='36,0,54,18'");
    EXPECT_EQ(full.file, "/image/Sound_off.png");
    EXPECT_EQ(full.source, QRect(36, 0, 18, 18));
    const ImageRef bare = ParseImageRef("/image/low.png");
    EXPECT_EQ(bare.file, "/image/low.png");
    EXPECT_TRUE(bare.source.isNull());
}

TEST(SkinLoader, BuildsTheTreeAndAppliesAttributes)
{
    SkinWindowInfo info;
    // ParseSkin puts the Window element's own attributes into info rather than into a control, and
    // returns the tree of controls below it.
    auto root = ParseSkin(R"(<?xml version="1.0" encoding="UTF-8"?>
<Window size="640,480" bkcolor="#FF25272B" textcolor="#FFDCDCDC" font="13" caption="预览">
  <VerticalLayout inset="4,4,4,4" childpadding="2">
    <HorizontalLayout height="30">
      <Label name="title" text="标题" align="center"/>
      <Edit name="edit2" password="true" width="100"/>
      <Unknown name="ghost"><Button name="inside"/></Unknown>
      <Button name="searchbtn" text="开始搜索" width="120" textcolor="#FF112233"/>
    </HorizontalLayout>
    <ListEx name="searchList" checkbox="true"/>
  </VerticalLayout>
</Window>)", info);
    // reason() carries the error text when parsing fails.
    ASSERT_TRUE(root) << root.reason();
    EXPECT_EQ(info.size, QSize(640, 480));
    EXPECT_EQ(info.bkColor, 0xFF25272Bu);
    EXPECT_EQ(info.textColor, 0xFFDCDCDCu);
    EXPECT_EQ(info.fontSize, 13);
    EXPECT_EQ(info.caption, "预览");

    CPaintManagerUI pm;
    pm.SetRoot(std::move(root).value());
    // An unknown tag is dropped together with its children, so neither "ghost" nor "inside"
    // exists. An empty name matches nothing.
    EXPECT_EQ(pm.FindControl("ghost"), nullptr);
    EXPECT_EQ(pm.FindControl("inside"), nullptr);
    EXPECT_EQ(pm.FindControl(""), nullptr);

    auto* title = pm.FindControl<CLabelUI>("title");
    ASSERT_TRUE(title);
    EXPECT_EQ(title->GetText(), "标题");
    EXPECT_EQ(static_cast<QLabel*>(title->GetWidget())->alignment(), Qt::AlignCenter);

    auto* edit = pm.FindControl<CEditUI>("edit2");
    ASSERT_TRUE(edit);
    EXPECT_TRUE(edit->IsPasswordMode());
    EXPECT_EQ(edit->GetFixedWidth(), 100);

    auto* button = pm.FindControl<CButtonUI>("searchbtn");
    ASSERT_TRUE(button);
    EXPECT_EQ(button->GetText(), "开始搜索");
    EXPECT_EQ(button->GetTextColor(), 0xFF112233u);
    // Controls in a tree set as root report that manager.
    EXPECT_EQ(button->GetManager(), &pm);

    // A lookup of the wrong kind finds nothing rather than a control of another kind.
    EXPECT_EQ(pm.FindControl<CListExUI>("searchbtn"), nullptr);
    EXPECT_TRUE(pm.FindControl<CListExUI>("searchList"));
}

TEST(SkinLoader, RefusesWhatIsNotASkin)
{
    SkinWindowInfo info;
    // The unclosed Label makes the XML malformed, and the reason says so.
    auto notXml = ParseSkin("<Window><Label></Window>", info);
    EXPECT_FALSE(notXml);
    EXPECT_NE(notXml.reason().find("XML"), std::string::npos) << notXml.reason();
    // Well-formed XML without a Window root is refused, with a reason.
    auto noWindow = ParseSkin("<Dialog/>", info);
    EXPECT_FALSE(noWindow);
    EXPECT_FALSE(noWindow.reason().empty());
    // For a file that cannot be read, the reason names the path.
    auto missing = LoadSkinFile("/nonexistent/skin.xml", info);
    EXPECT_FALSE(missing);
    EXPECT_NE(missing.reason().find("/nonexistent/skin.xml"), std::string::npos);
}

TEST(SkinLoader, DeepNestingIsBounded)
{
    // 5000 nested layouts: the parse still succeeds, yet the button at the bottom is not in the
    // tree.
    std::string xml = "<Window>";
    for (int i = 0; i < 5000; ++i)
        xml += "<VerticalLayout>";
    xml += "<Button name=\"deep\"/>";
    for (int i = 0; i < 5000; ++i)
        xml += "</VerticalLayout>";
    xml += "</Window>";
    SkinWindowInfo info;
    auto root = ParseSkin(xml, info);
    ASSERT_TRUE(root) << root.reason();
    CPaintManagerUI pm;
    pm.SetRoot(std::move(root).value());
    EXPECT_EQ(pm.FindControl("deep"), nullptr);
}

TEST(SkinAttributes, CodeAndSkinShareOnePath)
{
    // The same attribute given in a skin and from code gives the same control.
    SkinFolder folder;
    const char* image = "file='/image/Sound_on.png' source='18,0,36,18'";
    SkinWindowInfo info;
    auto root = ParseSkin(std::string("<Window><Button name=\"b\" hotimage=\"") + image + "\" bkcolor=\"#FF010203\"/></Window>", info);
    ASSERT_TRUE(root) << root.reason();
    // The Window element yields no control of its own here, so the root is the Button itself.
    auto* fromSkin = dynamic_cast<CButtonUI*>(root->get());
    ASSERT_TRUE(fromSkin);

    CButtonUI fromCode;
    EXPECT_TRUE(fromCode.SetAttribute("hotimage", image));
    EXPECT_TRUE(fromCode.SetAttribute("bkcolor", "#FF010203"));
    // Both paths must store the same image reference and colour.
    EXPECT_EQ(fromCode.GetImageAttribute("hotimage"), fromSkin->GetImageAttribute("hotimage"));
    EXPECT_EQ(fromCode.GetBkColor(), fromSkin->GetBkColor());

    // A value that does not read leaves the control as it was.
    EXPECT_FALSE(fromCode.SetAttribute("bkcolor", "red"));
    EXPECT_EQ(fromCode.GetBkColor(), 0xFF010203u);
    // An unknown attribute name is reported as false.
    EXPECT_FALSE(fromCode.SetAttribute("no-such-attribute", "1"));
}

TEST(SkinAttributes, ButtonPaintsTheSourceSquareOfItsImage)
{
    SkinFolder folder;
    // Three 18x18 states: red, green, blue.
    QImage strip(54, 18, QImage::Format_ARGB32);
    strip.fill(Qt::red);
    for (int x = 18; x < 36; ++x)
        for (int y = 0; y < 18; ++y)
            strip.setPixel(x, y, qRgb(0, 255, 0));
    for (int x = 36; x < 54; ++x)
        for (int y = 0; y < 18; ++y)
            strip.setPixel(x, y, qRgb(0, 0, 255));
    // Saved inside the folder, where the skin text refers to it as /image/strip.png.
    folder.WriteImage("image/strip.png", strip);

    CButtonUI button;
    button.GetWidget()->resize(18, 18);
    // Samples the centre of the 18x18 button, which falls inside whichever 18-pixel square is
    // painted.
    auto pixel = [&] { return button.GetWidget()->grab().toImage().pixelColor(9, 9); };

    // Source 36..54 is the third square, blue. Source 18..36 is the second, green.
    button.SetAttribute("normalimage", "file='/image/strip.png' source='36,0,54,18'");
    EXPECT_EQ(pixel(), QColor(Qt::blue));
    button.SetAttribute("normalimage", "file='/image/strip.png' source='18,0,36,18'");
    EXPECT_EQ(pixel(), QColor(0, 255, 0));
    // A bare strip shows the square of the current state (normal).
    button.SetAttribute("normalimage", "/image/strip.png");
    EXPECT_EQ(pixel(), QColor(Qt::red));
    // A picture that cannot be read paints nothing and breaks nothing.
    button.SetAttribute("normalimage", "/image/missing.png");
    // Painting must simply complete, with no image to draw.
    button.GetWidget()->grab();
}

TEST(SkinLoader, BuildingATreeOpensNoWindow)
{
    SkinWindowInfo info;
    // "e" is hidden by its skin attribute, so it should stay hidden even once the tree is shown.
    auto root = ParseSkin(R"(<Window><HorizontalLayout><Label name="a"/><Button name="b"/><Edit name="c"/>
        <ListEx name="d"/><Control name="e" visible="false"/></HorizontalLayout></Window>)", info);
    ASSERT_TRUE(root) << root.reason();
    CPaintManagerUI pm;
    pm.SetRoot(std::move(root).value());
    // Making a control visible in a tree that has no parent window must not open a top-level
    // window.
    pm.FindControl("a")->SetVisible(true);
    for (QWidget* w : QApplication::topLevelWidgets())
        EXPECT_FALSE(w->isVisible()) << w->metaObject()->className();

    // Inside a shown window the tree shows, apart from what was hidden.
    QWidget window;
    // Reparenting the root's widget into a shown window shows the tree.
    pm.GetRoot()->GetWidget()->setParent(&window);
    window.show();
    EXPECT_TRUE(pm.FindControl("b")->GetWidget()->isVisible());
    EXPECT_FALSE(pm.FindControl("e")->GetWidget()->isVisible());
    pm.FindControl("e")->SetVisible(true);
    EXPECT_TRUE(pm.FindControl("e")->GetWidget()->isVisible());
    // Locals go in reverse order, so window, which now parents the root's widget, would be
    // destroyed before pm. Clearing the root first ends the tree while both still exist.
    pm.SetRoot(nullptr);
}
