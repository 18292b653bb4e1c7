#include "label/designer/DesignerChecks.h"

#include "label/LabelConfig.h"
#include "label/designer/DesignerText.h"
#include "win/CodePage.h"

#include <QSize>

namespace label {
namespace {

double Number(const QString& text)
{
    return LeadingDouble(text.toStdString());
}

std::string Utf8(const QString& text)
{
    return text.toStdString();
}

}  // namespace

kestrel::Result<CanvasValues> CheckCanvasBoxes(const CanvasBoxes& b)
{
    using R = kestrel::Result<CanvasValues>;
    CanvasValues v;
    v.width = Number(b.width);
    v.height = Number(b.height);
    v.qrSide = Number(b.qrSide);
    v.font = Number(b.font);
    if (b.width.isEmpty())
        return R::Fail("标签宽度不能为空");
    if (b.height.isEmpty())
        return R::Fail("标签高度不能为空");
    if (b.qrShown && b.qrSide.isEmpty())
        return R::Fail("二维码尺寸不能为空");
    // The size box serves the serial and date lines; it is checked only when one shows.
    if (b.snShown || b.dateShown) {
        if (b.font.isEmpty())
            return R::Fail("字体不能为空");
        if (!(v.font >= 1.0 && v.font <= 5.0))
            return R::Fail("字体不符合规定");
    }
    // The ranges the boxes' hints give: a label narrower or lower than a millimetre holds
    // nothing and only multiplies the labels of a row.
    if (!(v.width >= LabelConfig::WIDTH_MIN && v.width <= LabelConfig::WIDTH_MAX))
        return R::Fail("标签宽度不在规定范围");
    if (!(v.height >= LabelConfig::HEIGHT_MIN && v.height <= LabelConfig::HEIGHT_MAX))
        return R::Fail("标签高度不在规定范围");
    // A shown QR square must fit the label: a larger one cannot be printed whole (and one of
    // kilometres cannot even be shown).
    if (b.qrShown) {
        if (!(v.qrSide >= LabelConfig::QR_SIDE_MIN && v.qrSide <= LabelConfig::QR_SIDE_MAX))
            return R::Fail("二维码尺寸不在规定范围");
        if (v.qrSide > v.width || v.qrSide > v.height)
            return R::Fail("二维码尺寸超出标签大小");
    }
    return v;
}

kestrel::Result<RowValues> CheckGapAndCount(const QString& gapText, const QString& countText)
{
    using R = kestrel::Result<RowValues>;
    if (gapText.isEmpty())
        return R::Fail("标签间隔不能为空");
    if (countText.isEmpty())
        return R::Fail("标签数量不能为空");
    RowValues v;
    v.gap = Number(gapText);
    v.count = LeadingInt(Utf8(countText));
    if (!(v.gap > 0 && v.gap <= 2))
        return R::Fail("标签间隔不符合规定");
    if (v.count < LabelConfig::PER_ROW_MIN || v.count > LabelConfig::PER_ROW_MAX)
        return R::Fail("每行标签数量不符合规定(" + std::to_string(LabelConfig::PER_ROW_MIN) + "-" +
                       std::to_string(LabelConfig::PER_ROW_MAX) + ")");
    return v;
}

kestrel::Result<ComponentValues> CheckComponentBoxes(const ComponentBoxes& b)
{
    using R = kestrel::Result<ComponentValues>;
    const bool isQr = b.index == static_cast<int>(TIP_SLOT_QRCODE);
    ComponentValues v;
    v.font = b.currentFont;
    if (!isQr) {
        v.text = b.text;
        if (b.text.isEmpty())
            return R::Fail(COMPONENT_TEXT_EMPTY);
        // A component's text is stored in at most this many bytes of the layout file's
        // code page; a longer one is refused here rather than cut short.
        if (win::Utf8ToGbk(Utf8(b.text)).size() > LabelConfig::VALUE_MAX_BYTES)
            return R::Fail("文本不能超过" + std::to_string(LabelConfig::VALUE_MAX_BYTES) + "个字节");
        if (b.font.isEmpty())
            return R::Fail("字体大小不能为空");
        v.font = Number(b.font);
        if (!(v.font >= 1 && v.font <= 5))
            return R::Fail("字体大小必须在(1-5)");
    }
    if (b.x.isEmpty())
        return R::Fail("坐标轴X 不能为空");
    v.x = Number(b.x);
    if (b.y.isEmpty())
        return R::Fail("坐标轴Y 不能为空");
    v.y = Number(b.y);

    bool fits = true;
    if (isQr) {
        fits = !(b.qrSide + v.x > b.labelWidth || b.qrSide + v.y > b.labelHeight);
    } else {
        const QSize extent = MeasureLabelText(v.text, v.font, b.scale);
        fits = !(extent.width() / b.scale + v.x > b.labelWidth ||
                 extent.height() / b.scale + v.y > b.labelHeight);
    }
    if (!fits)
        return R::Fail("组件超出标签范围，请修改坐标或者字体！");
    return v;
}

}  // namespace label
