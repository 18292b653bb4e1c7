/*
 * Checks and writes the firmware image layout declared in the header: a 64-byte header, a payload,
 * then a 32-byte SHA-256 checksum over header and payload. FirmwareCheck takes an upload in chunks
 * of any size through Feed. It collects the header until it is whole and validates it once, then
 * hashes payload bytes as they pass and stores only the trailing checksum bytes; Finish compares
 * the final digest with them. MakeFirmwareImage builds the same layout and hashes as it writes, so
 * an image it makes passes the check.
 */
#include "camsim/FirmwareImage.h"

#include <sodium.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

namespace camsim {

namespace {

constexpr char kMagic[4] = {'K', 'F', 'W', '1'};

// Stores v big-endian, highest byte first: 64 becomes 00 00 00 40.
void PutU32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(v >> (24 - 8 * i));
}

void PutU64(uint8_t* p, uint64_t v)
{
    for (int i = 0; i < 8; ++i)
        p[i] = uint8_t(v >> (56 - 8 * i));
}

// Reads `bytes` bytes as a big-endian unsigned number; up to 8 bytes fit the result, so 00 00 00
// 40 gives 64.
uint64_t GetU(const uint8_t* p, int bytes)
{
    uint64_t v = 0;
    for (int i = 0; i < bytes; ++i)
        v = (v << 8) | p[i];
    return v;
}

}  // namespace

// Keeps the libsodium state type out of the header; FirmwareCheck holds it through a unique_ptr,
// so its users need not include sodium.h.
struct FirmwareCheck::Hash {
    crypto_hash_sha256_state state;
};

bool IsValidFirmwareVersion(const std::string& version)
{
    // The 32-byte field must keep a trailing NUL, so 31 characters is the longest version
    // accepted.
    if (version.empty() || version.size() >= kFirmwareVersionSize)
        return false;
    // Where char is signed, bytes above 0x7E read as negative and fail the first test, so only
    // printable ASCII passes.
    for (char ch : version)
        if (ch < 0x20 || ch > 0x7E || ch == '"' || ch == '<' || ch == '>' || ch == '&')
            return false;
    return true;
}

// The hash starts empty; header bytes are added to it only after the header has passed every check
// in Feed.
FirmwareCheck::FirmwareCheck(uint64_t totalSize) : total(totalSize), hash(std::make_unique<Hash>())
{
    crypto_hash_sha256_init(&hash->state);
}

FirmwareCheck::~FirmwareCheck() = default;

std::string FirmwareCheck::Feed(const uint8_t* data, size_t size)
{
    // Since received only grows by amounts checked here, received <= total always holds and this
    // subtraction cannot wrap; a chunk that would overrun the announced size is refused whole.
    if (size > total - received)
        return "more bytes than announced";
    const uint8_t* end = data + size;
    // The header: collected, then checked once whole.
    if (received < kFirmwareHeaderSize) {
        // Takes only what the header still lacks: with 40 bytes held and 100 arriving, n is 24 and
        // the other 76 go on to the payload and checksum steps below.
        size_t n = std::min<size_t>(size, size_t(kFirmwareHeaderSize - received));
        header.append(reinterpret_cast<const char*>(data), n);
        received += n;
        data += n;
        // An unfinished header is not judged yet, so nothing is refused before its 64th byte.
        if (header.size() < kFirmwareHeaderSize)
            return {};
        const auto* h = reinterpret_cast<const uint8_t*>(header.data());
        if (std::memcmp(h, kMagic, 4) != 0)
            return "not a firmware image (bad magic)";
        if (GetU(h + 4, 4) != kFirmwareHeaderSize)
            return "unknown firmware header size";
        uint64_t payload = GetU(h + 8, 8);
        // Total must be exactly header, payload and checksum: a payload of 1000 requires total
        // 1096; testing payload > total first keeps total - payload from wrapping.
        if (payload > total || total - payload != kMinFirmwareImage)
            return "the image size does not match its header";
        // Bytes 48 to 63 are the reserved area and must all be zero.
        for (size_t i = 48; i < kFirmwareHeaderSize; ++i)
            if (h[i] != 0)
                return "reserved header bytes are set";
        // Copies the whole 32-byte version field, then cuts it at its first NUL.
        version.assign(header, 16, kFirmwareVersionSize);
        version.resize(std::strlen(version.c_str()));
        // Even a string that passes the character test is refused if the field's last byte is not
        // NUL, so a version filling all 32 bytes never passes.
        if (!IsValidFirmwareVersion(version) || header[16 + kFirmwareVersionSize - 1] != '\0')
            return "the image names no valid version";
        // Offset at which the checksum begins, counted like received from the first byte of the
        // image.
        payloadEnd = kFirmwareHeaderSize + payload;
        crypto_hash_sha256_update(&hash->state, h, kFirmwareHeaderSize);
    }
    // Payload bytes are hashed; the checksum bytes are kept.
    if (data < end && received < payloadEnd) {
        size_t n = size_t(std::min<uint64_t>(uint64_t(end - data), payloadEnd - received));
        crypto_hash_sha256_update(&hash->state, data, n);
        received += n;
        data += n;
    }
    // What remains lies at or past payloadEnd, so it is checksum; with received <= total, at most
    // 32 such bytes ever arrive.
    if (data < end) {
        checksum.append(reinterpret_cast<const char*>(data), size_t(end - data));
        received += uint64_t(end - data);
    }
    return {};
}

std::string FirmwareCheck::Finish()
{
    // All three must hold; an upload whose header never completed leaves header short and is
    // refused here.
    if (received != total || header.size() < kFirmwareHeaderSize || checksum.size() != kFirmwareChecksumSize)
        return "the image is incomplete";
    uint8_t digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256_final(&hash->state, digest);
    // sodium_memcmp takes the same time wherever the bytes differ.
    if (sodium_memcmp(digest, checksum.data(), sizeof digest) != 0)
        return "the image checksum does not match";
    return {};
}

std::string MakeFirmwareImage(const std::string& path, const std::string& version, uint64_t imageSize,
                              uint64_t seed)
{
    if (!IsValidFirmwareVersion(version))
        return "the version must be 1 to 31 printable characters without quotes, '<', '>' or '&'";
    if (imageSize < kMinFirmwareImage)
        return "an image is at least " + std::to_string(kMinFirmwareImage) + " bytes";
    FILE* out = std::fopen(path.c_str(), "wb");
    if (!out)
        return "cannot write " + path;
    // Zero-initialised, so the reserved bytes and the version padding are already NUL.
    uint8_t header[kFirmwareHeaderSize] = {};
    std::memcpy(header, kMagic, 4);
    PutU32(header + 4, kFirmwareHeaderSize);
    // The payload is whatever the fixed parts leave: imageSize 1096 gives 1000 payload bytes.
    const uint64_t payload = imageSize - kMinFirmwareImage;
    PutU64(header + 8, payload);
    std::memcpy(header + 16, version.data(), version.size());
    crypto_hash_sha256_state st;
    crypto_hash_sha256_init(&st);
    crypto_hash_sha256_update(&st, header, sizeof header);
    bool ok = std::fwrite(header, 1, sizeof header, out) == sizeof header;
    std::vector<uint8_t> block(1 << 16);
    // The payload depends only on seed and imageSize, so the same arguments write the same file.
    uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
    for (uint64_t done = 0; ok && done < payload;) {
        size_t n = size_t(std::min<uint64_t>(block.size(), payload - done));
        // Three xorshift steps advance the 64-bit state; each payload byte takes bits 31 to 24 of
        // it.
        for (size_t i = 0; i < n; ++i) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            block[i] = uint8_t(x >> 24);
        }
        // Each block is hashed and written in the same order, so the digest covers exactly the
        // bytes in the file.
        crypto_hash_sha256_update(&st, block.data(), n);
        ok = std::fwrite(block.data(), 1, n, out) == n;
        done += n;
    }
    uint8_t digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256_final(&st, digest);
    // The checksum is written last, and only when every earlier write succeeded.
    ok = ok && std::fwrite(digest, 1, sizeof digest, out) == sizeof digest;
    // fclose runs even after a failed write, and a failure to flush on close counts as a failed
    // write.
    ok = std::fclose(out) == 0 && ok;
    if (!ok) {
        // A partly written file is deleted so no invalid image is left at path.
        std::remove(path.c_str());
        return "cannot write " + path;
    }
    return {};
}

}  // namespace camsim
