// Encodes arbitrary bytes and checks what every symbol must satisfy: its size, binary
// modules, finder and timing patterns, the dark module, and format information that
// names level L and the mask that was used.
#include "label/QrEncoder.h"

#include <cstdint>
#include <cstdlib>
#include <memory>

namespace {

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

int Distance(std::uint32_t a, std::uint32_t b) { return __builtin_popcount(a ^ b); }

std::uint32_t FormatWord(int maskNumber)
{
    std::uint32_t data = (1u << 3) | std::uint32_t(maskNumber);
    std::uint32_t rem = data;
    for (int i = 0; i < 10; ++i)
        rem = (rem << 1) ^ ((rem >> 9) * 0x537);
    return ((data << 10) | (rem & 0x3FF)) ^ 0x5412;
}

void CheckFinder(const QrEncoder& qr, int left, int top)
{
    for (int dy = 0; dy < 7; ++dy)
        for (int dx = 0; dx < 7; ++dx) {
            int ax = dx < 3 ? 3 - dx : dx - 3, ay = dy < 3 ? 3 - dy : dy - 3;
            int ring = ax > ay ? ax : ay;
            Check(qr.Module(left + dx, top + dy) == (ring != 2));
        }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static auto qr = std::make_unique<QrEncoder>();
    const int length = size > 20000 ? 20000 : int(size);
    const bool ok = qr->Encode(data, length);
    // Even without merging, a segment costs at most 28 bits per input byte: 200 bytes
    // always fit; nothing longer than 7089 bytes ever does.
    if (length >= 1 && length <= 200)
        Check(ok);
    if (length == 0 || length > QrEncoder::MAX_TEXT_BYTES)
        Check(!ok);
    if (!ok)
        return 0;

    const int n = qr->Side();
    Check(qr->Version() >= 1 && qr->Version() <= 40);
    Check(n == 4 * qr->Version() + 17);
    Check(qr->Mask() >= 0 && qr->Mask() <= 7);
    Check(qr->BitLength() > 0 && qr->BitLength() <= QrEncoder::MAX_STREAM_BITS);
    int total = 0;
    for (int i = 0; i < qr->SegmentCount(); ++i)
        total += qr->SegmentLength(i);
    Check(total == length);
    for (int x = 0; x < n; ++x)
        for (int y = 0; y < n; ++y)
            Check(qr->Modules()[x][y] <= 1);

    CheckFinder(*qr, 0, 0);
    CheckFinder(*qr, n - 7, 0);
    CheckFinder(*qr, 0, n - 7);
    for (int i = 8; i < n - 8; ++i) {
        Check(qr->Module(i, 6) == (i % 2 == 0));
        Check(qr->Module(6, i) == (i % 2 == 0));
    }
    Check(qr->Module(8, n - 8));

    // Both copies of the format information read back exactly as level L with this mask.
    std::uint32_t first = 0, second = 0;
    for (int i = 0; i < 15; ++i) {
        int x1, y1, x2, y2;
        if (i < 6) { x1 = 8; y1 = i; }
        else if (i == 6) { x1 = 8; y1 = 7; }
        else if (i == 7) { x1 = 8; y1 = 8; }
        else if (i == 8) { x1 = 7; y1 = 8; }
        else { x1 = 14 - i; y1 = 8; }
        if (i < 8) { x2 = n - 1 - i; y2 = 8; }
        else { x2 = 8; y2 = n - 15 + i; }
        first |= std::uint32_t(qr->Module(x1, y1)) << i;
        second |= std::uint32_t(qr->Module(x2, y2)) << i;
    }
    Check(first == second);
    Check(Distance(first, FormatWord(qr->Mask())) == 0);
    return 0;
}
