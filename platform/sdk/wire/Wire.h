// The wire format between the camera SDK and a camera (the simulator speaks it too).
//
// Every message is one frame: a 16-byte header, then the payload.
//   0  magic    4 bytes "KSW1"
//   4  version  1 byte  (kVersion; frames of another version are refused with a reason
//                        naming both versions; 2: the login proves the password, never
//                        sends it; 3: the proof is bound to both nonces and to the camera
//                        the client means to reach, so it cannot be relayed)
//   5  type     1 byte  (MsgType)
//   6  flags    2 bytes big-endian, must be 0
//   8  seq      4 bytes big-endian, request number echoed by the answer (0: none)
//   12 length   4 bytes big-endian, payload bytes that follow (<= the reader's limit)
// A UDP datagram carries exactly one frame; a TCP stream carries frames back to back.
// Payload fields are big-endian integers and byte strings prefixed with their
// 32-bit length; a payload must be consumed exactly (no trailing bytes).
//
// Pure C++: no Qt, no sockets.
#ifndef KESTREL_SDK_WIRE_H
#define KESTREL_SDK_WIRE_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace sdkwire {

inline constexpr uint8_t kVersion = 3;
inline constexpr size_t kHeaderSize = 16;
// Largest payload a control session accepts: room for long answers and firmware chunks.
inline constexpr uint32_t kMaxControlPayload = 1u << 20;
// Largest payload of a media connection (one coded picture).
inline constexpr uint32_t kMaxMediaPayload = 8u << 20;
// Largest UDP datagram we send or accept.
inline constexpr size_t kMaxDatagram = 8192;

enum class MsgType : uint8_t {
    // Discovery (UDP)
    Probe = 1,
    SearchAnswer = 2,
    // Control session (TCP)
    LoginRequest = 10,
    LoginResult = 11,
    Event = 12,
    ControlRequest = 13,
    ControlAnswer = 14,
    Ping = 15,
    Pong = 16,
    // Challenge-response login: the device sends a fresh nonce as soon as it has
    // accepted the connection; the client answers with its user name and a proof
    // of the password (LoginProofOf); LoginResult follows.
    LoginChallenge = 17,
    LoginProof = 18,
    // Firmware upload on the control session
    UpgradeBegin = 20,
    UpgradeChunk = 21,
    UpgradeEnd = 22,
    UpgradeStatus = 23,
    // Media connection (TCP, same listener; the first frame decides)
    StreamOpen = 30,
    StreamHeader = 31,
    MediaFrame = 32,
};

bool IsKnownType(uint8_t type);

struct Frame {
    MsgType type = MsgType::Ping;
    uint32_t seq = 0;
    std::vector<uint8_t> payload;
};

std::vector<uint8_t> EncodeFrame(MsgType type, uint32_t seq, std::span<const uint8_t> payload);

enum class DecodeStatus { Ok, NeedMore, Error };

struct DecodeResult {
    DecodeStatus status = DecodeStatus::NeedMore;
    Frame frame;            // valid when Ok
    size_t consumed = 0;    // bytes of the input the frame used (Ok)
    std::string error;      // readable reason (Error)
};

// Decodes the first frame of `data`. NeedMore when `data` holds only part of a
// well-formed frame; Error as soon as the header is wrong or announces more than
// `maxPayload` bytes.
DecodeResult DecodeFrame(std::span<const uint8_t> data, uint32_t maxPayload = kMaxControlPayload);

// Reassembles frames from a byte stream. After an error the reader stays failed.
class FrameReader {
public:
    explicit FrameReader(uint32_t maxPayload = kMaxControlPayload) : maxPayload(maxPayload) {}
    void Feed(const uint8_t* data, size_t size);
    // The next complete frame, or nothing (more bytes needed, or failed()).
    std::optional<Frame> Next();
    bool failed() const { return !error.empty(); }
    const std::string& lastError() const { return error; }
    size_t buffered() const { return buffer.size() - start; }

private:
    uint32_t maxPayload;
    std::vector<uint8_t> buffer;
    size_t start = 0;
    std::string error;
};

// ---- payloads -------------------------------------------------------------

struct Probe {
    uint64_t searchId = 0;      // echoed by every answer; answers of another search are dropped
};

struct SearchAnswer {
    uint64_t searchId = 0;
    std::string serialNo, p2pId, deviceType, uuid, userName, password, ipAddress;
    int32_t port = 0;
    int32_t mediaPort = 0;
};

struct LoginRequest {
    std::string user, password;
};

struct LoginChallenge {
    std::string nonce;          // kLoginNonceSize random bytes, fresh per connection
    std::string serialNo;       // the serial number the device says it has (<= kMaxSerialSize)
};

struct LoginProof {
    std::string user;
    std::string clientNonce;    // kLoginNonceSize random bytes of the client, fresh per proof
    std::string proof;          // kLoginProofSize bytes of LoginProofOf
};

inline constexpr size_t kLoginNonceSize = 32;
inline constexpr size_t kLoginProofSize = 32;
inline constexpr size_t kMaxSerialSize = 63;

// What a login proof is bound to. The client fills in the camera it means to reach (the
// serial number it expects and the address:port it dialled); the device fills in its own
// serial number and the address:port the connection reached, so a proof that a device
// passes on to another camera does not fit there.
struct LoginBinding {
    std::string deviceNonce;    // the device's challenge
    std::string clientNonce;    // the client's own nonce
    std::string serialNo;
    std::string address;        // "a.b.c.d:port"
    std::string user;
};

// HMAC-SHA256 keyed with the password over a fixed label and every field of the binding
// (each length-prefixed): a proof answers one challenge, from one client nonce, for one
// user at one camera only.
std::string LoginProofOf(const std::string& password, const LoginBinding& binding);
// Compares a received proof with the expected one in constant time.
bool LoginProofMatches(const std::string& expected, const std::string& received);
// kLoginNonceSize bytes from the system's secure random source.
std::string NewLoginNonce();

enum class LoginCode : uint32_t { Ok = 0, BadCredentials = 1, Busy = 2 };

struct LoginResult {
    LoginCode code = LoginCode::Ok;
    std::string message;
};

// A status event sent by the device; `data` is text, or raw bytes for event 23.
struct Event {
    int32_t event = 0;
    std::string data;
};

struct ControlRequest {
    int32_t channel = 0, command = 0, param = 0;
    std::string text;
};

struct ControlAnswer {
    int32_t command = 0;
    std::string text;
};

struct UpgradeBegin {
    uint64_t totalSize = 0;
    std::string fileName;
};

struct UpgradeChunk {
    uint64_t offset = 0;
    std::string data;
};

struct UpgradeEnd {
    uint64_t totalSize = 0;
};

// Device's view of an upload: percent and bytes received, then the result (0 accepted, else
// refused). An acceptance counts only with every byte of the image received.
struct UpgradeStatus {
    int32_t percent = 0;
    int32_t result = -1;        // -1 while the upload runs
    std::string message;
    uint64_t received = 0;      // bytes of the image the device holds
};

// A media connection is challenged like a control session (the device's first frame is
// LoginChallenge); `proof` carries LoginProofOf for that challenge and `clientNonce`, never
// the password itself.
struct StreamOpen {
    int32_t stream = 0;         // 0 main, 1 sub
    std::string user;
    std::string clientNonce;    // kLoginNonceSize bytes
    std::string proof;          // kLoginProofSize bytes
};

struct StreamHeader {
    std::string data;
};

struct MediaFrame {
    int32_t type = 0;           // 0 video, 1 sound
    uint32_t value32 = 0;
    uint64_t value64 = 0;
    std::string data;
};

// Encoders return the payload bytes; decoders return false with a readable
// `error` when the payload is truncated, carries trailing bytes or a string
// longer than the payload allows.
std::vector<uint8_t> Encode(const Probe& m);
std::vector<uint8_t> Encode(const SearchAnswer& m);
std::vector<uint8_t> Encode(const LoginRequest& m);
std::vector<uint8_t> Encode(const LoginResult& m);
std::vector<uint8_t> Encode(const LoginChallenge& m);
std::vector<uint8_t> Encode(const LoginProof& m);
std::vector<uint8_t> Encode(const Event& m);
std::vector<uint8_t> Encode(const ControlRequest& m);
std::vector<uint8_t> Encode(const ControlAnswer& m);
std::vector<uint8_t> Encode(const UpgradeBegin& m);
std::vector<uint8_t> Encode(const UpgradeChunk& m);
std::vector<uint8_t> Encode(const UpgradeEnd& m);
std::vector<uint8_t> Encode(const UpgradeStatus& m);
std::vector<uint8_t> Encode(const StreamOpen& m);
std::vector<uint8_t> Encode(const StreamHeader& m);
std::vector<uint8_t> Encode(const MediaFrame& m);

bool Decode(std::span<const uint8_t> payload, Probe& m, std::string& error);
bool Decode(std::span<const uint8_t> payload, SearchAnswer& m, std::string& error);
bool Decode(std::span<const uint8_t> payload, LoginRequest& m, std::string& error);
bool Decode(std::span<const uint8_t> payload, LoginResult& m, std::string& error);
bool Decode(std::span<const uint8_t> payload, LoginChallenge& m, std::string& error);
bool Decode(std::span<const uint8_t> payload, LoginProof& m, std::string& error);
bool Decode(std::span<const uint8_t> payload, Event& m, std::string& error);
bool Decode(std::span<const uint8_t> payload, ControlRequest& m, std::string& error);
bool Decode(std::span<const uint8_t> payload, ControlAnswer& m, std::string& error);
bool Decode(std::span<const uint8_t> payload, UpgradeBegin& m, std::string& error);
bool Decode(std::span<const uint8_t> payload, UpgradeChunk& m, std::string& error);
bool Decode(std::span<const uint8_t> payload, UpgradeEnd& m, std::string& error);
bool Decode(std::span<const uint8_t> payload, UpgradeStatus& m, std::string& error);
bool Decode(std::span<const uint8_t> payload, StreamOpen& m, std::string& error);
bool Decode(std::span<const uint8_t> payload, StreamHeader& m, std::string& error);
bool Decode(std::span<const uint8_t> payload, MediaFrame& m, std::string& error);

// A whole frame of one message, ready to send.
template <typename M>
std::vector<uint8_t> MakeFrame(MsgType type, uint32_t seq, const M& m)
{
    std::vector<uint8_t> payload = Encode(m);
    return EncodeFrame(type, seq, payload);
}

}  // namespace sdkwire

#endif
