/*
 * Encodes and decodes the frames and payloads of the wire format and computes the login proof.
 * EncodeFrame prepends the 16-byte header; DecodeFrame checks as much of a header as has arrived,
 * and FrameReader buffers stream bytes and calls it repeatedly to cut frames out, staying failed
 * after the first error. Each payload type has an Encode built on the chained Writer and a Decode
 * built on the chained Reader, which keeps only its first error, so a chain runs without checks
 * between fields and finish gives the verdict. LoginProofOf is an HMAC-SHA256 from libsodium over
 * length-prefixed fields.
 */
#include "sdk/wire/Wire.h"

#include <sodium.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace sdkwire {

namespace {

constexpr uint8_t kMagic[4] = {'K', 'S', 'W', '1'};

void PutU16(std::vector<uint8_t>& out, uint16_t v)
{
    out.push_back(uint8_t(v >> 8));
    out.push_back(uint8_t(v));
}

// Most significant byte first: 0x01020304 is written 01 02 03 04; PutU16 and PutU64 use the same
// order.
void PutU32(std::vector<uint8_t>& out, uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(uint8_t(v >> shift));
}

void PutU64(std::vector<uint8_t>& out, uint64_t v)
{
    for (int shift = 56; shift >= 0; shift -= 8)
        out.push_back(uint8_t(v >> shift));
}

uint32_t GetU32(const uint8_t* p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

// Appends fields in call order; str writes a 32-bit length then the raw bytes, so "ab" becomes 00
// 00 00 02 61 62.
class Writer {
public:
    Writer& u32(uint32_t v) { PutU32(out, v); return *this; }
    // Stores the two's-complement bits, so -1 is sent as FF FF FF FF and Reader::i32 restores it.
    Writer& i32(int32_t v) { PutU32(out, uint32_t(v)); return *this; }
    Writer& u64(uint64_t v) { PutU64(out, v); return *this; }
    Writer& str(const std::string& s)
    {
        PutU32(out, uint32_t(s.size()));
        out.insert(out.end(), s.begin(), s.end());
        return *this;
    }
    std::vector<uint8_t> out;
};

// Reads fields in order; the first failure sticks and names the field.
class Reader {
public:
    explicit Reader(std::span<const uint8_t> data) : data(data) {}
    Reader& u32(uint32_t& v, const char* name)
    {
        // take has already moved pos past the four bytes, hence the read at pos - 4; on failure v
        // is left untouched.
        if (take(4, name))
            v = GetU32(data.data() + pos - 4);
        return *this;
    }
    Reader& i32(int32_t& v, const char* name)
    {
        uint32_t u = 0;
        u32(u, name);
        // Assigned even after a failure, when u stays 0, so i32 and u64 fields read past an error
        // become 0.
        v = int32_t(u);
        return *this;
    }
    Reader& u64(uint64_t& v, const char* name)
    {
        uint32_t hi = 0, lo = 0;
        u32(hi, name).u32(lo, name);
        v = (uint64_t(hi) << 32) | lo;
        return *this;
    }
    Reader& str(std::string& s, const char* name)
    {
        uint32_t len = 0;
        u32(len, name);
        // Checked before take so the error gives the announced length, e.g. a length of 1000 with
        // 10 bytes left; pos never exceeds the size, so the subtraction cannot wrap.
        if (ok() && len > data.size() - pos) {
            fail(std::string(name) + ": length " + std::to_string(len) + " exceeds the payload");
            return *this;
        }
        // take moved pos past the string, so it starts at pos - len.
        if (take(len, name))
            s.assign(reinterpret_cast<const char*>(data.data() + pos - len), len);
        return *this;
    }
    // A string that must hold exactly `size` bytes.
    Reader& fixed(std::string& s, size_t size, const char* name)
    {
        str(s, name);
        // A 31-byte nonce where 32 are expected fails as "nonce: 31 bytes, expected 32".
        if (ok() && s.size() != size)
            fail(std::string(name) + ": " + std::to_string(s.size()) + " bytes, expected " + std::to_string(size));
        return *this;
    }
    // A string of at most `size` bytes.
    Reader& bounded(std::string& s, size_t size, const char* name)
    {
        str(s, name);
        if (ok() && s.size() > size)
            fail(std::string(name) + ": " + std::to_string(s.size()) + " bytes, at most " + std::to_string(size));
        return *this;
    }
    bool finish(std::string& err)
    {
        // Trailing bytes count only when every field was read; err comes back empty on success.
        if (ok() && pos != data.size())
            fail(std::to_string(data.size() - pos) + " trailing bytes");
        err = error;
        return ok();
    }

private:
    bool ok() const { return error.empty(); }
    bool take(size_t n, const char* name)
    {
        if (!ok())
            return false;
        // Written as a comparison with the bytes left so that pos + n cannot overflow for a huge
        // n.
        if (n > data.size() - pos) {
            fail(std::string(name) + ": payload truncated");
            return false;
        }
        pos += n;
        return true;
    }
    void fail(std::string why)
    {
        // Only the first reason is kept; later failures leave it unchanged.
        if (ok())
            error = std::move(why);
    }
    std::span<const uint8_t> data;
    size_t pos = 0;
    std::string error;
};

}  // namespace

bool IsKnownType(uint8_t type)
{
    // Any byte converts to MsgType; values outside the listed cases fall through to false.
    switch (MsgType(type)) {
    case MsgType::Probe: case MsgType::SearchAnswer:
    case MsgType::LoginRequest: case MsgType::LoginResult: case MsgType::Event:
    case MsgType::ControlRequest: case MsgType::ControlAnswer: case MsgType::Ping: case MsgType::Pong:
    case MsgType::LoginChallenge: case MsgType::LoginProof:
    case MsgType::UpgradeBegin: case MsgType::UpgradeChunk: case MsgType::UpgradeEnd:
    case MsgType::UpgradeStatus:
    case MsgType::StreamOpen: case MsgType::StreamHeader: case MsgType::MediaFrame:
        return true;
    }
    return false;
}

std::vector<uint8_t> EncodeFrame(MsgType type, uint32_t seq, std::span<const uint8_t> payload)
{
    std::vector<uint8_t> out;
    out.reserve(kHeaderSize + payload.size());
    out.insert(out.end(), kMagic, kMagic + 4);
    out.push_back(kVersion);
    out.push_back(uint8_t(type));
    // Flags are always 0; DecodeFrame refuses any other value.
    PutU16(out, 0);
    PutU32(out, seq);
    PutU32(out, uint32_t(payload.size()));
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

DecodeResult DecodeFrame(std::span<const uint8_t> data, uint32_t maxPayload)
{
    DecodeResult r;
    auto fail = [&](std::string why) {
        r.status = DecodeStatus::Error;
        r.error = std::move(why);
        return r;
    };
    if (data.empty())
        return r;
    // Check what has arrived of the header at once, so garbage is refused early.
    size_t magicBytes = std::min<size_t>(data.size(), 4);
    // With only part of the magic arrived, just that part is compared: "KS" alone passes and asks
    // for more, while a first byte other than 'K' fails at once.
    if (std::memcmp(data.data(), kMagic, magicBytes) != 0)
        return fail("not a frame (bad magic)");
    if (data.size() > 4 && data[4] != kVersion)
        return fail("the peer speaks wire version " + std::to_string(data[4]) + ", this side only version " +
                    std::to_string(kVersion) + (data[4] < kVersion ? ": the peer needs an update"
                                                                   : ": this side needs an update"));
    if (data.size() > 5 && !IsKnownType(data[5]))
        return fail("unknown frame type " + std::to_string(data[5]));
    if (data.size() > 7 && (data[6] != 0 || data[7] != 0))
        return fail("unknown frame flags");
    if (data.size() < kHeaderSize) {
        r.status = DecodeStatus::NeedMore;
        return r;
    }
    uint32_t length = GetU32(data.data() + 12);
    // The announced length is checked before waiting for the payload, so a header claiming more
    // than maxPayload fails at once instead of buffering up to it.
    if (length > maxPayload)
        return fail("frame payload of " + std::to_string(length) + " bytes exceeds the limit of " +
                    std::to_string(maxPayload));
    // size is at least kHeaderSize here, so the subtraction cannot wrap.
    if (data.size() - kHeaderSize < length) {
        r.status = DecodeStatus::NeedMore;
        return r;
    }
    r.status = DecodeStatus::Ok;
    r.frame.type = MsgType(data[5]);
    r.frame.seq = GetU32(data.data() + 8);
    r.frame.payload.assign(data.begin() + kHeaderSize, data.begin() + kHeaderSize + length);
    // A 30-byte input holding a header with length 5 gives Ok with consumed 21, leaving 9 bytes
    // for the next call.
    r.consumed = kHeaderSize + length;
    return r;
}

void FrameReader::Feed(const uint8_t* data, size_t size)
{
    // After a failure new bytes are dropped, so a failed reader stays empty.
    if (failed() || size == 0)
        return;
    // Drop what has been consumed before growing the buffer.
    if (start > 0 && start * 2 >= buffer.size()) {
        // Compacts only when the consumed part is at least half the buffer, so each erase removes
        // at least as many bytes as it keeps: with 100 bytes and start 60 the 60 go; with start 30
        // the bytes are just appended.
        buffer.erase(buffer.begin(), buffer.begin() + start);
        start = 0;
    }
    buffer.insert(buffer.end(), data, data + size);
}

std::optional<Frame> FrameReader::Next()
{
    if (failed())
        return std::nullopt;
    std::span<const uint8_t> rest(buffer.data() + start, buffer.size() - start);
    if (rest.empty())
        return std::nullopt;
    DecodeResult r = DecodeFrame(rest, maxPayload);
    if (r.status == DecodeStatus::Error) {
        // The error is kept and the buffer dropped; failed() now stays true and Feed and Next do
        // nothing.
        error = r.error;
        buffer.clear();
        start = 0;
        return std::nullopt;
    }
    if (r.status == DecodeStatus::NeedMore)
        return std::nullopt;
    start += r.consumed;
    // Fully consumed: reset so the next Feed starts from an empty buffer.
    if (start == buffer.size()) {
        buffer.clear();
        start = 0;
    }
    // One frame per call: after a Feed completing several frames, the caller calls Next until it
    // returns nothing, or the rest stay buffered.
    return std::move(r.frame);
}

// ---- login proof --------------------------------------------------------------

namespace {

void HashField(crypto_auth_hmacsha256_state& st, const std::string& field)
{
    // A 4-byte big-endian length before each field keeps boundaries fixed, so the fields "ab","c"
    // and "a","bc" hash differently.
    uint8_t len[4] = {uint8_t(field.size() >> 24), uint8_t(field.size() >> 16), uint8_t(field.size() >> 8),
                      uint8_t(field.size())};
    crypto_auth_hmacsha256_update(&st, len, sizeof len);
    crypto_auth_hmacsha256_update(&st, reinterpret_cast<const uint8_t*>(field.data()), field.size());
}

}  // namespace

std::string LoginProofOf(const std::string& password, const LoginBinding& b)
{
    crypto_auth_hmacsha256_state st;
    crypto_auth_hmacsha256_init(&st, reinterpret_cast<const uint8_t*>(password.data()), password.size());
    // Both sides must hash the label and fields in this order, or no proof ever matches.
    HashField(st, "KSW3 camera login");
    HashField(st, b.deviceNonce);
    HashField(st, b.clientNonce);
    HashField(st, b.serialNo);
    HashField(st, b.address);
    HashField(st, b.user);
    std::string mac(crypto_auth_hmacsha256_BYTES, '\0');
    crypto_auth_hmacsha256_final(&st, reinterpret_cast<uint8_t*>(mac.data()));
    // The state holds key-derived data and is wiped before returning.
    sodium_memzero(&st, sizeof st);
    return mac;
}

bool LoginProofMatches(const std::string& expected, const std::string& received)
{
    // Unequal sizes are refused before sodium_memcmp, which compares equal lengths; an empty
    // expected proof never matches, even an empty received one.
    return expected.size() == received.size() && !expected.empty() &&
           sodium_memcmp(expected.data(), received.data(), expected.size()) == 0;
}

std::string NewLoginNonce()
{
    // randombytes_buf needs no sodium_init on Linux (getrandom), but sodium_init makes
    // the choice of source explicit and is safe to call from any thread.
    if (sodium_init() < 0)
        std::abort();
    std::string nonce(kLoginNonceSize, '\0');
    // Raw random bytes, not text; they may include NUL.
    randombytes_buf(nonce.data(), nonce.size());
    return nonce;
}

// ---- payloads ---------------------------------------------------------------

std::vector<uint8_t> Encode(const Probe& m) { return Writer().u64(m.searchId).out; }

std::vector<uint8_t> Encode(const SearchAnswer& m)
{
    // No field tags: Decode for SearchAnswer must read these fields in the same order and kinds.
    return Writer()
        .u64(m.searchId).str(m.serialNo).str(m.p2pId).str(m.deviceType).str(m.uuid)
        .str(m.userName).str(m.password).str(m.ipAddress).i32(m.port).i32(m.mediaPort)
        .out;
}

std::vector<uint8_t> Encode(const LoginRequest& m) { return Writer().str(m.user).str(m.password).out; }
std::vector<uint8_t> Encode(const LoginResult& m) { return Writer().u32(uint32_t(m.code)).str(m.message).out; }
std::vector<uint8_t> Encode(const LoginChallenge& m) { return Writer().str(m.nonce).str(m.serialNo).out; }

std::vector<uint8_t> Encode(const LoginProof& m)
{
    return Writer().str(m.user).str(m.clientNonce).str(m.proof).out;
}
std::vector<uint8_t> Encode(const Event& m) { return Writer().i32(m.event).str(m.data).out; }

std::vector<uint8_t> Encode(const ControlRequest& m)
{
    return Writer().i32(m.channel).i32(m.command).i32(m.param).str(m.text).out;
}

std::vector<uint8_t> Encode(const ControlAnswer& m) { return Writer().i32(m.command).str(m.text).out; }
std::vector<uint8_t> Encode(const UpgradeBegin& m) { return Writer().u64(m.totalSize).str(m.fileName).out; }
std::vector<uint8_t> Encode(const UpgradeChunk& m) { return Writer().u64(m.offset).str(m.data).out; }
std::vector<uint8_t> Encode(const UpgradeEnd& m) { return Writer().u64(m.totalSize).out; }

std::vector<uint8_t> Encode(const UpgradeStatus& m)
{
    return Writer().i32(m.percent).i32(m.result).str(m.message).u64(m.received).out;
}

std::vector<uint8_t> Encode(const StreamOpen& m)
{
    return Writer().i32(m.stream).str(m.user).str(m.clientNonce).str(m.proof).out;
}
std::vector<uint8_t> Encode(const StreamHeader& m) { return Writer().str(m.data).out; }

std::vector<uint8_t> Encode(const MediaFrame& m)
{
    return Writer().i32(m.type).u32(m.value32).u64(m.value64).str(m.data).out;
}

bool Decode(std::span<const uint8_t> p, Probe& m, std::string& e)
{
    // Exactly 8 bytes; finish refuses a longer payload.
    return Reader(p).u64(m.searchId, "searchId").finish(e);
}

bool Decode(std::span<const uint8_t> p, SearchAnswer& m, std::string& e)
{
    return Reader(p)
        .u64(m.searchId, "searchId").str(m.serialNo, "serialNo").str(m.p2pId, "p2pId")
        .str(m.deviceType, "deviceType").str(m.uuid, "uuid").str(m.userName, "userName")
        .str(m.password, "password").str(m.ipAddress, "ipAddress").i32(m.port, "port")
        .i32(m.mediaPort, "mediaPort")
        .finish(e);
}

bool Decode(std::span<const uint8_t> p, LoginRequest& m, std::string& e)
{
    return Reader(p).str(m.user, "user").str(m.password, "password").finish(e);
}

bool Decode(std::span<const uint8_t> p, LoginResult& m, std::string& e)
{
    uint32_t code = 0;
    bool ok = Reader(p).u32(code, "code").str(m.message, "message").finish(e);
    // Assigned even when decoding fails, and any number outside the named codes is kept as is, so
    // only the returned value says whether m is valid.
    m.code = LoginCode(code);
    return ok;
}

bool Decode(std::span<const uint8_t> p, LoginChallenge& m, std::string& e)
{
    // Nonce and serial are size-checked here; LoginRequest and the user name of LoginProof are
    // bounded only by the frame's payload limit.
    return Reader(p).fixed(m.nonce, kLoginNonceSize, "nonce").bounded(m.serialNo, kMaxSerialSize, "serialNo").finish(e);
}

bool Decode(std::span<const uint8_t> p, LoginProof& m, std::string& e)
{
    return Reader(p).str(m.user, "user").fixed(m.clientNonce, kLoginNonceSize, "clientNonce")
        .fixed(m.proof, kLoginProofSize, "proof").finish(e);
}

bool Decode(std::span<const uint8_t> p, Event& m, std::string& e)
{
    return Reader(p).i32(m.event, "event").str(m.data, "data").finish(e);
}

bool Decode(std::span<const uint8_t> p, ControlRequest& m, std::string& e)
{
    return Reader(p).i32(m.channel, "channel").i32(m.command, "command").i32(m.param, "param")
        .str(m.text, "text").finish(e);
}

bool Decode(std::span<const uint8_t> p, ControlAnswer& m, std::string& e)
{
    return Reader(p).i32(m.command, "command").str(m.text, "text").finish(e);
}

bool Decode(std::span<const uint8_t> p, UpgradeBegin& m, std::string& e)
{
    return Reader(p).u64(m.totalSize, "totalSize").str(m.fileName, "fileName").finish(e);
}

bool Decode(std::span<const uint8_t> p, UpgradeChunk& m, std::string& e)
{
    return Reader(p).u64(m.offset, "offset").str(m.data, "data").finish(e);
}

bool Decode(std::span<const uint8_t> p, UpgradeEnd& m, std::string& e)
{
    return Reader(p).u64(m.totalSize, "totalSize").finish(e);
}

bool Decode(std::span<const uint8_t> p, UpgradeStatus& m, std::string& e)
{
    return Reader(p).i32(m.percent, "percent").i32(m.result, "result").str(m.message, "message")
        .u64(m.received, "received").finish(e);
}

bool Decode(std::span<const uint8_t> p, StreamOpen& m, std::string& e)
{
    // Same checks as LoginProof, after the stream number.
    return Reader(p).i32(m.stream, "stream").str(m.user, "user").fixed(m.clientNonce, kLoginNonceSize, "clientNonce")
        .fixed(m.proof, kLoginProofSize, "proof").finish(e);
}

bool Decode(std::span<const uint8_t> p, StreamHeader& m, std::string& e)
{
    return Reader(p).str(m.data, "data").finish(e);
}

bool Decode(std::span<const uint8_t> p, MediaFrame& m, std::string& e)
{
    return Reader(p).i32(m.type, "type").u32(m.value32, "value32").u64(m.value64, "value64")
        .str(m.data, "data").finish(e);
}

}  // namespace sdkwire
