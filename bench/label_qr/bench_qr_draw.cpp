// Drawing a label's QR square: the one-pixel-per-module picture stretched onto its box (as
// labels were drawn before) against whole-dot rectangles, one per run of dark modules (as
// they are drawn now), on a 600 dpi and a 203 dpi page and into a PDF print job at 600 dpi.
#include "label/LabelRenderer.h"

#include <QBuffer>
#include <QGuiApplication>
#include <QImage>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>

#include <benchmark/benchmark.h>

#include <string>

namespace {

const char* kCloudId = "QXKV27A1B2C3D4E5F6G7";
const std::string kAppLink = std::string("https://partner.example/getmobileapp/kv27one/index.html?bing=") + kCloudId;

const char* Payload(int which)
{
    return which == 0 ? kCloudId : kAppLink.c_str();
}

// The default layout's 20 mm square at 3 mm from the label's corner.
QRect QrBox(int dpi)
{
    const float f = label::MmPerDot(dpi);
    const int at = label::MmToDots(3.0, f, 0);
    return QRect(at, at, label::MmToDots(20.0, f, at) - at, label::MmToDots(20.0, f, at) - at);
}

void Stretched(QPainter& p, const QImage& qr, const QRect& box)
{
    p.setRenderHint(QPainter::SmoothPixmapTransform, false);
    p.setRenderHint(QPainter::LosslessImageRendering, true);
    p.drawImage(box, qr);
}

void Rectangles(QPainter& p, const QImage& qr, const QRect& box)
{
    label::DrawQrModules(p, qr, box);
}

template <void (*Draw)(QPainter&, const QImage&, const QRect&)>
void BM_OnImage(benchmark::State& state)
{
    const int dpi = int(state.range(1));
    const QImage qr = label::MakeQrImage(Payload(int(state.range(0))));
    const QRect box = QrBox(dpi);
    QImage page(box.right() + box.left() + 1, box.bottom() + box.top() + 1, QImage::Format_RGB32);
    page.fill(Qt::white);  // once: the same dots are drawn over again each time
    for (auto _ : state) {
        QPainter p(&page);
        Draw(p, qr, box);
        p.end();
        benchmark::DoNotOptimize(page.constBits());
    }
    state.counters["modules"] = qr.width();
    state.counters["dots"] = box.width();
}

template <void (*Draw)(QPainter&, const QImage&, const QRect&)>
void BM_IntoPdf(benchmark::State& state)
{
    const QImage qr = label::MakeQrImage(Payload(int(state.range(0))));
    const QRect box = QrBox(600);
    for (auto _ : state) {
        QBuffer out;
        out.open(QIODevice::WriteOnly);
        QPdfWriter pdf(&out);
        pdf.setResolution(600);
        pdf.setPageSize(QPageSize(QSizeF(40, 30), QPageSize::Millimeter));
        QPainter p(&pdf);
        Draw(p, qr, box);
        p.end();
        benchmark::DoNotOptimize(out.data().size());
    }
}

}  // namespace

// Real time: the raster engine hands large stretches to worker threads, whose work the
// calling thread's CPU time does not show.
BENCHMARK(BM_OnImage<Stretched>)->ArgsProduct({{0, 1}, {203, 600}})->ArgNames({"applink", "dpi"})->UseRealTime();
BENCHMARK(BM_OnImage<Rectangles>)->ArgsProduct({{0, 1}, {203, 600}})->ArgNames({"applink", "dpi"})->UseRealTime();
BENCHMARK(BM_IntoPdf<Stretched>)->DenseRange(0, 1)->ArgName("applink");
BENCHMARK(BM_IntoPdf<Rectangles>)->DenseRange(0, 1)->ArgName("applink");

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
