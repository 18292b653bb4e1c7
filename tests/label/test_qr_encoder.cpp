// QrEncoder against independent parties: two real decoders (zbar, ZXing) read every symbol
// back to the exact input bytes, and two independent encoders agree on the version for
// texts that stay in one mode. The segment choice and the mask choice are checked against
// hand-computed costs and a plain re-implementation of the penalty rules.
#include "label/QrEncoder.h"

#include <gtest/gtest.h>

// zbar's C++ wrappers use a name that a ZXing macro takes over: zbar comes first.
#include <zbar.h>

#define ZX_USE_UTF8 1
#include <ZXing/DecodeHints.h>
#include <ZXing/ReadBarcode.h>
#include <qrcodegen.hpp>
#include <qrencode.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes ToBytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

std::string Hex(const Bytes& b, std::size_t limit = 40)
{
    std::string out;
    char buf[4];
    for (std::size_t i = 0; i < b.size() && i < limit; ++i) {
        std::snprintf(buf, sizeof buf, "%02x", b[i]);
        out += buf;
    }
    if (b.size() > limit)
        out += "... (" + std::to_string(b.size()) + " bytes)";
    return out;
}

bool Encode(QrEncoder& qr, const Bytes& text, int fixedMask = -1)
{
    return qr.Encode(text.data(), int(text.size()), fixedMask);
}

// 8-bit grey picture of the symbol: `scale` pixels per module, 4 light modules around.
struct Picture {
    int size = 0;
    std::vector<std::uint8_t> pixels;
};

Picture Render(const QrEncoder& qr, int scale)
{
    Picture p;
    p.size = (qr.Side() + 8) * scale;
    p.pixels.assign(std::size_t(p.size) * std::size_t(p.size), 255);
    for (int y = 0; y < qr.Side(); ++y)
        for (int x = 0; x < qr.Side(); ++x)
            if (qr.Module(x, y))
                for (int dy = 0; dy < scale; ++dy)
                    for (int dx = 0; dx < scale; ++dx)
                        p.pixels[std::size_t((y + 4) * scale + dy) * std::size_t(p.size) +
                                 std::size_t((x + 4) * scale + dx)] = 0;
    return p;
}

class Zbar {
public:
    Zbar() : scanner(zbar::zbar_image_scanner_create())
    {
        zbar::zbar_image_scanner_set_config(scanner, zbar::ZBAR_NONE, zbar::ZBAR_CFG_ENABLE, 0);
        zbar::zbar_image_scanner_set_config(scanner, zbar::ZBAR_QRCODE, zbar::ZBAR_CFG_ENABLE, 1);
        // Raw bytes, no guessing of a character set.
        zbar::zbar_image_scanner_set_config(scanner, zbar::ZBAR_QRCODE, zbar::ZBAR_CFG_BINARY, 1);
    }
    ~Zbar() { zbar::zbar_image_scanner_destroy(scanner); }
    Zbar(const Zbar&) = delete;
    Zbar& operator=(const Zbar&) = delete;

    // The data of the one QR symbol found, or nothing.
    bool Decode(const Picture& p, Bytes& out)
    {
        zbar::zbar_image_t* image = zbar::zbar_image_create();
        zbar::zbar_image_set_format(image, zbar_fourcc('Y', '8', '0', '0'));
        zbar::zbar_image_set_size(image, unsigned(p.size), unsigned(p.size));
        zbar::zbar_image_set_data(image, p.pixels.data(), p.pixels.size(), nullptr);
        int found = zbar::zbar_scan_image(scanner, image);
        bool ok = false;
        if (found == 1) {
            const zbar::zbar_symbol_t* symbol = zbar::zbar_image_first_symbol(image);
            const char* data = zbar::zbar_symbol_get_data(symbol);
            unsigned length = zbar::zbar_symbol_get_data_length(symbol);
            out.assign(data, data + length);
            ok = true;
        }
        zbar::zbar_image_destroy(image);
        return ok;
    }

private:
    zbar::zbar_image_scanner_t* scanner;
};

bool ZxingDecode(const Picture& p, Bytes& out)
{
    ZXing::DecodeHints hints;
    hints.setFormats(ZXing::BarcodeFormat::QRCode);
    hints.setTryRotate(false);
    ZXing::Result r = ZXing::ReadBarcode(
        ZXing::ImageView(p.pixels.data(), p.size, p.size, ZXing::ImageFormat::Lum), hints);
    if (!r.isValid())
        return false;
    out.assign(r.bytes().begin(), r.bytes().end());
    return true;
}

// Both decoders read the symbol back to exactly `text`.
void ExpectDecodes(const QrEncoder& qr, const Bytes& text, Zbar& zbar)
{
    // ZXing's finder search needs more than 2 pixels per module on the largest symbols.
    Picture p = Render(qr, qr.Side() > 150 ? 3 : 2);
    Bytes z, x;
    EXPECT_TRUE(zbar.Decode(p, z)) << "zbar cannot read version " << qr.Version() << " mask "
                                   << qr.Mask() << " text " << Hex(text);
    EXPECT_EQ(z, text) << "zbar, text " << Hex(text);
    // ZXing's detector sometimes misses a finder pattern at the smallest scale; a real fault
    // in the symbol shows at every scale.
    bool zxingRead = ZxingDecode(p, x);
    for (int scale = 3; !zxingRead && scale <= 5; ++scale)
        zxingRead = ZxingDecode(Render(qr, scale), x);
    EXPECT_TRUE(zxingRead) << "ZXing cannot read version " << qr.Version() << " mask "
                                   << qr.Mask() << " text " << Hex(text);
    EXPECT_EQ(x, text) << "ZXing, text " << Hex(text);
}

// ---- random texts --------------------------------------------------------------------

enum Kind { DIGITS, ALNUM, BYTES, KANJI, KIND_COUNT };

const char ALNUM_ONLY[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ $%*+-./:";  // no digits

void AppendRun(Bytes& out, Kind kind, int count, std::mt19937& rng)
{
    auto pick = [&rng](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    for (int i = 0; i < count; ++i) {
        switch (kind) {
        case DIGITS: out.push_back(std::uint8_t('0' + pick(0, 9))); break;
        case ALNUM: out.push_back(std::uint8_t(ALNUM_ONLY[pick(0, 34)])); break;
        case BYTES: {
            // Never a Kanji lead byte, never a digit or an alphanumeric character.
            static const std::string set = "abcdefghijklmnopqrstuvwxyz!\"#&'(),;<=>?@[\\]^_`{|}~";
            int r = pick(0, 9);
            if (r < 6)
                out.push_back(std::uint8_t(set[std::size_t(pick(0, int(set.size()) - 1))]));
            else if (r < 8)
                out.push_back(std::uint8_t(pick(0xA0, 0xDF)));
            else
                out.push_back(std::uint8_t(pick(0xEC, 0xFF)));
            break;
        }
        default: {
            // Shift JIS double-byte characters as both decoders know them.
            out.push_back(std::uint8_t(pick(0, 1) ? pick(0x88, 0x9F) : pick(0xE0, 0xEA)));
            int second = pick(0x40, 0xFB);
            out.push_back(std::uint8_t(second >= 0x7F ? second + 1 : second));
            break;
        }
        }
    }
}

Bytes RandomMix(int targetBytes, std::mt19937& rng)
{
    Bytes out;
    // Runs of mixed lengths, from single characters to long runs.
    std::uniform_int_distribution<int> kindDist(0, KIND_COUNT - 1);
    int maxRun = std::uniform_int_distribution<int>(1, 3)(rng) == 1 ? 3 : 40;
    while (int(out.size()) < targetBytes) {
        Kind kind = Kind(kindDist(rng));
        int run = std::uniform_int_distribution<int>(1, maxRun)(rng);
        int left = targetBytes - int(out.size());
        if (run > left)
            run = left;
        if (kind == KANJI) {
            if (left < 2)
                kind = DIGITS;
            else
                run = run / 2 > 0 ? run / 2 : 1;
        }
        AppendRun(out, kind, run, rng);
    }
    return out;
}

std::uint32_t Seed()
{
    const char* env = std::getenv("KESTREL_QR_SEED");
    std::uint32_t seed = env ? std::uint32_t(std::strtoul(env, nullptr, 10)) : std::random_device{}();
    std::printf("QR random seed: %u (set KESTREL_QR_SEED to repeat)\n", seed);
    return seed;
}

// ---- the penalty rules, written out plainly --------------------------------------------

int ReferencePenalty(const QrEncoder& qr)
{
    const int n = qr.Side();
    auto dark = [&](int x, int y) { return x >= 0 && y >= 0 && x < n && y < n && qr.Module(x, y); };
    int score = 0;
    for (int pass = 0; pass < 2; ++pass) {
        for (int a = 0; a < n; ++a) {
            auto at = [&](int b) { return pass == 0 ? dark(b, a) : dark(a, b); };
            int run = 1;
            for (int b = 1; b <= n; ++b) {
                if (b < n && at(b) == at(b - 1)) {
                    ++run;
                } else {
                    if (run >= 5)
                        score += run - 2;
                    run = 1;
                }
            }
            static const bool pattern[7] = {true, false, true, true, true, false, true};
            for (int b = 0; b + 7 <= n; ++b) {
                bool match = true;
                for (int k = 0; k < 7; ++k)
                    match = match && at(b + k) == pattern[k];
                if (!match || at(b - 1) || at(b + 7))
                    continue;
                bool lightBefore = !at(b - 4) && !at(b - 3) && !at(b - 2);
                bool lightAfter = !at(b + 8) && !at(b + 9) && !at(b + 10);
                if (lightBefore || lightAfter)
                    score += 40;
            }
        }
    }
    int darkCount = 0;
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            darkCount += dark(x, y);
            if (x + 1 < n && y + 1 < n) {
                bool c = dark(x, y);
                if (dark(x + 1, y) == c && dark(x, y + 1) == c && dark(x + 1, y + 1) == c)
                    score += 3;
            }
        }
    int lightPercent = 100 * (n * n - darkCount) / (n * n);
    score += 10 * (std::abs(50 - lightPercent) / 5);
    return score;
}

struct Segment {
    int mode;
    int length;
    bool operator==(const Segment&) const = default;
};

std::vector<Segment> Segments(const QrEncoder& qr)
{
    std::vector<Segment> s;
    for (int i = 0; i < qr.SegmentCount(); ++i)
        s.push_back({qr.SegmentMode(i), qr.SegmentLength(i)});
    return s;
}

void PrintTo(const Segment& s, std::ostream* os) { *os << "{mode " << s.mode << ", " << s.length << "}"; }

constexpr int N = 0, A = 1, B = 2, K = 3;

} // namespace

// Segment choice: classification, both merge passes and their costs, hand-computed.
TEST(QrEncoderSegments, ChoosesTheSegmentsTheCostsCallFor)
{
    struct Case {
        const char* what;
        std::string text;
        std::vector<Segment> segments;
        int bits;
    } cases[] = {
        {"eleven digits", "01234567890", {{N, 11}}, 51},
        {"digits folded into bytes, joined with the byte run after them", "abc123def", {{B, 9}}, 84},
        {"twelve digits inside lower case stay numeric", "abc123456789012def", {{B, 3}, {N, 12}, {B, 3}}, 126},
        {"numeric next to alphanumeric joins as alphanumeric", "A1", {{A, 2}}, 24},
        {"alphanumeric taken into the byte run on its left", "aA123", {{B, 2}, {N, 3}}, 52},
        {"numeric next to byte: the alphanumeric joins the byte run on the right", "123Aa", {{N, 3}, {B, 2}}, 52},
        {"left move then right move, then one byte run", "aA123Ba", {{B, 7}}, 68},
        {"alphanumeric on both sides of digits", "AB12CD", {{A, 6}}, 46},
        {"one Kanji character", "\x88\x9f", {{K, 2}}, 25},
        {"0x9F 0xFD is no Kanji character", "\x9f\xfd", {{B, 2}}, 28},
        {"0xEB 0xBF is the last Kanji character", "\xeb\xbf", {{K, 2}}, 25},
        {"0xEB 0xC0 is no Kanji character", "\xeb\xc0", {{B, 2}}, 28},
        {"a second byte below 0x40 makes no pair", "\xe0\x3f", {{B, 2}}, 28},
        {"a lead byte at the end stays a byte", "\x88", {{B, 1}}, 20},
    };
    auto qr = std::make_unique<QrEncoder>();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(qr->Encode(c.text.c_str()));
        EXPECT_EQ(Segments(*qr), c.segments);
        EXPECT_EQ(qr->BitLength(), c.bits);
    }
}

// Pairs that the classification takes as Kanji although Shift JIS leaves them unassigned
// still come back as the same two bytes.
TEST(QrEncoderSegments, KanjiPairsAtTheEdgesOfTheRangesReadBack)
{
    auto qr = std::make_unique<QrEncoder>();
    Zbar zbar;
    for (const char* text : {"\x81\x40", "\x81\x7f", "\x81\xff", "\x9f\xfc", "\xe0\x40", "\xeb\xbf",
                             "\x9e\xff\x9f\xfc\xe0\xff\xeb\x40"}) {
        Bytes bytes = ToBytes(text);
        ASSERT_TRUE(qr->Encode(text));
        ASSERT_EQ(qr->SegmentCount(), 1);
        EXPECT_EQ(qr->SegmentMode(0), K) << Hex(bytes);
        ExpectDecodes(*qr, bytes, zbar);
    }
}

// Version choice at the edges of capacity, and texts that cannot fit.
TEST(QrEncoderVersions, SmallestVersionThatHoldsTheData)
{
    struct Case {
        std::string text;
        bool fits;
        int version;
    } cases[] = {
        {"01234567890", true, 1},
        {std::string(17, 'a'), true, 1},
        {std::string(18, 'a'), true, 2},
        {std::string(41, '7'), true, 1},
        {std::string(42, '7'), true, 2},
        {std::string(25, 'A'), true, 1},
        {std::string(26, 'A'), true, 2},
        {std::string(3000, 'a'), false, 0},
        {std::string(3000, '5'), true, 25},
        {std::string(2953, 'z'), true, 40},
        {std::string(2954, 'z'), false, 0},
        {std::string(7089, '1'), true, 40},
        {std::string(7090, '1'), false, 0},
        {std::string(4296, 'Q'), true, 40},
        {std::string(4297, 'Q'), false, 0},
        {std::string(100000, '1'), false, 0},
        {"", false, 0},
    };
    std::string kanji1817;
    for (int i = 0; i < 1817; ++i)
        kanji1817 += "\x93\x5f";
    auto qr = std::make_unique<QrEncoder>();
    Zbar zbar;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.text.size()) + " x '" + c.text.substr(0, 1) + "'");
        EXPECT_EQ(qr->Encode(c.text.c_str()), c.fits);
        if (c.fits) {
            EXPECT_EQ(qr->Version(), c.version);
            EXPECT_EQ(qr->Side(), 4 * c.version + 17);
            ExpectDecodes(*qr, ToBytes(c.text), zbar);
        }
    }
    EXPECT_TRUE(qr->Encode(kanji1817.c_str()));
    EXPECT_EQ(qr->Version(), 40);
    ExpectDecodes(*qr, ToBytes(kanji1817), zbar);
    EXPECT_FALSE(qr->Encode((kanji1817 + "\x93\x5f").c_str()));
}

// The count widths change between versions 9 and 10 and between 26 and 27: numeric texts
// on both sides of each step.
TEST(QrEncoderVersions, CountWidthsFollowTheVersionGroup)
{
    auto qr = std::make_unique<QrEncoder>();
    Zbar zbar;
    const int cases[][2] = {{552, 9}, {553, 10}, {3283, 26}, {3284, 27}};
    for (const auto& c : cases) {
        Bytes digits(std::size_t(c[0]), '9');
        ASSERT_TRUE(Encode(*qr, digits)) << c[0];
        EXPECT_EQ(qr->Version(), c[1]) << c[0] << " digits";
        ExpectDecodes(*qr, digits, zbar);
    }
}

TEST(QrEncoderMatrix, EveryModuleIsZeroOrOneAndTheDarkModuleIsSet)
{
    auto qr = std::make_unique<QrEncoder>();
    for (const char* text : {"1", "https://partner.example/getmobileapp/kv27one/index.html?bing=QX123456789ABCDEFGH"}) {
        ASSERT_TRUE(qr->Encode(text));
        for (int x = 0; x < qr->Side(); ++x)
            for (int y = 0; y < qr->Side(); ++y)
                ASSERT_LE(qr->Modules()[x][y], 1) << x << "," << y;
        EXPECT_EQ(qr->Modules()[8][qr->Side() - 8], 1);
    }
    // A long text and then a short one: nothing of the first is left in the second.
    Bytes long_(2000, 'x');
    ASSERT_TRUE(Encode(*qr, long_));
    ASSERT_TRUE(qr->Encode("HELLO"));
    Zbar zbar;
    ExpectDecodes(*qr, ToBytes("HELLO"), zbar);
}

// Positions outside the symbol are light and indexes past the segments name none, whatever
// an earlier, larger symbol left in the encoder's storage.
TEST(QrEncoderMatrix, OutOfRangeReadsAreLightAndNoSegment)
{
    auto qr = std::make_unique<QrEncoder>();
    EXPECT_FALSE(qr->Module(0, 0)) << "nothing encoded yet";
    Bytes long_(2000, 'x');
    ASSERT_TRUE(Encode(*qr, long_));
    ASSERT_TRUE(qr->Encode("HELLO"));
    const int n = qr->Side();
    const struct {
        int x, y;
    } outside[] = {{-1, 0}, {0, -1}, {n, 0}, {0, n}, {n, n}, {QrEncoder::MAX_SIDE - 1, 5},
                   {5, QrEncoder::MAX_SIDE - 1}, {QrEncoder::MAX_SIDE, 0}, {INT32_MIN, INT32_MAX}};
    for (const auto& p : outside)
        EXPECT_FALSE(qr->Module(p.x, p.y)) << p.x << "," << p.y;
    // Every column beyond the symbol, where the long text's modules were.
    for (int x = n; x < QrEncoder::MAX_SIDE; ++x)
        for (int y = 0; y < QrEncoder::MAX_SIDE; ++y)
            ASSERT_FALSE(qr->Module(x, y)) << x << "," << y;
    ASSERT_GT(qr->SegmentCount(), 0);
    for (int i : {-1, qr->SegmentCount(), QrEncoder::MAX_TEXT_BYTES, INT32_MAX}) {
        EXPECT_EQ(qr->SegmentMode(i), -1) << i;
        EXPECT_EQ(qr->SegmentLength(i), 0) << i;
    }
    // A text that does not fit leaves no symbol to read.
    ASSERT_FALSE(qr->Encode(""));
    EXPECT_FALSE(qr->Module(0, 0));
}

// The chosen mask has the lowest penalty of the eight (the rules written out plainly in
// this test), the lower number winning ties; every mask gives a readable symbol.
TEST(QrEncoderMasks, LowestPenaltyWinsAndTiesGoToTheLowerMask)
{
    std::mt19937 rng(Seed());
    auto qr = std::make_unique<QrEncoder>();
    Zbar zbar;
    int ties = 0;
    for (int round = 0; round < 150 || (ties == 0 && round < 3000); ++round) {
        int length = std::uniform_int_distribution<int>(1, round % 10 == 0 ? 600 : 40)(rng);
        Bytes text = RandomMix(length, rng);
        ASSERT_TRUE(Encode(*qr, text)) << Hex(text);
        const int chosen = qr->Mask();
        const int version = qr->Version();
        int scores[8];
        for (int m = 0; m < 8; ++m) {
            ASSERT_TRUE(Encode(*qr, text, m));
            ASSERT_EQ(qr->Mask(), m);
            ASSERT_EQ(qr->Version(), version);
            scores[m] = ReferencePenalty(*qr);
            if (round < 20)
                ExpectDecodes(*qr, text, zbar);
        }
        int best = 0;
        for (int m = 1; m < 8; ++m)
            if (scores[m] < scores[best])
                best = m;
        ASSERT_EQ(chosen, best) << "text " << Hex(text) << " scores " << scores[0] << " " << scores[1]
                                << " " << scores[2] << " " << scores[3] << " " << scores[4] << " "
                                << scores[5] << " " << scores[6] << " " << scores[7];
        for (int m = best + 1; m < 8; ++m)
            if (scores[m] == scores[best])
                ++ties;
    }
    EXPECT_GT(ties, 0) << "no text with two masks of equal lowest penalty came up";
}

// Thousands of texts of every mode mix, up to the capacity limit, read back by both decoders.
TEST(QrEncoderDecoders, RandomTextsOfEveryMixReadBackExactly)
{
    std::mt19937 rng(Seed());
    auto qr = std::make_unique<QrEncoder>();
    Zbar zbar;
    int encoded = 0, tooLong = 0;
    for (int round = 0; round < 2000; ++round) {
        int length;
        int r = round % 100;
        if (r < 80)
            length = std::uniform_int_distribution<int>(1, 60)(rng);
        else if (r < 97)
            length = std::uniform_int_distribution<int>(61, 800)(rng);
        else
            length = std::uniform_int_distribution<int>(800, 7089)(rng);
        Bytes text = RandomMix(length, rng);
        if (!Encode(*qr, text)) {
            // Too long: find the longest prefix that fits, a symbol filled to its last
            // bit (shortened terminator, few or no pad bytes).
            ++tooLong;
            ASSERT_GT(text.size(), 1000u) << Hex(text);
            std::size_t fits = text.size(), fails = text.size();
            while (fits > 0) {
                fits = fits * 9 / 10;
                if (Encode(*qr, Bytes(text.begin(), text.begin() + long(fits))))
                    break;
                fails = fits;
            }
            ASSERT_GT(fits, 0u);
            while (fails - fits > 1) {
                std::size_t mid = (fits + fails) / 2;
                (Encode(*qr, Bytes(text.begin(), text.begin() + long(mid))) ? fits : fails) = mid;
            }
            text.resize(fits);
            ASSERT_TRUE(Encode(*qr, text));
        }
        ++encoded;
        ExpectDecodes(*qr, text, zbar);
        if (HasFailure())
            break;
    }
    std::printf("%d texts read back, %d cut down to fit\n", encoded, tooLong);
}

// Texts that stay in one mode: the same version as two independent encoders choose.
TEST(QrEncoderVersions, SameVersionAsIndependentEncodersForOneModeTexts)
{
    std::mt19937 rng(Seed());
    auto qr = std::make_unique<QrEncoder>();
    const int maxCount[KIND_COUNT] = {7089, 4296, 2953, 1817};
    const QRencodeMode qrencodeMode[KIND_COUNT] = {QR_MODE_NUM, QR_MODE_AN, QR_MODE_8, QR_MODE_KANJI};
    for (int kind = 0; kind < KIND_COUNT; ++kind) {
        for (int round = 0; round < 120; ++round) {
            int count = round < 60 ? std::uniform_int_distribution<int>(1, 120)(rng)
                                   : std::uniform_int_distribution<int>(1, maxCount[kind])(rng);
            Bytes text;
            AppendRun(text, Kind(kind), count, rng);
            SCOPED_TRACE("kind " + std::to_string(kind) + " text " + Hex(text));
            ASSERT_TRUE(Encode(*qr, text));
            ASSERT_EQ(qr->SegmentCount(), 1);
            ASSERT_EQ(qr->SegmentMode(0), kind);

            QRinput* input = QRinput_new2(0, QR_ECLEVEL_L);
            ASSERT_NE(input, nullptr);
            ASSERT_EQ(QRinput_append(input, qrencodeMode[kind], int(text.size()), text.data()), 0);
            QRcode* code = QRcode_encodeInput(input);
            ASSERT_NE(code, nullptr);
            EXPECT_EQ(qr->Version(), code->version) << "libqrencode";
            QRcode_free(code);
            QRinput_free(input);

            std::string s(text.begin(), text.end());
            qrcodegen::QrSegment seg = kind == DIGITS  ? qrcodegen::QrSegment::makeNumeric(s.c_str())
                                       : kind == ALNUM ? qrcodegen::QrSegment::makeAlphanumeric(s.c_str())
                                                       : qrcodegen::QrSegment::makeBytes(text);
            if (kind != KANJI) {
                qrcodegen::QrCode ref = qrcodegen::QrCode::encodeSegments({seg}, qrcodegen::QrCode::Ecc::LOW, 1, 40, -1, false);
                EXPECT_EQ(qr->Version(), ref.getVersion()) << "qrcodegen";
            }
        }
    }
}
