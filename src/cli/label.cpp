// kestrel-cli label: one row of labels for one camera, drawn by the program's label
// renderer into a PNG at a printer's resolution, or printed on the default printer.
#include "cli/Commands.h"

#include "label/LabelConfig.h"
#include "label/LabelRenderer.h"
#include "win/LocalDate.h"

#include <QImage>
#include <QPainter>
#include <QString>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// A PNG wider than this many dots would hold only labels past any printer's page.
constexpr int kMaxPngWidth = 20000;

int LabelUsage()
{
    std::fprintf(stderr,
                 "usage: kestrel-cli label --cloud-id ID --sn SERIAL --iccid ICCID [--layout FILE]\n"
                 "                         [--appurl URL] [--dpi 203|300x600] (--png FILE | --print)\n");
    return 2;
}

// "203" or "300x600": the resolutions across and down, 50 to 4800 dpi each.
bool ParseDpi(const char* text, int& dpiX, int& dpiY)
{
    char* end = nullptr;
    long x = std::strtol(text, &end, 10);
    long y = x;
    if (*end == 'x' || *end == 'X') {
        const char* rest = end + 1;
        y = std::strtol(rest, &end, 10);
        if (end == rest)
            return false;
    }
    if (*end != '\0' || x < 50 || x > 4800 || y < 50 || y > 4800)
        return false;
    dpiX = static_cast<int>(x);
    dpiY = static_cast<int>(y);
    return true;
}

// The width in dots of a row of cfg.num labels, as the row is laid out when printed.
int RowWidth(const LabelConfig& cfg, float mmPerDotX, float mmPerDotY)
{
    const std::vector<QRect> rects = label::LabelRowRects(cfg, mmPerDotX, mmPerDotY, kMaxPngWidth);
    return rects.empty() ? 0 : std::max(0, rects.back().x() + rects.back().width());
}

}  // namespace

int RunLabel(int argc, char** argv)
{
    std::string cloudId, serialNo, iccid, appUrl;
    const char* layoutPath = nullptr;
    const char* png = nullptr;
    bool print = false;
    int dpiX = 203, dpiY = 203;
    for (int i = 1; i < argc; ++i) {
        const bool hasValue = i + 1 < argc;
        if (std::strcmp(argv[i], "--cloud-id") == 0 && hasValue) {
            cloudId = argv[++i];
        } else if (std::strcmp(argv[i], "--sn") == 0 && hasValue) {
            serialNo = argv[++i];
        } else if (std::strcmp(argv[i], "--iccid") == 0 && hasValue) {
            iccid = argv[++i];
        } else if (std::strcmp(argv[i], "--layout") == 0 && hasValue) {
            layoutPath = argv[++i];
        } else if (std::strcmp(argv[i], "--appurl") == 0 && hasValue) {
            appUrl = argv[++i];
        } else if (std::strcmp(argv[i], "--dpi") == 0 && hasValue) {
            if (!ParseDpi(argv[++i], dpiX, dpiY)) {
                std::fprintf(stderr, "kestrel-cli label: --dpi takes N or NxM (50 to 4800)\n");
                return 2;
            }
        } else if (std::strcmp(argv[i], "--png") == 0 && hasValue) {
            png = argv[++i];
        } else if (std::strcmp(argv[i], "--print") == 0) {
            print = true;
        } else {
            return LabelUsage();
        }
    }
    if (!png && !print)
        return LabelUsage();

    label::InstallLabelFontSubstitution();

    LabelConfig cfg;
    if (layoutPath) {
        if (!cfg.LoadFromFile(layoutPath)) {
            std::fprintf(stderr, "kestrel-cli label: %s is not a label layout file\n", layoutPath);
            return 1;
        }
    } else {
        cfg.SetBuiltInDefault();
    }

    const QString refusal = label::CheckPrintTexts(cfg, cloudId, serialNo, iccid);
    if (!refusal.isEmpty()) {
        std::fprintf(stderr, "kestrel-cli label: %s\n", refusal.toUtf8().constData());
        return 1;
    }
    QImage qr;
    const _TIP_LABEL_PARAM* qrSlot = cfg.components[TIP_SLOT_QRCODE].get();
    if (qrSlot && qrSlot->bShow) {
        qr = label::MakeQrImage(label::QrText(cfg, appUrl, cloudId).c_str());
        if (qr.isNull()) {
            std::fprintf(stderr, "kestrel-cli label: 生成二维码失败请重试\n");
            return 1;
        }
    }
    const label::LabelTexts texts{serialNo, iccid, win::Today()};

    if (png) {
        const float fx = label::MmPerDot(dpiX);
        const float fy = label::MmPerDot(dpiY);
        const int width = RowWidth(cfg, fx, fy);
        const int height = label::LabelRect(cfg, 0, fx, fy).height();
        if (width <= 0 || height <= 0 || width > kMaxPngWidth || height > kMaxPngWidth) {
            std::fprintf(stderr, "kestrel-cli label: the layout gives a %d x %d dot page\n", width, height);
            return 1;
        }
        QImage image(width, height, QImage::Format_RGB32);
        image.setDotsPerMeterX(qRound(dpiX / 0.0254));
        image.setDotsPerMeterY(qRound(dpiY / 0.0254));
        image.fill(Qt::white);
        QPainter painter(&image);
        label::DrawLabelRow(painter, cfg, qr, texts, fx, fy);
        painter.end();
        if (!image.save(QString::fromLocal8Bit(png), "PNG")) {
            std::fprintf(stderr, "kestrel-cli label: cannot write %s\n", png);
            return 1;
        }
        std::printf("%s: %d x %d dots at %d x %d dpi\n", png, width, height, dpiX, dpiY);
    }

    if (print) {
        const label::PrintOutcome printed = label::PrintPage([&](QPainter& painter, float mmPerDotX, float mmPerDotY) {
            label::DrawLabelRow(painter, cfg, qr, texts, mmPerDotX, mmPerDotY);
        });
        switch (printed.status) {
        case label::PrintOutcome::Status::Printed:
            break;
        case label::PrintOutcome::Status::NoPrinter:
            std::fprintf(stderr, "kestrel-cli label: no default printer\n");
            return 1;
        case label::PrintOutcome::Status::NotStarted:
            std::fprintf(stderr, "kestrel-cli label: the printer did not start the job\n");
            return 1;
        case label::PrintOutcome::Status::Refused:
            std::fprintf(stderr, "kestrel-cli label: %s\n", printed.refusal.toUtf8().constData());
            return 1;
        }
        std::printf("sent to the default printer at %d x %d dpi\n", printed.dpiX, printed.dpiY);
    }
    return 0;
}
