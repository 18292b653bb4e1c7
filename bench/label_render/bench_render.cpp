// Time to draw one label of the default layout at printer resolutions, as the print
// command draws it (into a page image here), with and without making the QR bitmap.
#include "label/LabelConfig.h"
#include "label/LabelRenderer.h"
#include "win/LocalDate.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <benchmark/benchmark.h>

#include <cstdlib>

namespace {

// Payload of the QR bitmap: made once before the loop, and again in each iteration of
// BM_MakeQrAndDrawLabel.
const char* kLink = "https://partner.example/getmobileapp/kv27one/index.html?bing=QXEF12345678ABCD";

// Page image exactly the size of the label rectangle at these resolutions. It carries its
// resolution in dots per metre (dpi / 0.0254: 203 dpi gives 7992, 600 dpi gives 23622), which
// QPainter uses as the device's dpi. Pixels are left unset; RenderLabel fills them.
QImage Page(const LabelConfig& cfg, int dpiX, int dpiY)
{
    const QRect r = label::LabelRect(cfg, 0, label::MmPerDot(dpiX), label::MmPerDot(dpiY));
    QImage image(r.width(), r.height(), QImage::Format_RGB32);
    image.setDotsPerMeterX(qRound(dpiX / 0.0254));
    image.setDotsPerMeterY(qRound(dpiY / 0.0254));
    return image;
}

void RenderLabel(benchmark::State& state, bool makeQr)
{
    const int dpiX = static_cast<int>(state.range(0));
    const int dpiY = static_cast<int>(state.range(1));
    LabelConfig cfg;
    cfg.SetBuiltInDefault();
    cfg.components[TIP_SLOT_QRCODE]->flag = 1;
    // Millimetres per dot on each axis. In the 300 by 600 case fx and fy differ, so the label is
    // scaled unequally across and down.
    const float fx = label::MmPerDot(dpiX);
    const float fy = label::MmPerDot(dpiY);
    QImage page = Page(cfg, dpiX, dpiY);
    const label::LabelTexts texts{"EF00000000A78514", "89860000000000000042", win::Today()};
    // Made before the loop so that BM_DrawLabel times drawing alone.
    QImage qr = label::MakeQrImage(kLink);
    for (auto _ : state) {
        if (makeQr)
            qr = label::MakeQrImage(kLink);
        // Cleared in each pass so every label is drawn onto a blank page.
        page.fill(Qt::white);
        QPainter painter(&page);
        label::DrawLabel(painter, cfg, qr, texts, label::LabelRect(cfg, 0, fx, fy), fx, fy);
        // The painter is ended before the bits are read, so the drawing is finished in the image.
        painter.end();
        benchmark::DoNotOptimize(page.constBits());
    }
    state.counters["dots"] = page.width() * page.height();
}

void BM_DrawLabel(benchmark::State& state)
{
    RenderLabel(state, false);
}

void BM_MakeQrAndDrawLabel(benchmark::State& state)
{
    RenderLabel(state, true);
}

// Each pair is {dpi across, dpi down}.
BENCHMARK(BM_DrawLabel)->Args({203, 203})->Args({300, 600})->Args({600, 600})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MakeQrAndDrawLabel)->Args({203, 203})->Args({600, 600})->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv)
{
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QGuiApplication app(argc, argv);
    // Installed once the application exists and before any benchmark draws text.
    label::InstallLabelFontSubstitution();
    benchmark::Initialize(&argc, argv);
    // An argument the library does not know ends the run with status 1 rather than being ignored.
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
