#pragma once

#include <cstdint>

// Turns one text into a QR Code Model 2 symbol at error-correction level L: the
// smallest version (1..40) that holds the data, numeric / alphanumeric / 8-bit byte /
// Kanji segments chosen per run of input bytes, mask chosen by penalty score.
//
// The object owns every byte of working storage (about 110 KB, sized for version 40),
// so Encode never allocates. Create one per encoding (or reuse it: each Encode starts
// from scratch) and read the matrix afterwards. Not thread-safe; one object per thread.
class QrEncoder {
public:
    static constexpr int MAX_SIDE = 177;             // version 40: 4 * 40 + 17
    static constexpr int MAX_DATA_CODEWORDS = 2956;  // version 40-L data capacity
    static constexpr int MAX_CODEWORDS = 3706;       // version 40 total codewords
    static constexpr int MAX_BLOCK = 153;            // longest RS block incl. its EC codewords
    static constexpr int MAX_STREAM_BITS = MAX_DATA_CODEWORDS * 8;  // 23648
    // The densest mode packs 3 digits in 10 bits: no text longer than this can fit.
    static constexpr int MAX_TEXT_BYTES = 7089;

    QrEncoder();

    // text: NUL-terminated bytes (counted up to the NUL). Returns true when a symbol was
    // built; false for an empty text or one that no version up to 40 holds at level L,
    // in which case the matrix is not valid.
    bool Encode(const char* text);
    // Same, for a text of known length that may contain NUL bytes. fixedMask -1 chooses
    // the mask by penalty score; 0..7 forces that mask.
    bool Encode(const std::uint8_t* data, int length, int fixedMask = -1);

    // Valid after a successful Encode.
    int Side() const { return side; }          // 4 * version + 17
    int Version() const { return version; }    // 1..40
    int Mask() const { return mask; }          // 0..7, the mask that was applied
    int Level() const { return level; }        // 0 = L, 1 = M, 2 = Q, 3 = H; Encode always uses L
    // true = dark; x is the column, y the row. Outside 0 <= x, y < Side() (the light area
    // around the symbol, or any position before a successful Encode) false.
    bool Module(int x, int y) const
    {
        return x >= 0 && y >= 0 && x < side && y < side && modules[x][y] != 0;
    }
    // The whole matrix, indexed [x][y]: every module inside Side() is 0 (light) or 1 (dark).
    const std::uint8_t (&Modules() const)[MAX_SIDE][MAX_SIDE] { return modules; }

    // The data stream of the last Encode: its length in bits before the terminator, and
    // its segments in order (mode 0 numeric, 1 alphanumeric, 2 byte, 3 Kanji; length in
    // input bytes, a Kanji character counting 2). Outside 0 <= i < SegmentCount() there is
    // no segment: its mode is -1 and its length 0.
    int BitLength() const { return bitLength; }
    int SegmentCount() const { return segmentCount; }
    int SegmentMode(int i) const { return i >= 0 && i < segmentCount ? segmentModes[i] : -1; }
    int SegmentLength(int i) const { return i >= 0 && i < segmentCount ? segmentLengths[i] : 0; }

private:
    // Result state: after Encode every module inside `side` is 0 (light) or 1 (dark),
    // indexed [x][y].
    std::int32_t level = 0;
    std::int32_t version = 0;
    std::int32_t mask = -1;    // -1 = choose by penalty, else 0..7; after Encode, the mask used
    std::int32_t side = 0;
    std::uint8_t modules[MAX_SIDE][MAX_SIDE];

    // Data bit stream: -1 once a write would pass MAX_STREAM_BITS.
    std::int32_t bitLength = 0;
    std::uint8_t dataStream[MAX_DATA_CODEWORDS];
    // Mode segments; sized for the longest text that can fit (one byte per segment).
    std::int32_t segmentCount = 0;
    std::uint8_t segmentModes[MAX_TEXT_BYTES];
    std::int32_t segmentLengths[MAX_TEXT_BYTES];
    std::int32_t codewordCount = 0;
    std::uint8_t codewords[MAX_CODEWORDS];
    std::uint8_t blockBuffer[MAX_BLOCK];

    // Bit planes for scoring the masks: one 192-bit line per row (bit x + 4 of row y is
    // module (x, y)) and per column (bit y + 4 of column x). The 4 spare bits on each
    // side stand for the light area around the symbol.
    static constexpr int LINE_WORDS = 3;
    using Line = std::uint64_t[LINE_WORDS];
    Line rowFunctionDark[MAX_SIDE], rowData[MAX_SIDE], rowRaw[MAX_SIDE];
    Line colFunctionDark[MAX_SIDE], colData[MAX_SIDE], colRaw[MAX_SIDE];
    Line rowWork[MAX_SIDE], colWork[MAX_SIDE];

    bool BuildStream(const std::uint8_t* data, int length, int group);
    void Classify(const std::uint8_t* data, int length);
    void MergeSegments(int group);
    void AppendBits(std::uint32_t value, int count);
    void EmitSegments(const std::uint8_t* data, int group);
    void FinishData();
    void ComputeCodewords();
    void BuildFunctionPatterns();
    void PlaceCodewords();
    void MaskPlanes(int m);
    int Penalty() const;
    void WriteResult();
};
