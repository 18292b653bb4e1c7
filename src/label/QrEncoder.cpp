#include "label/QrEncoder.h"

#include <array>
#include <cstring>

namespace {

// ---------------------------------------------------------------------------------------
// Tables of the symbol standard, level L only.

// Total codewords (data + error correction) per version.
constexpr std::int16_t TOTAL_CODEWORDS[41] = {
    0,    26,   44,   70,   100,  134,  172,  196,  242,  292,  346,  404,  466,  532,
    581,  655,  733,  815,  901,  991,  1085, 1156, 1258, 1364, 1474, 1588, 1706, 1828,
    1921, 2051, 2185, 2323, 2465, 2611, 2761, 2876, 3034, 3196, 3362, 3532, 3706};
// Error-correction codewords per block at level L.
constexpr std::int8_t EC_PER_BLOCK_L[41] = {
    0,  7,  10, 15, 20, 26, 18, 20, 24, 30, 18, 20, 24, 26, 30, 22, 24, 28, 30, 28, 28,
    28, 28, 30, 30, 26, 28, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30};
// Reed-Solomon blocks at level L.
constexpr std::int8_t BLOCKS_L[41] = {
    0,  1,  1,  1,  1,  1,  2,  2,  2,  2,  4,  4,  4,  4,  4,  6,  6,  6,  6,  7,  8,
    8,  9,  9,  10, 12, 12, 12, 13, 14, 15, 16, 17, 18, 19, 19, 20, 21, 22, 24, 25};
// Spacing of the alignment pattern centres (from the last one towards the first, which
// is always 6). Versions 2..6 have two centres, so the step is simply side - 13.
constexpr std::int8_t ALIGN_STEP[41] = {
    0,  0,  0,  0,  0,  0,  0,  16, 18, 20, 22, 24, 26, 28, 20, 22, 24, 24, 26, 28, 28,
    22, 24, 24, 26, 26, 28, 28, 24, 24, 26, 26, 26, 28, 28, 24, 26, 26, 26, 28, 28};

constexpr int DataCapacity(int version)
{
    return TOTAL_CODEWORDS[version] - EC_PER_BLOCK_L[version] * BLOCKS_L[version];
}

// Character-count indicator widths per version group (1-9, 10-26, 27-40) and mode
// (numeric, alphanumeric, byte, Kanji).
constexpr int COUNT_WIDTH[3][4] = {{10, 9, 8, 8}, {12, 11, 16, 10}, {14, 13, 16, 12}};
constexpr int GROUP_FIRST[3] = {1, 10, 27};
constexpr int GROUP_LAST[3] = {9, 26, 40};

enum Mode : std::uint8_t { NUMERIC = 0, ALNUM = 1, BYTE = 2, KANJI = 3 };

// Alphanumeric value of each byte, -1 when the byte is not in the 45-character set.
constexpr std::array<std::int8_t, 256> ALNUM_VALUE = [] {
    std::array<std::int8_t, 256> t{};
    for (auto& v : t)
        v = -1;
    for (int c = 0; c < 10; ++c)
        t['0' + c] = std::int8_t(c);
    for (int c = 0; c < 26; ++c)
        t['A' + c] = std::int8_t(10 + c);
    const char* extra = " $%*+-./:";
    for (int i = 0; extra[i]; ++i)
        t[std::uint8_t(extra[i])] = std::int8_t(36 + i);
    return t;
}();

// ---------------------------------------------------------------------------------------
// GF(256) with field polynomial 0x11D, generator element 2.

struct Gf {
    std::uint8_t exp[512];
    std::uint8_t log[256];
};

constexpr Gf GF = [] {
    Gf g{};
    int x = 1;
    for (int i = 0; i < 255; ++i) {
        g.exp[i] = std::uint8_t(x);
        g.log[x] = std::uint8_t(i);
        x <<= 1;
        if (x & 0x100)
            x ^= 0x11D;
    }
    for (int i = 255; i < 512; ++i)
        g.exp[i] = g.exp[i - 255];
    return g;
}();

constexpr std::uint8_t GfMul(std::uint8_t a, std::uint8_t b)
{
    return (a == 0 || b == 0) ? 0 : GF.exp[GF.log[a] + GF.log[b]];
}

// Generator polynomial of degree n = product of (x - 2^i), i = 0..n-1, stored as the
// logarithms of its coefficients below the leading 1, highest degree first.
struct Generators {
    std::uint8_t logCoef[31][30];
};

constexpr Generators GENERATORS = [] {
    Generators g{};
    for (int n = 1; n <= 30; ++n) {
        std::uint8_t poly[31] = {1};  // poly[0] is the leading coefficient
        int degree = 0;
        for (int i = 0; i < n; ++i) {
            std::uint8_t root = GF.exp[i];
            // Multiply by (x + root): new[k] = old[k] + root * old[k-1].
            ++degree;
            for (int k = degree; k >= 1; --k)
                poly[k] = std::uint8_t(poly[k] ^ GfMul(root, poly[k - 1]));
        }
        for (int k = 1; k <= n; ++k)
            g.logCoef[n][k - 1] = GF.log[poly[k]];  // coefficients are never 0
    }
    return g;
}();

// ---------------------------------------------------------------------------------------
// The eight mask patterns; x is the column, y the row.

constexpr bool MaskBit(int m, int x, int y)
{
    switch (m) {
    case 0: return (x + y) % 2 == 0;
    case 1: return y % 2 == 0;
    case 2: return x % 3 == 0;
    case 3: return (x + y) % 3 == 0;
    case 4: return (y / 2 + x / 3) % 2 == 0;
    case 5: return (x * y) % 2 + (x * y) % 3 == 0;
    case 6: return ((x * y) % 2 + (x * y) % 3) % 2 == 0;
    default: return ((x + y) % 2 + (x * y) % 3) % 2 == 0;
    }
}

// Every mask repeats with a period dividing 12 in both directions, so one 192-bit line
// per mask and residue covers all rows (and, transposed, all columns).
struct MaskLines {
    std::uint64_t row[8][12][3];  // bit x + 4: mask at (x, y) for y % 12 == index
    std::uint64_t col[8][12][3];  // bit y + 4: mask at (x, y) for x % 12 == index
};

constexpr MaskLines MASK_LINES = [] {
    MaskLines t{};
    for (int m = 0; m < 8; ++m)
        for (int r = 0; r < 12; ++r)
            for (int i = 0; i < QrEncoder::MAX_SIDE; ++i) {
                int bit = i + 4;
                if (MaskBit(m, i, r))
                    t.row[m][r][bit / 64] |= std::uint64_t(1) << (bit % 64);
                if (MaskBit(m, r, i))
                    t.col[m][r][bit / 64] |= std::uint64_t(1) << (bit % 64);
            }
    return t;
}();

// Module flags while the symbol is built.
constexpr std::uint8_t FLAG_DARK = 0x01;      // colour of a function module
constexpr std::uint8_t FLAG_RAW = 0x02;       // unmasked value of a data module
constexpr std::uint8_t FLAG_FUNCTION = 0x80;  // finder, separator, timing, alignment,
                                              // format or version module

std::uint32_t FormatBits(int m)
{
    std::uint32_t data = (1u << 3) | std::uint32_t(m);  // level L = 01
    std::uint32_t rem = data;
    for (int i = 0; i < 10; ++i)
        rem = (rem << 1) ^ ((rem >> 9) * 0x537);
    return ((data << 10) | (rem & 0x3FF)) ^ 0x5412;
}

// Both copies of format bit i (0 = least significant) for a symbol of the given side.
void FormatPositions(int i, int side, int& x1, int& y1, int& x2, int& y2)
{
    if (i < 6) {
        x1 = 8;
        y1 = i;
    } else if (i == 6) {
        x1 = 8;
        y1 = 7;
    } else if (i == 7) {
        x1 = 8;
        y1 = 8;
    } else if (i == 8) {
        x1 = 7;
        y1 = 8;
    } else {
        x1 = 14 - i;
        y1 = 8;
    }
    if (i < 8) {
        x2 = side - 1 - i;
        y2 = 8;
    } else {
        x2 = 8;
        y2 = side - 15 + i;
    }
}

// --- Line arithmetic ---------------------------------------------------------------------
// A row or column as W 64-bit words (W = 1, 2 or 3 as the version needs), bit 0 of word 0
// first. Symbols up to version 9 fit one word, up to version 25 two.

template <int W>
struct Bits {
    std::uint64_t w[W];
};

template <int W>
inline Bits<W> Load(const std::uint64_t* p)
{
    Bits<W> r;
    for (int i = 0; i < W; ++i)
        r.w[i] = p[i];
    return r;
}

#define KESTREL_QR_BITWISE(op)                                         \
    template <int W>                                                   \
    inline Bits<W> operator op(Bits<W> a, Bits<W> b)                   \
    {                                                                  \
        for (int i = 0; i < W; ++i)                                    \
            a.w[i] op## = b.w[i];                                      \
        return a;                                                      \
    }
KESTREL_QR_BITWISE(&)
KESTREL_QR_BITWISE(|)
KESTREL_QR_BITWISE(^)
#undef KESTREL_QR_BITWISE

template <int W>
inline Bits<W> operator~(Bits<W> a)
{
    for (int i = 0; i < W; ++i)
        a.w[i] = ~a.w[i];
    return a;
}

// Bit i of the result is bit i + K of the input (zeros enter at the top).
template <int K, int W>
inline Bits<W> Shr(Bits<W> a)
{
    static_assert(K > 0 && K < 64);
    Bits<W> r;
    for (int i = 0; i < W; ++i)
        r.w[i] = (a.w[i] >> K) | (i + 1 < W ? a.w[i + 1 < W ? i + 1 : i] << (64 - K) : 0);
    return r;
}

// Bit i of the result is bit i - 1 of the input.
template <int W>
inline Bits<W> Shl1(Bits<W> a)
{
    Bits<W> r;
    for (int i = 0; i < W; ++i)
        r.w[i] = (a.w[i] << 1) | (i > 0 ? a.w[i > 0 ? i - 1 : 0] >> 63 : 0);
    return r;
}

// Portable population count: the build targets plain x86-64, without the instruction.
inline int PopWord(std::uint64_t x)
{
    x = x - ((x >> 1) & 0x5555555555555555ull);
    x = (x & 0x3333333333333333ull) + ((x >> 2) & 0x3333333333333333ull);
    x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0Full;
    return int((x * 0x0101010101010101ull) >> 56);
}

template <int W>
inline int Pop(Bits<W> a)
{
    int n = 0;
    for (int i = 0; i < W; ++i)
        n += PopWord(a.w[i]);
    return n;
}

template <int W>
inline bool Any(Bits<W> a)
{
    std::uint64_t any = 0;
    for (int i = 0; i < W; ++i)
        any |= a.w[i];
    return any != 0;
}

// Bits first .. first + count - 1 set.
template <int W>
Bits<W> Range(int first, int count)
{
    Bits<W> r{};
    for (int i = first; i < first + count; ++i)
        r.w[i / 64] |= std::uint64_t(1) << (i % 64);
    return r;
}

// Byte b as eight module bytes of 0 or 1, bit 0 first.
constexpr std::array<std::array<std::uint8_t, 8>, 256> SPREAD = [] {
    std::array<std::array<std::uint8_t, 8>, 256> t{};
    for (int b = 0; b < 256; ++b)
        for (int k = 0; k < 8; ++k)
            t[std::size_t(b)][std::size_t(k)] = std::uint8_t((b >> k) & 1);
    return t;
}();

inline void SetBit(std::uint64_t* line, int bit) { line[bit >> 6] |= std::uint64_t(1) << (bit & 63); }
inline void ClearBit(std::uint64_t* line, int bit) { line[bit >> 6] &= ~(std::uint64_t(1) << (bit & 63)); }

// Penalty of one row or column: runs of five or more, and finder-like patterns.
// dark has the modules at bits 4 .. 4 + side - 1 and zeros elsewhere; pairs marks the
// bits whose right-hand neighbour is inside the line.
template <int W>
inline int LinePenalty(Bits<W> dark, Bits<W> pairs)
{
    // Runs: same[i] = modules i and i+1 match; five[i] = modules i..i+4 match. A run of
    // length n gives n - 4 bits in five and one start, and costs n - 2.
    Bits<W> same = ~(dark ^ Shr<1>(dark)) & pairs;
    Bits<W> five = same & Shr<1>(same) & Shr<2>(same) & Shr<3>(same);
    int score = 0;
    if (Any(five))
        score = Pop(five) + 2 * Pop(five & ~Shl1(five));

    // Finder-like: light outside the line (the zero bits) counts as light. With q the
    // pattern start minus 4: light q..q+3, 1011101 at q+4..q+10, light q+11, and either
    // q..q+2 or q+12..q+14 light as well (q+3 and q+11 are required anyway).
    Bits<W> light = ~dark;
    Bits<W> core = Shr<3>(light) & Shr<4>(dark) & Shr<5>(light) & Shr<6>(dark) & Shr<7>(dark) &
                   Shr<8>(dark) & Shr<9>(light) & Shr<10>(dark) & Shr<11>(light);
    if (!Any(core))
        return score;
    Bits<W> before = light & Shr<1>(light) & Shr<2>(light);
    Bits<W> after = Shr<12>(light) & Shr<13>(light) & Shr<14>(light);
    return score + 40 * Pop(core & (before | after));
}

// Penalty score of the symbol held in rows / columns of W words.
template <int W>
int SymbolPenalty(const std::uint64_t (*rows)[3], const std::uint64_t (*cols)[3], int side)
{
    const Bits<W> pairs = Range<W>(4, side - 1);
    int score = 0;
    int dark = 0;
    for (int y = 0; y < side; ++y) {
        Bits<W> row = Load<W>(rows[y]);
        dark += Pop(row);
        score += LinePenalty(row, pairs);
    }
    for (int x = 0; x < side; ++x)
        score += LinePenalty(Load<W>(cols[x]), pairs);

    // 2 x 2 blocks of one colour, counted by their top-left module.
    Bits<W> r0 = Load<W>(rows[0]);
    for (int y = 0; y + 1 < side; ++y) {
        Bits<W> r1 = Load<W>(rows[y + 1]);
        Bits<W> vertical = ~(r0 ^ r1);
        Bits<W> block = vertical & Shr<1>(vertical) & ~(r0 ^ Shr<1>(r0)) & pairs;
        score += 3 * Pop(block);
        r0 = r1;
    }

    const int total = side * side;
    const int lightPercent = 100 * (total - dark) / total;
    const int deviation = lightPercent > 50 ? lightPercent - 50 : 50 - lightPercent;
    return score + 10 * (deviation / 5);
}

} // namespace

QrEncoder::QrEncoder()
{
    std::memset(modules, 0, sizeof modules);
}

bool QrEncoder::Encode(const char* text)
{
    if (text == nullptr) {
        version = side = 0;
        return false;
    }
    return Encode(reinterpret_cast<const std::uint8_t*>(text), int(std::strlen(text)));
}

bool QrEncoder::Encode(const std::uint8_t* data, int length, int fixedMask)
{
    level = 0;
    mask = -1;
    version = 0;
    side = 0;
    if (data == nullptr || length <= 0 || length > MAX_TEXT_BYTES)
        return false;

    // A lower bound of the stream length in sixths of a bit: no merge makes a byte cheaper
    // than its class allows (digits 10/3 bits, alphanumeric 11/2, Kanji 13/2, others 8).
    // A group whose largest version cannot hold that much cannot yield a version, so its
    // stream need not be built.
    Classify(data, length);
    long long lowerBound = 0;
    for (int i = 0; i < segmentCount; ++i) {
        static constexpr int SIXTHS_PER_BYTE[4] = {20, 33, 48, 39};
        lowerBound += (long long)SIXTHS_PER_BYTE[segmentModes[i]] * segmentLengths[i];
    }

    int chosen = 0;
    for (int group = 0; group < 3 && chosen == 0; ++group) {
        if (lowerBound > 48LL * DataCapacity(GROUP_LAST[group]))
            continue;
        if (!BuildStream(data, length, group))
            continue;
        int needed = (bitLength + 7) / 8;
        for (int v = GROUP_FIRST[group]; v <= GROUP_LAST[group]; ++v) {
            if (DataCapacity(v) >= needed) {
                chosen = v;
                break;
            }
        }
    }
    if (chosen == 0)
        return false;
    version = chosen;

    FinishData();
    ComputeCodewords();
    side = 4 * version + 17;
    BuildFunctionPatterns();
    PlaceCodewords();

    int best = fixedMask;
    if (best < 0 || best > 7) {
        int bestScore = 0;
        for (int m = 0; m < 8; ++m) {
            MaskPlanes(m);
            int score = Penalty();
            if (m == 0 || score < bestScore) {
                bestScore = score;
                best = m;
            }
        }
    }
    MaskPlanes(best);
    WriteResult();
    mask = best;
    return true;
}

// --- Data bit stream ---------------------------------------------------------------------

bool QrEncoder::BuildStream(const std::uint8_t* data, int length, int group)
{
    Classify(data, length);
    MergeSegments(group);
    bitLength = 0;
    EmitSegments(data, group);
    return bitLength >= 0;
}

void QrEncoder::Classify(const std::uint8_t* data, int length)
{
    segmentCount = 0;
    int i = 0;
    while (i < length) {
        std::uint8_t b = data[i];
        std::uint8_t mode;
        int n = 1;
        if (((b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xEB)) && i + 1 < length &&
            data[i + 1] >= 0x40 && !(b == 0x9F && data[i + 1] > 0xFC) &&
            !(b == 0xEB && data[i + 1] > 0xBF)) {
            mode = KANJI;
            n = 2;
        } else if (b >= '0' && b <= '9') {
            mode = NUMERIC;
        } else if (ALNUM_VALUE[b] >= 0) {
            mode = ALNUM;
        } else {
            mode = BYTE;
        }
        if (segmentCount > 0 && segmentModes[segmentCount - 1] == mode) {
            segmentLengths[segmentCount - 1] += n;
        } else {
            segmentModes[segmentCount] = mode;
            segmentLengths[segmentCount] = n;
            ++segmentCount;
        }
        i += n;
    }
}

namespace {

int SegmentBits(int mode, int n, int group)
{
    int head = 4 + COUNT_WIDTH[group][mode];
    switch (mode) {
    case NUMERIC: return head + 10 * (n / 3) + (n % 3 == 0 ? 0 : n % 3 == 1 ? 4 : 7);
    case ALNUM: return head + 11 * (n / 2) + 6 * (n % 2);
    case BYTE: return head + 8 * n;
    default: return head + 13 * (n / 2);
    }
}

// The segment arrays seen as a gap buffer while the merge passes run: the passes only
// touch the few segments around their walking position, so keeping the gap there makes
// every removal O(1) instead of moving the whole tail.
class SegmentList {
public:
    SegmentList(std::uint8_t* modes, std::int32_t* lengths, int count, int capacity)
        : modes(modes), lengths(lengths), gapStart(count), gapEnd(capacity), capacity(capacity)
    {
    }
    int Count() const { return capacity - (gapEnd - gapStart); }
    std::uint8_t& Mode(int i) { return modes[Slot(i)]; }
    std::int32_t& Len(int i) { return lengths[Slot(i)]; }
    void Remove(int i)
    {
        MoveGap(i + 1);
        --gapStart;
    }
    // Closes the gap: the segments lie at 0 .. Count() - 1 again.
    void Compact() { MoveGap(Count()); }

private:
    int Slot(int i) const { return i < gapStart ? i : i + (gapEnd - gapStart); }
    void MoveGap(int pos)
    {
        while (gapStart > pos) {
            --gapStart;
            --gapEnd;
            modes[gapEnd] = modes[gapStart];
            lengths[gapEnd] = lengths[gapStart];
        }
        while (gapStart < pos) {
            modes[gapStart] = modes[gapEnd];
            lengths[gapStart] = lengths[gapEnd];
            ++gapStart;
            ++gapEnd;
        }
    }

    std::uint8_t* modes;
    std::int32_t* lengths;
    int gapStart;
    int gapEnd;
    int capacity;
};

// A numeric segment next to an alphanumeric one is cheaper as one alphanumeric segment
// when the saved header outweighs the denser digits, unless a neighbouring byte segment
// can take one of them in for less.
void MergeNumericAlnum(SegmentList& s, int group)
{
    int i = 0;
    while (i < s.Count() - 1) {
        const int m0 = s.Mode(i), m1 = s.Mode(i + 1);
        if (!((m0 == NUMERIC && m1 == ALNUM) || (m0 == ALNUM && m1 == NUMERIC))) {
            ++i;
            continue;
        }
        const int l0 = s.Len(i), l1 = s.Len(i + 1);
        const int joined = SegmentBits(ALNUM, l0 + l1, group);
        if (joined >= SegmentBits(m0, l0, group) + SegmentBits(m1, l1, group)) {
            ++i;
            continue;
        }
        bool left = false, right = false;
        int leftCost = 0, rightCost = 0;
        if (i > 0 && s.Mode(i - 1) == BYTE) {
            const int lb = s.Len(i - 1);
            leftCost = SegmentBits(BYTE, lb + l0, group) + SegmentBits(m1, l1, group);
            left = leftCost <= SegmentBits(BYTE, lb, group) + joined;
        }
        if (i + 2 < s.Count() && s.Mode(i + 2) == BYTE) {
            const int rb = s.Len(i + 2);
            rightCost = SegmentBits(BYTE, l1 + rb, group) + SegmentBits(m0, l0, group);
            right = rightCost <= SegmentBits(BYTE, rb, group) + joined;
        }
        if (left && right) {
            if (rightCost <= leftCost)
                left = false;
            else
                right = false;
        }
        if (left) {
            s.Len(i - 1) += l0;
            s.Remove(i);
        } else if (right) {
            s.Mode(i + 1) = BYTE;
            s.Len(i + 1) += s.Len(i + 2);
            s.Remove(i + 2);
        } else {
            if (i + 2 < s.Count() && s.Mode(i + 2) == ALNUM) {
                s.Len(i + 1) += s.Len(i + 2);
                s.Remove(i + 2);
            }
            s.Mode(i) = ALNUM;
            s.Len(i) += s.Len(i + 1);
            s.Remove(i + 1);
            if (i > 0 && s.Mode(i - 1) == ALNUM) {
                s.Len(i - 1) += s.Len(i);
                s.Remove(i);
            }
        }
        // The walk goes on at the same index after any move.
    }
}

// Two neighbouring segments become one byte segment (taking in byte neighbours, whose
// headers are saved too) when that is shorter than keeping them apart.
void MergeIntoByte(SegmentList& s, int group)
{
    const int byteHead = 4 + COUNT_WIDTH[group][BYTE];
    int i = 0;
    while (i < s.Count() - 1) {
        const int l0 = s.Len(i), l1 = s.Len(i + 1);
        const int apart = SegmentBits(s.Mode(i), l0, group) + SegmentBits(s.Mode(i + 1), l1, group);
        int merged = SegmentBits(BYTE, l0 + l1, group);
        const bool leftByte = i > 0 && s.Mode(i - 1) == BYTE;
        const bool rightByte = i + 2 < s.Count() && s.Mode(i + 2) == BYTE;
        if (leftByte)
            merged -= byteHead;
        if (rightByte)
            merged -= byteHead;
        if (merged >= apart) {
            ++i;
            continue;
        }
        s.Mode(i) = BYTE;
        s.Len(i) += l1;
        s.Remove(i + 1);
        if (rightByte) {
            s.Len(i) += s.Len(i + 1);
            s.Remove(i + 1);
        }
        int at = i;
        if (leftByte) {
            s.Len(i - 1) += s.Len(i);
            s.Remove(i);
            at = i - 1;
        }
        // Resume at the pair whose second member is the merged segment.
        i = at > 0 ? at - 1 : 0;
    }
}

} // namespace

void QrEncoder::MergeSegments(int group)
{
    SegmentList list(segmentModes, segmentLengths, segmentCount, MAX_TEXT_BYTES);
    MergeNumericAlnum(list, group);
    MergeIntoByte(list, group);
    list.Compact();
    segmentCount = list.Count();
}

void QrEncoder::AppendBits(std::uint32_t value, int count)
{
    if (bitLength < 0)
        return;
    if (bitLength + count > MAX_STREAM_BITS) {
        bitLength = -1;
        return;
    }
    value &= (count >= 32) ? ~0u : ((1u << count) - 1);
    int pos = bitLength;
    bitLength += count;
    while (count > 0) {
        int used = pos & 7;
        if (used == 0)
            dataStream[pos >> 3] = 0;
        int room = 8 - used;
        int take = count < room ? count : room;
        std::uint32_t part = (value >> (count - take)) & ((1u << take) - 1);
        dataStream[pos >> 3] = std::uint8_t(dataStream[pos >> 3] | (part << (room - take)));
        count -= take;
        pos += take;
    }
}

void QrEncoder::EmitSegments(const std::uint8_t* data, int group)
{
    static constexpr std::uint32_t INDICATOR[4] = {0x1, 0x2, 0x4, 0x8};
    const std::uint8_t* p = data;
    for (int s = 0; s < segmentCount && bitLength >= 0; ++s) {
        int mode = segmentModes[s];
        int n = segmentLengths[s];
        AppendBits(INDICATOR[mode], 4);
        AppendBits(std::uint32_t(mode == KANJI ? n / 2 : n), COUNT_WIDTH[group][mode]);
        const std::uint8_t* end = p + n;
        switch (mode) {
        case NUMERIC:
            for (; end - p >= 3; p += 3)
                AppendBits(std::uint32_t((p[0] - '0') * 100 + (p[1] - '0') * 10 + (p[2] - '0')), 10);
            if (end - p == 2)
                AppendBits(std::uint32_t((p[0] - '0') * 10 + (p[1] - '0')), 7);
            else if (end - p == 1)
                AppendBits(std::uint32_t(p[0] - '0'), 4);
            break;
        case ALNUM:
            for (; end - p >= 2; p += 2)
                AppendBits(std::uint32_t(ALNUM_VALUE[p[0]] * 45 + ALNUM_VALUE[p[1]]), 11);
            if (end - p == 1)
                AppendBits(std::uint32_t(ALNUM_VALUE[p[0]]), 6);
            break;
        case BYTE:
            for (; p + 2 <= end; p += 2)
                AppendBits(std::uint32_t(p[0]) << 8 | p[1], 16);
            if (p < end)
                AppendBits(p[0], 8);
            break;
        default:
            for (; p + 2 <= end; p += 2) {
                std::uint32_t code = std::uint32_t(p[0]) << 8 | p[1];
                std::uint32_t c = code - 0x8140;
                if (c > 0x1EBC)
                    c = code - 0xC140;
                AppendBits((c >> 8) * 0xC0 + (c & 0xFF), 13);
            }
            break;
        }
        p = end;
    }
}

void QrEncoder::FinishData()
{
    const int capacity = DataCapacity(version);
    const int capacityBits = capacity * 8;
    int terminator = capacityBits - bitLength;
    if (terminator > 4)
        terminator = 4;
    int firstUnstarted = (bitLength + 7) / 8;
    int used = (bitLength + terminator + 7) / 8;
    for (int i = firstUnstarted; i < used; ++i)
        dataStream[i] = 0;
    for (int i = used; i < capacity; ++i)
        dataStream[i] = ((i - used) & 1) ? 0x11 : 0xEC;
}

void QrEncoder::ComputeCodewords()
{
    const int blocks = BLOCKS_L[version];
    const int ec = EC_PER_BLOCK_L[version];
    const int total = TOTAL_CODEWORDS[version];
    const int dataTotal = DataCapacity(version);
    const int shortData = total / blocks - ec;
    const int shortBlocks = blocks - total % blocks;
    const std::uint8_t* gen = GENERATORS.logCoef[ec];
    codewordCount = total;

    const std::uint8_t* src = dataStream;
    for (int b = 0; b < blocks; ++b) {
        const int dataLen = shortData + (b >= shortBlocks ? 1 : 0);
        std::uint8_t* rem = blockBuffer + dataLen;
        std::memcpy(blockBuffer, src, std::size_t(dataLen));
        src += dataLen;
        std::memset(rem, 0, std::size_t(ec));
        for (int j = 0; j < dataLen; ++j) {
            std::uint8_t factor = std::uint8_t(blockBuffer[j] ^ rem[0]);
            std::memmove(rem, rem + 1, std::size_t(ec - 1));
            rem[ec - 1] = 0;
            if (factor != 0) {
                int lf = GF.log[factor];
                for (int k = 0; k < ec; ++k)
                    rem[k] ^= GF.exp[gen[k] + lf];
            }
        }
        // Data column by column across the blocks, the longer blocks' extra codeword last;
        // then the error-correction codewords column by column.
        for (int j = 0; j < shortData; ++j)
            codewords[j * blocks + b] = blockBuffer[j];
        if (dataLen > shortData)
            codewords[shortData * blocks + (b - shortBlocks)] = blockBuffer[shortData];
        for (int j = 0; j < ec; ++j)
            codewords[dataTotal + j * blocks + b] = rem[j];
    }
}

// --- Matrix ------------------------------------------------------------------------------

// Draws the function patterns into the module flags and into the bit planes. Until the
// end of this function rowData / colData mark the function modules; then they are turned
// into the data-module masks.
void QrEncoder::BuildFunctionPatterns()
{
    for (int x = 0; x < side; ++x)
        std::memset(modules[x], 0, std::size_t(side));
    const std::size_t planeBytes = sizeof(Line) * std::size_t(side);
    for (Line* plane : {rowFunctionDark, rowData, rowRaw, colFunctionDark, colData, colRaw})
        std::memset(plane, 0, planeBytes);
    auto setFunction = [this](int x, int y, bool dark) {
        modules[x][y] = std::uint8_t(FLAG_FUNCTION | (dark ? FLAG_DARK : 0));
        SetBit(rowData[y], x + 4);
        SetBit(colData[x], y + 4);
        if (dark) {
            SetBit(rowFunctionDark[y], x + 4);
            SetBit(colFunctionDark[x], y + 4);
        } else {
            ClearBit(rowFunctionDark[y], x + 4);
            ClearBit(colFunctionDark[x], y + 4);
        }
    };

    // Finder patterns with their light separators.
    const int corners[3][2] = {{0, 0}, {side - 7, 0}, {0, side - 7}};
    for (const auto& c : corners) {
        for (int dy = -1; dy <= 7; ++dy) {
            for (int dx = -1; dx <= 7; ++dx) {
                int x = c[0] + dx, y = c[1] + dy;
                if (x < 0 || y < 0 || x >= side || y >= side)
                    continue;
                int ax = dx < 3 ? 3 - dx : dx - 3;
                int ay = dy < 3 ? 3 - dy : dy - 3;
                int ring = ax > ay ? ax : ay;
                setFunction(x, y, ring != 2 && ring != 4);
            }
        }
    }

    // Alignment patterns; the ones that would sit on a finder are left out. Those on row
    // or column 6 agree with the timing pattern there.
    if (version >= 2) {
        int centres[7];
        int count = version / 7 + 2;
        int step = version < 7 ? side - 13 : ALIGN_STEP[version];
        centres[0] = 6;
        for (int k = count - 1, pos = side - 7; k >= 1; --k, pos -= step)
            centres[k] = pos;
        for (int a = 0; a < count; ++a) {
            for (int b = 0; b < count; ++b) {
                int cx = centres[a], cy = centres[b];
                if (modules[cx][cy] & FLAG_FUNCTION)
                    continue;
                for (int dy = -2; dy <= 2; ++dy)
                    for (int dx = -2; dx <= 2; ++dx) {
                        int ax = dx < 0 ? -dx : dx, ay = dy < 0 ? -dy : dy;
                        setFunction(cx + dx, cy + dy, (ax > ay ? ax : ay) != 1);
                    }
            }
        }
    }

    // Timing patterns.
    for (int i = 8; i < side - 8; ++i) {
        setFunction(6, i, i % 2 == 0);
        setFunction(i, 6, i % 2 == 0);
    }

    // Format areas (written per mask later) and the dark module.
    for (int i = 0; i < 15; ++i) {
        int x1, y1, x2, y2;
        FormatPositions(i, side, x1, y1, x2, y2);
        setFunction(x1, y1, false);
        setFunction(x2, y2, false);
    }
    setFunction(8, side - 8, true);

    // Version information: 6 data bits and a BCH(18,6) remainder, two copies.
    if (version >= 7) {
        std::uint32_t rem = std::uint32_t(version);
        for (int i = 0; i < 12; ++i)
            rem = (rem << 1) ^ ((rem >> 11) * 0x1F25);
        std::uint32_t bits = (std::uint32_t(version) << 12) | (rem & 0xFFF);
        for (int i = 0; i < 18; ++i) {
            bool dark = (bits >> i) & 1;
            int a = side - 11 + i % 3, b = i / 3;
            setFunction(a, b, dark);
            setFunction(b, a, dark);
        }
    }

    Line inside = {};
    for (int i = 4; i < side + 4; ++i)
        SetBit(inside, i);
    for (int line = 0; line < side; ++line)
        for (int w = 0; w < LINE_WORDS; ++w) {
            rowData[line][w] = ~rowData[line][w] & inside[w];
            colData[line][w] = ~colData[line][w] & inside[w];
        }
}

void QrEncoder::PlaceCodewords()
{
    const int totalBits = codewordCount * 8;
    int i = 0;
    for (int right = side - 1; right >= 1; right -= 2) {
        if (right == 6)
            right = 5;
        const bool upward = ((right + 1) & 2) == 0;
        for (int vert = 0; vert < side; ++vert) {
            int y = upward ? side - 1 - vert : vert;
            for (int j = 0; j < 2; ++j) {
                int x = right - j;
                if (modules[x][y] & FLAG_FUNCTION)
                    continue;
                bool bit = i < totalBits && ((codewords[i >> 3] >> (7 - (i & 7))) & 1);
                modules[x][y] = bit ? FLAG_RAW : 0;
                if (bit) {
                    SetBit(rowRaw[y], x + 4);
                    SetBit(colRaw[x], y + 4);
                }
                ++i;
            }
        }
    }
}

// Fills rowWork / colWork with the symbol under mask m, format information included.
void QrEncoder::MaskPlanes(int m)
{
    for (int y = 0; y < side; ++y) {
        const std::uint64_t* pattern = MASK_LINES.row[m][y % 12];
        for (int w = 0; w < LINE_WORDS; ++w)
            rowWork[y][w] = rowFunctionDark[y][w] | ((rowRaw[y][w] ^ pattern[w]) & rowData[y][w]);
    }
    for (int x = 0; x < side; ++x) {
        const std::uint64_t* pattern = MASK_LINES.col[m][x % 12];
        for (int w = 0; w < LINE_WORDS; ++w)
            colWork[x][w] = colFunctionDark[x][w] | ((colRaw[x][w] ^ pattern[w]) & colData[x][w]);
    }
    const std::uint32_t bits = FormatBits(m);
    for (int i = 0; i < 15; ++i) {
        int x1, y1, x2, y2;
        FormatPositions(i, side, x1, y1, x2, y2);
        if ((bits >> i) & 1) {
            SetBit(rowWork[y1], x1 + 4);
            SetBit(colWork[x1], y1 + 4);
            SetBit(rowWork[y2], x2 + 4);
            SetBit(colWork[x2], y2 + 4);
        }
        // The format areas are light function modules in the planes, so nothing to clear.
    }
}

int QrEncoder::Penalty() const
{
    const int bits = side + 8;
    if (bits <= 64)
        return SymbolPenalty<1>(rowWork, colWork, side);
    if (bits <= 128)
        return SymbolPenalty<2>(rowWork, colWork, side);
    return SymbolPenalty<3>(rowWork, colWork, side);
}

// The planes hold the chosen mask (MaskPlanes ran last for it): each module becomes 0 or 1.
void QrEncoder::WriteResult()
{
    for (int x = 0; x < side; ++x) {
        const Bits<3> col = Shr<4>(Load<3>(colWork[x]));  // bit y is now module (x, y)
        std::uint8_t* out = modules[x];
        for (int y = 0; y < side; y += 8) {
            const std::uint8_t eight = std::uint8_t(col.w[y >> 6] >> (y & 63));
            if (y + 8 <= side)
                std::memcpy(out + y, SPREAD[eight].data(), 8);
            else
                for (int k = 0; y + k < side; ++k)
                    out[y + k] = SPREAD[eight][std::size_t(k)];
        }
    }
}
