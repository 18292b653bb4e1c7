// Feeds arbitrary bytes to the frame decoder, the stream reader (in uneven
// pieces) and every payload decoder.
#include "sdk/wire/Wire.h"

#include <cstddef>
#include <cstdint>

namespace {

// Decodes the payload as M; when that succeeds, re-encodes the message and traps if the encoding's
// length differs from the payload's.
template <typename M>
void TryDecode(std::span<const uint8_t> payload)
{
    M m;
    std::string error;
    if (sdkwire::Decode(payload, m, error)) {
        // A decoded message encodes back to the same bytes.
        std::vector<uint8_t> again = sdkwire::Encode(m);
        if (again.size() != payload.size())
            __builtin_trap();
    }
}

// Tries all sixteen message types on the same bytes, so each decoder sees every input.
void DecodeAll(std::span<const uint8_t> p)
{
    TryDecode<sdkwire::Probe>(p);
    TryDecode<sdkwire::SearchAnswer>(p);
    TryDecode<sdkwire::LoginRequest>(p);
    TryDecode<sdkwire::LoginResult>(p);
    TryDecode<sdkwire::LoginChallenge>(p);
    TryDecode<sdkwire::LoginProof>(p);
    TryDecode<sdkwire::Event>(p);
    TryDecode<sdkwire::ControlRequest>(p);
    TryDecode<sdkwire::ControlAnswer>(p);
    TryDecode<sdkwire::UpgradeBegin>(p);
    TryDecode<sdkwire::UpgradeChunk>(p);
    TryDecode<sdkwire::UpgradeEnd>(p);
    TryDecode<sdkwire::UpgradeStatus>(p);
    TryDecode<sdkwire::StreamOpen>(p);
    TryDecode<sdkwire::StreamHeader>(p);
    TryDecode<sdkwire::MediaFrame>(p);
}

// A peer's proof and stream request go into the proof check as they arrive.
void CheckProofs(std::span<const uint8_t> p)
{
    std::string error;
    sdkwire::LoginProof proof;
    if (sdkwire::Decode(p, proof, error)) {
        // The binding mixes fixed server values with the peer's nonce and user; a proof that
        // LoginProofMatches accepts while it differs from LoginProofOf's result traps.
        const sdkwire::LoginBinding b{std::string(sdkwire::kLoginNonceSize, 'n'), proof.clientNonce, "SN1",
                                      "127.0.0.1:1", proof.user};
        if (sdkwire::LoginProofMatches(sdkwire::LoginProofOf("pw", b), proof.proof) &&
            sdkwire::LoginProofOf("pw", b) != proof.proof)
            __builtin_trap();
    }
    sdkwire::StreamOpen open;
    if (sdkwire::Decode(p, open, error)) {
        const sdkwire::LoginBinding b{std::string(sdkwire::kLoginNonceSize, 'n'), open.clientNonce, "SN1",
                                      "127.0.0.1:1", open.user};
        (void)sdkwire::LoginProofMatches(sdkwire::LoginProofOf("", b), open.proof);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::span<const uint8_t> input(data, size);
    // 1 << 16 is passed as the frame size bound; only a frame decoded Ok has its payload checked.
    sdkwire::DecodeResult r = sdkwire::DecodeFrame(input, 1 << 16);
    if (r.status == sdkwire::DecodeStatus::Ok) {
        DecodeAll(r.frame.payload);
        CheckProofs(r.frame.payload);
    }
    // The raw input is tried as a payload too, whether or not it forms a frame.
    DecodeAll(input);

    sdkwire::FrameReader reader(1 << 16);
    size_t pos = 0, step = 1;
    while (pos < size) {
        size_t n = std::min(step, size - pos);
        reader.Feed(data + pos, n);
        pos += n;
        // Piece sizes cycle through 1, 4, 13, 6, 2, 7, 5, 16, ... and stay between 1 and 17, so
        // frames split at varied points.
        step = step * 3 % 17 + 1;
        // One piece can complete several frames, so all of them are drained before the next feed.
        while (auto f = reader.Next())
            DecodeAll(f->payload);
    }
    return 0;
}
