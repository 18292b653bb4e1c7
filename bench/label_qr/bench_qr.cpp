// QR encode throughput at level L: QrEncoder against libqrencode and nayuki's qrcodegen on
// the payloads a label carries, with the heap allocations each encode makes.
#include "label/QrEncoder.h"

#include <benchmark/benchmark.h>
#include <qrcodegen.hpp>
#include <qrencode.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <random>
#include <string>

// ---- allocation counting: every malloc-family call and every operator new --------------

extern "C" void* __libc_malloc(std::size_t);
// Declarations of glibc's own allocator entry points, so the replacements below can count a call
// and still hand it to the real allocator.
extern "C" void* __libc_calloc(std::size_t, std::size_t);
extern "C" void* __libc_realloc(void*, std::size_t);
extern "C" void __libc_free(void*);

namespace {
// Allocation calls made in the whole process, counted by the malloc, calloc and realloc
// replacements; free is not counted, so this is calls, not live blocks.
std::atomic<long long> g_allocations{0};
}

// Defining these extern "C" symbols in the program replaces the allocator for every library linked
// in, so libqrencode's and qrcodegen's allocations are counted as well as QrEncoder's.
extern "C" void* malloc(std::size_t n)
{
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(n);
}
extern "C" void* calloc(std::size_t n, std::size_t size)
{
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_calloc(n, size);
}
// Every realloc counts as one allocation, whether it grows, shrinks or starts from a null pointer.
extern "C" void* realloc(void* p, std::size_t n)
{
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_realloc(p, n);
}
extern "C" void free(void* p) { __libc_free(p); }

// A zero-byte request is raised to one byte, so new still returns a distinct non-null pointer that
// the malloc replacement counts.
void* operator new(std::size_t n)
{
    if (void* p = malloc(n ? n : 1))
        return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return operator new(n); }
void operator delete(void* p) noexcept { free(p); }
void operator delete[](void* p) noexcept { free(p); }
void operator delete(void* p, std::size_t) noexcept { free(p); }
void operator delete[](void* p, std::size_t) noexcept { free(p); }

namespace {

// Indices 0 to 3 choose the payload; any larger value also gets the long text. The strings are
// built once, on first use, and shared by all three benchmarks.
const std::string& Payload(int which)
{
    static const std::string iccid = "89860312345678901234";
    static const std::string cloudId = "QXKV27A1B2C3D4E5F6G7";
    static const std::string appLink =
        "https://partner.example/getmobileapp/kv27one/index.html?bing=" + cloudId;
    // The fixed seed gives the same text on every run. Characters are added one at a time, so the
    // text ends at exactly 2900 of them.
    static const std::string large = [] {
        // Printable mixed text: words, digits, capitals, punctuation.
        std::mt19937 rng(20230109);
        const std::string chars = "abcdefghijklmnopqrstuvwxyz ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.,:;/-_";
        std::string s;
        while (s.size() < 2900)
            s += chars[rng() % chars.size()];
        return s;
    }();
    switch (which) {
    case 0: return iccid;
    case 1: return cloudId;
    case 2: return appLink;
    default: return large;
    }
}

const char* PayloadName(int which)
{
    static const char* names[] = {"iccid20", "cloudid20", "applink", "text2900"};
    return names[which];
}

// Per-encode allocations are a plain average, for example 3000 counted calls over 1000 iterations
// gives 3; the version is the one from the last encode.
void Report(benchmark::State& state, long long allocations, int version)
{
    state.counters["allocs_per_encode"] =
        benchmark::Counter(double(allocations) / double(state.iterations()));
    state.counters["version"] = version;
    state.SetLabel(PayloadName(int(state.range(0))));
}

void BM_QrEncoder(benchmark::State& state)
{
    const std::string& text = Payload(int(state.range(0)));
    auto qr = std::make_unique<QrEncoder>();  // one encoder, reused: Encode itself must not allocate
    // The count starts after the encoder is built, so only Encode's own allocations are measured.
    long long before = g_allocations.load();
    for (auto _ : state) {
        bool ok = qr->Encode(text.c_str());
        benchmark::DoNotOptimize(ok);
        benchmark::DoNotOptimize(qr->Modules()[0][0]);
    }
    long long allocations = g_allocations.load() - before;
    Report(state, allocations, qr->Version());
}

void BM_Libqrencode(benchmark::State& state)
{
    const std::string& text = Payload(int(state.range(0)));
    long long before = g_allocations.load();
    int version = 0;
    for (auto _ : state) {
        // Version 0 lets libqrencode pick the smallest version that fits; the text is encoded in
        // 8-bit mode, case-sensitive.
        QRcode* code = QRcode_encodeString(text.c_str(), 0, QR_ECLEVEL_L, QR_MODE_8, 1);
        version = code->version;
        benchmark::DoNotOptimize(code->data);
        QRcode_free(code);
    }
    Report(state, g_allocations.load() - before, version);
}

void BM_Qrcodegen(benchmark::State& state)
{
    using qrcodegen::QrCode;
    using qrcodegen::QrSegment;
    const std::string& text = Payload(int(state.range(0)));
    long long before = g_allocations.load();
    int version = 0;
    for (auto _ : state) {
        // Versions 1 to 40 with the mask chosen automatically; boostEcl set to false keeps the
        // level at LOW, matching the other two encoders.
        QrCode code = QrCode::encodeSegments(QrSegment::makeSegments(text.c_str()), QrCode::Ecc::LOW, 1, 40, -1, false);
        version = code.getVersion();
        benchmark::DoNotOptimize(code);
    }
    Report(state, g_allocations.load() - before, version);
}

} // namespace

// DenseRange(0, 3) runs each encoder on all four payloads, matching the four names in PayloadName.
BENCHMARK(BM_QrEncoder)->DenseRange(0, 3);
BENCHMARK(BM_Libqrencode)->DenseRange(0, 3);
BENCHMARK(BM_Qrcodegen)->DenseRange(0, 3);

BENCHMARK_MAIN();
