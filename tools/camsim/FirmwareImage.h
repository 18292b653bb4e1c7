// The firmware image format the simulated cameras accept, a check that runs on the
// bytes as they arrive (nothing is kept but the header), and a maker of valid images.
//
// Layout (integers big-endian):
//   0   magic         4 bytes "KFW1"
//   4   header size   u32, 64
//   8   payload size  u64
//   16  version       32 bytes: 1..31 printable ASCII characters, NUL-padded
//   48  reserved      16 bytes, zero
//   64  payload       payload size bytes
//   end checksum      32 bytes: SHA-256 of the header and the payload
// The image is exactly 64 + payload size + 32 bytes long.
#ifndef KESTREL_CAMSIM_FIRMWARE_IMAGE_H
#define KESTREL_CAMSIM_FIRMWARE_IMAGE_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace camsim {

inline constexpr size_t kFirmwareHeaderSize = 64;
inline constexpr size_t kFirmwareChecksumSize = 32;
inline constexpr size_t kFirmwareVersionSize = 32;
// The smallest image: a header, no payload, the checksum.
inline constexpr uint64_t kMinFirmwareImage = kFirmwareHeaderSize + kFirmwareChecksumSize;

// Checks one upload as its bytes arrive, in order.
class FirmwareCheck {
public:
    // `totalSize`: what the uploader announced.
    explicit FirmwareCheck(uint64_t totalSize);
    ~FirmwareCheck();
    FirmwareCheck(const FirmwareCheck&) = delete;
    FirmwareCheck& operator=(const FirmwareCheck&) = delete;

    // Takes the next bytes. Returns an empty string, or the reason the image is
    // refused as soon as it can tell (a bad header is refused on its 64th byte).
    std::string Feed(const uint8_t* data, size_t size);
    // After the last byte: empty when the image is whole and its checksum matches.
    std::string Finish();
    // The version the header names (once the header has arrived).
    const std::string& Version() const { return version; }

private:
    struct Hash;
    uint64_t total;
    uint64_t received = 0;
    uint64_t payloadEnd = 0;   // offset of the checksum, known once the header is in
    std::string header;        // the first bytes, until the header is whole
    std::string checksum;      // the last 32 bytes
    std::string version;
    std::unique_ptr<Hash> hash;
};

// Writes a valid image of exactly `imageSize` bytes (at least kMinFirmwareImage) naming
// `version` to `path`, the payload a pseudo-random sequence from `seed`. Streams: memory
// use does not grow with the size. Empty string on success, else a readable error.
std::string MakeFirmwareImage(const std::string& path, const std::string& version, uint64_t imageSize,
                              uint64_t seed = 1);

// A version text is 1..31 printable ASCII characters (no quote, no '<', '>' or '&', so it
// can stand in an XML attribute).
bool IsValidFirmwareVersion(const std::string& version);

}  // namespace camsim

#endif
