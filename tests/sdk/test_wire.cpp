// The SDK <-> camera wire format: round trips, and refusal of bad frames.
#include "sdk/wire/Connection.h"
#include "sdk/wire/EventLoop.h"
#include "sdk/wire/Wire.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

using namespace sdkwire;

namespace {

// Builds a byte vector from int literals, keeping the low 8 bits of each, so payload tables can
// mix plain numbers and character literals.
std::vector<uint8_t> Bytes(std::initializer_list<int> v)
{
    std::vector<uint8_t> out;
    for (int b : v)
        out.push_back(uint8_t(b));
    return out;
}

// Encodes m into a whole frame with sequence number 7, decodes the frame and then its payload, and
// returns the decoded message so callers can compare fields; consumed, type and seq are checked
// along the way.
template <typename M>
M RoundTrip(MsgType type, const M& m)
{
    std::vector<uint8_t> frame = MakeFrame(type, 7, m);
    DecodeResult r = DecodeFrame(frame);
    EXPECT_EQ(r.status, DecodeStatus::Ok) << r.error;
    // Consumed equal to the frame size shows the decoder took exactly one frame and read no
    // further.
    EXPECT_EQ(r.consumed, frame.size());
    EXPECT_EQ(r.frame.type, type);
    EXPECT_EQ(r.frame.seq, 7u);
    M back;
    std::string error;
    EXPECT_TRUE(Decode(r.frame.payload, back, error)) << error;
    return back;
}

}  // namespace

TEST(Wire, MessagesSurviveARoundTrip)
{
    SearchAnswer a;
    a.searchId = 0x0123456789ABCDEFull;
    a.serialNo = "KS2301000001";
    a.p2pId = "K1@kcloud";
    a.deviceType = "NVS-IPCAM-Q3";
    a.uuid = "0123";
    a.userName = "admin";
    // The embedded NUL checks that all 3 bytes of the string survive, not just the part before the
    // NUL.
    a.password = std::string("p\0w", 3);
    a.ipAddress = "127.0.1.1";
    a.port = 40000;
    // A negative port value checks that signed fields keep their sign through the round trip.
    a.mediaPort = -1;
    SearchAnswer b = RoundTrip(MsgType::SearchAnswer, a);
    EXPECT_EQ(b.searchId, a.searchId);
    EXPECT_EQ(b.serialNo, a.serialNo);
    EXPECT_EQ(b.password, a.password);
    EXPECT_EQ(b.ipAddress, a.ipAddress);
    EXPECT_EQ(b.port, 40000);
    EXPECT_EQ(b.mediaPort, -1);

    // A 200000-byte text followed by multibyte UTF-8 checks that long and non-ASCII strings come
    // back whole.
    ControlAnswer ca{1037, std::string(200000, 'x') + "中国电信"};
    EXPECT_EQ(RoundTrip(MsgType::ControlAnswer, ca).text, ca.text);

    // Data made only of NUL bytes must keep its full length of 168.
    Event ev{23, std::string(168, '\0')};
    Event evBack = RoundTrip(MsgType::Event, ev);
    EXPECT_EQ(evBack.event, 23);
    EXPECT_EQ(evBack.data.size(), 168u);

    // value32 has all 32 bits set and value64 uses all eight bytes, so a truncated or reordered
    // field would not compare equal.
    MediaFrame mf{1, 0xFFFFFFFFu, 0x1122334455667788ull, "frame"};
    MediaFrame mfBack = RoundTrip(MsgType::MediaFrame, mf);
    EXPECT_EQ(mfBack.value32, mf.value32);
    EXPECT_EQ(mfBack.value64, mf.value64);
    EXPECT_EQ(mfBack.data, "frame");

    // An offset of 2^40 does not fit in 32 bits, so it only survives if it is carried in full.
    UpgradeChunk uc{1ull << 40, "chunk"};
    EXPECT_EQ(RoundTrip(MsgType::UpgradeChunk, uc).offset, 1ull << 40);
    LoginResult lr{LoginCode::BadCredentials, "no"};
    EXPECT_EQ(RoundTrip(MsgType::LoginResult, lr).code, LoginCode::BadCredentials);
    LoginChallenge lc{std::string(kLoginNonceSize, '\x01'), "QX0001"};
    EXPECT_EQ(RoundTrip(MsgType::LoginChallenge, lc).nonce, lc.nonce);
    EXPECT_EQ(RoundTrip(MsgType::LoginChallenge, lc).serialNo, "QX0001");
    const std::string clientNonce(kLoginNonceSize, '\x02');
    // The proof is computed from the password and a binding of both nonces, the serial number, an
    // address string and the user name; here it is only checked to round-trip unchanged.
    LoginProof lp{"admin", clientNonce,
                  LoginProofOf("pw", LoginBinding{lc.nonce, clientNonce, "QX0001", "127.0.0.1:9", "admin"})};
    EXPECT_EQ(RoundTrip(MsgType::LoginProof, lp).proof, lp.proof);
    EXPECT_EQ(RoundTrip(MsgType::LoginProof, lp).clientNonce, clientNonce);
    StreamOpen so{1, "admin", clientNonce, lp.proof};
    EXPECT_EQ(RoundTrip(MsgType::StreamOpen, so).proof, lp.proof);

    // Nonces and proofs have one size, a serial number at most 63 bytes; anything else is refused.
    std::string error;
    LoginChallenge shortNonce;
    // Encode accepts these values and Decode refuses them, so these checks exercise the decoder's
    // size rules; a 16-byte nonce is refused.
    EXPECT_FALSE(Decode(Encode(LoginChallenge{std::string(16, 'n'), "QX0001"}), shortNonce, error));
    EXPECT_NE(error.find("nonce"), std::string::npos) << error;
    // 64 bytes is one over the 63-byte serial-number limit.
    EXPECT_FALSE(Decode(Encode(LoginChallenge{lc.nonce, std::string(64, 'S')}), shortNonce, error));
    EXPECT_NE(error.find("serialNo"), std::string::npos) << error;
    LoginProof shortProof;
    // The error names the offending field, so each check below looks for that field's name.
    EXPECT_FALSE(Decode(Encode(LoginProof{"admin", clientNonce, std::string(31, 'p')}), shortProof, error));
    EXPECT_NE(error.find("proof"), std::string::npos) << error;
    EXPECT_FALSE(Decode(Encode(LoginProof{"admin", std::string(kLoginNonceSize - 1, 'c'), lp.proof}), shortProof,
                        error));
    EXPECT_NE(error.find("clientNonce"), std::string::npos) << error;
    StreamOpen noNonce;
    EXPECT_FALSE(Decode(Encode(StreamOpen{1, "admin", "", lp.proof}), noNonce, error));
    EXPECT_NE(error.find("clientNonce"), std::string::npos) << error;
    // Two fresh nonces must differ, and each must have exactly kLoginNonceSize bytes.
    EXPECT_NE(NewLoginNonce(), NewLoginNonce());
    EXPECT_EQ(NewLoginNonce().size(), kLoginNonceSize);
}

TEST(Wire, BadFramesAreRefusedWithAReason)
{
    // A valid Ping frame with seq 1. Each case changes one byte in a copy of it through with, so
    // every failure is tied to a single header field.
    std::vector<uint8_t> good = MakeFrame(MsgType::Ping, 1, Probe{5});
    auto with = [&](size_t at, uint8_t value) {
        std::vector<uint8_t> f = good;
        f[at] = value;
        return f;
    };
    // limit is the payload maximum passed to DecodeFrame. The unchanged good frame with a limit of
    // 7 must be refused, so its payload is longer than 7 bytes.
    struct Case {
        const char* name;
        std::vector<uint8_t> frame;
        uint32_t limit;
        const char* reason;
    } cases[] = {
        {"bad magic", with(0, 'X'), kMaxControlPayload, "magic"},
        {"garbage first byte only", Bytes({'G'}), kMaxControlPayload, "magic"},
        {"other version", with(4, kVersion + 1), kMaxControlPayload, "version"},
        {"the clear-text login version", with(4, 1), kMaxControlPayload, "version"},
        // The login of version 2 can be relayed: its frames are refused, saying which side
        // needs what.
        {"the relayable login version", with(4, 2), kMaxControlPayload,
         "the peer speaks wire version 2, this side only version 3: the peer needs an update"},
        {"unknown type", with(5, 99), kMaxControlPayload, "type"},
        {"flags set", with(7, 1), kMaxControlPayload, "flags"},
        {"length over the limit", with(12, 0x7F), kMaxControlPayload, "exceeds"},
        {"length just over a small limit", good, 7, "exceeds"},
    };
    // Every case must end in Error, not NeedMore, with the reason text in the message. The
    // one-byte 'G' case shows that a wrong first byte is refused before the rest of the header
    // arrives.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DecodeResult r = DecodeFrame(c.frame, c.limit);
        EXPECT_EQ(r.status, DecodeStatus::Error);
        EXPECT_NE(r.error.find(c.reason), std::string::npos) << r.error;
    }
}

TEST(Wire, PartialFramesNeedMoreAndNeverReadPastTheInput)
{
    std::vector<uint8_t> frame = MakeFrame(MsgType::ControlAnswer, 3, ControlAnswer{1037, "<x/>"});
    // Every prefix, from 0 bytes up to one byte short of the full frame, must give NeedMore, never
    // Error or Ok.
    for (size_t n = 0; n < frame.size(); ++n) {
        // In a fresh vector of exactly n bytes, any read past the prefix falls outside the
        // allocation, where AddressSanitizer reports it.
        std::vector<uint8_t> part(frame.begin(), frame.begin() + long(n));  // exact-size copy for ASan
        EXPECT_EQ(DecodeFrame(part).status, DecodeStatus::NeedMore) << n;
    }
}

TEST(Wire, MalformedPayloadsAreRefused)
{
    std::string error;
    ControlAnswer ca;
    // The payloads show the ControlAnswer layout: a 4-byte big-endian command, then a 4-byte
    // big-endian length and that many text bytes.
    struct Case {
        const char* name;
        std::vector<uint8_t> payload;
        const char* reason;
    } cases[] = {
        {"empty", {}, "truncated"},
        {"command only", Bytes({0, 0, 4, 13}), "truncated"},
        {"string longer than payload", Bytes({0, 0, 4, 13, 0, 0, 0, 9, 'a'}), "exceeds"},
        {"huge string length", Bytes({0, 0, 4, 13, 0xFF, 0xFF, 0xFF, 0xFF}), "exceeds"},
        {"trailing bytes", Bytes({0, 0, 4, 13, 0, 0, 0, 1, 'a', 'b'}), "trailing"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(Decode(c.payload, ca, error));
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    }
    // The smallest valid payload: 0x0000040D = 4*256+13 = 1037, a length of 1 and the text "a".
    // Each failing case above differs from it by its named defect only. The same ca is reused
    // after those failures.
    EXPECT_TRUE(Decode(Bytes({0, 0, 4, 13, 0, 0, 0, 1, 'a'}), ca, error)) << error;
    EXPECT_EQ(ca.command, 1037);
    EXPECT_EQ(ca.text, "a");
}

TEST(Wire, ReaderReassemblesAStreamFedByteByByteAndStaysFailedAfterGarbage)
{
    std::vector<uint8_t> stream;
    // Three Event frames with seq 0, 1 and 2 and data of 0, 1000 and 2000 bytes, so frames of
    // different sizes follow each other in one stream.
    for (int i = 0; i < 3; ++i) {
        auto f = MakeFrame(MsgType::Event, uint32_t(i), Event{i, std::string(size_t(i) * 1000, 'e')});
        stream.insert(stream.end(), f.begin(), f.end());
    }
    FrameReader reader;
    std::vector<Frame> got;
    // Feeding one byte at a time and draining Next after each byte forces the reader to hold
    // partial frames across calls.
    for (uint8_t b : stream) {
        reader.Feed(&b, 1);
        while (auto f = reader.Next())
            got.push_back(*f);
    }
    ASSERT_EQ(got.size(), 3u);
    for (uint32_t i = 0; i < 3; ++i)
        EXPECT_EQ(got[i].seq, i);
    EXPECT_EQ(reader.buffered(), 0u);

    // A header with 1 in the version byte at offset 4, a value the bad-frame cases show is
    // refused.
    auto bad = Bytes({'K', 'S', 'W', '1', 1, 12, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF});
    reader.Feed(bad.data(), bad.size());
    EXPECT_FALSE(reader.Next());
    EXPECT_TRUE(reader.failed());
    // Valid frames fed after the failure still yield nothing: the failed state stays.
    reader.Feed(stream.data(), stream.size());
    EXPECT_FALSE(reader.Next());
}

// One wake-up of the loop reads at most its budget from a socket that holds more; the
// rest stays for the next wake-up.
TEST(WireIo, ReadsStopAtTheirBudget)
{
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, sv), 0);
    Fd reader(sv[0]), writer(sv[1]);
    int big = 1 << 20;
    // Large socket buffers let all 300 KiB go out in one SendPending call that reports Done.
    setsockopt(writer.get(), SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
    setsockopt(reader.get(), SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
    std::vector<uint8_t> bytes(300 * 1024, 0x5A);
    size_t pos = 0;
    ASSERT_EQ(SendPending(writer.get(), bytes, pos), IoStatus::Done);

    size_t got = 0;
    // The handler accepts every chunk by returning true and only counts bytes.
    auto count = [&](const uint8_t*, size_t n) {
        got += n;
        return true;
    };
    // Each 100 KiB budget stops the read exactly at the budget although more is queued. ReceiveAll
    // then takes the last 100 KiB and reports WouldBlock once the socket is empty.
    EXPECT_EQ(ReceiveSome(reader, 100 * 1024, count), IoStatus::Done);
    EXPECT_EQ(got, 100u * 1024);
    EXPECT_EQ(ReceiveSome(reader, 100 * 1024, count), IoStatus::Done);
    EXPECT_EQ(got, 200u * 1024);
    EXPECT_EQ(ReceiveAll(reader, count), IoStatus::WouldBlock);
    EXPECT_EQ(got, bytes.size());

    int dg[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK, 0, dg), 0);
    Fd in(dg[0]), out(dg[1]);
    for (int i = 0; i < 10; ++i)
        ASSERT_EQ(::send(out.get(), "x", 1, 0), 1);
    int datagrams = 0;
    auto one = [&](std::span<const uint8_t>, const sockaddr_in&) { ++datagrams; };
    // With a limit of 4, only 4 of the 10 datagrams are handled. The call without a limit handles
    // the remaining 6.
    ReceiveDatagrams(in.get(), one, 4);
    EXPECT_EQ(datagrams, 4);
    ReceiveDatagrams(in.get(), one);
    EXPECT_EQ(datagrams, 10);
}

// A connection that cannot send everything at once asks the loop for writability, finishes on
// the writable events, and then stops asking; the loop ends on Stop from another thread.
TEST(WireIo, ConnectionWatchesWritabilityWhileBytesWait)
{
    EventLoop loop;
    ASSERT_TRUE(loop.Open(1));
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, sv), 0);
    Fd peer(sv[0]);
    // A small send buffer keeps the 2 MiB from being written at once, so Flush must return
    // WouldBlock and ask for writability.
    int small = 16 * 1024;
    setsockopt(sv[1], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    Connection conn;
    ASSERT_TRUE(conn.Open(loop, Fd(sv[1]), 7));
    EXPECT_FALSE(conn.WatchingWrite());

    const size_t total = 2u << 20;
    conn.Queue(std::vector<uint8_t>(total, 0xA5));
    ASSERT_EQ(conn.Flush(), IoStatus::WouldBlock);
    EXPECT_TRUE(conn.WatchingWrite());
    EXPECT_GT(conn.Pending(), 0u);

    std::atomic<bool> drained{false};
    // On the loop thread, the event handler flushes on EPOLLOUT for key 7, the key given to
    // conn.Open. It sets drained once Flush reports Done.
    std::thread io([&] {
        loop.Run([] { return 50; },
                 [&](uint64_t key, uint32_t events) {
                     if (key == 7 && (events & EPOLLOUT) && conn.Flush() == IoStatus::Done)
                         drained.store(true);
                 },
                 [] {});
    });
    size_t got = 0;
    std::vector<uint8_t> buf(65536);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The main thread must keep reading from peer, or the buffers stay full and no more writable
    // events come. The 20 s deadline bounds the test if bytes stop arriving.
    while (got < total && std::chrono::steady_clock::now() < deadline) {
        pollfd p{peer.get(), POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0)
            continue;
        const ssize_t n = ::recv(peer.get(), buf.data(), buf.size(), 0);
        if (n > 0)
            got += size_t(n);
    }
    // All bytes can arrive before the handler sees Done, so the test waits for the flag before
    // stopping the loop.
    while (!drained.load() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Stop is called from this thread, and join follows before conn is inspected, so the loop
    // thread no longer touches conn.
    loop.Stop();
    io.join();

    EXPECT_EQ(got, total);
    EXPECT_TRUE(drained.load());
    EXPECT_EQ(conn.Pending(), 0u);
    EXPECT_FALSE(conn.WatchingWrite());
    conn.Close();
    EXPECT_FALSE(conn.Valid());
    loop.Close();
}
