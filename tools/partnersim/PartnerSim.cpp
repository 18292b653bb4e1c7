/*
 * Runs an HTTPS test server on a loopback address that answers a partner login and a device
 * report, records every request and every accepted report, and misbehaves on demand. Start loads
 * the test certificates, writes the authority's PEM, binds, and returns only once the listen loop
 * on its own thread is running. Each handler records the request, then takes the armed fault, then
 * checks the content type and client before parsing the body. A login stores a random token that
 * the report handler later looks up. State shared by handlers and getters sits under Impl::mutex,
 * and Stop sets stopping so stalls and endless bodies end before the thread is joined.
 */
#include "partnersim/PartnerSim.h"

#include "partnersim/OpenSslHandles.h"

#include "partnersim/TestPki.h"
#include "win/AtomicFile.h"

#include <httplib.h>
#include <json/reader.h>
#include <json/value.h>
#include <json/writer.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <thread>

namespace partnersim {
namespace {

using ossl::CertFromPem;
using ossl::KeyFromPem;

// Returns 2 * bytes lower-case hex characters from OpenSSL's generator, high nibble first, so 16
// bytes give 32 characters and byte 167 gives "a7" (167 >> 4 is 10, 167 & 15 is 7); a failing
// generator aborts the process instead of returning anything.
std::string RandomHex(size_t bytes)
{
    std::vector<unsigned char> raw(bytes);
    if (RAND_bytes(raw.data(), static_cast<int>(raw.size())) != 1)
        std::abort();
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : raw) {
        out += kHex[c >> 4];
        out += kHex[c & 15];
    }
    return out;
}

std::string ToJson(const Json::Value& v)
{
    Json::StreamWriterBuilder b;
    b["indentation"] = "";
    b["emitUTF8"] = true;
    return Json::writeString(b, v);
}

// Strict mode rejects comments, duplicate keys and trailing text, and only a top-level object
// counts as success, so a valid array or number is refused like a parse error.
bool ParseObject(const std::string& text, Json::Value& root)
{
    Json::CharReaderBuilder b;
    Json::CharReaderBuilder::strictMode(&b.settings_);
    std::unique_ptr<Json::CharReader> reader(b.newCharReader());
    std::string errors;
    try {
        return reader->parse(text.data(), text.data() + text.size(), &root, &errors) && root.isObject();
    } catch (const std::exception&) {
        return false;  // e.g. nesting past the reader's stack limit
    }
}

// All named members present and strings.
bool Strings(const Json::Value& root, std::initializer_list<const char*> names,
             std::map<std::string, std::string>& out)
{
    // Stops at the first missing or non-string member, leaving earlier names already in out; a
    // missing member reads as null, which is not a string.
    for (const char* n : names) {
        const Json::Value& v = root[n];
        if (!v.isString())
            return false;
        out[n] = v.asString();
    }
    return true;
}

} // namespace

// Names must match exactly, including case; anything else maps to Fault::None.
Fault ParseFault(const std::string& name)
{
    static const std::map<std::string, Fault> kNames = {
        {"500", Fault::Http500Json},    {"502", Fault::Html502},          {"empty", Fault::EmptyBody},
        {"stall", Fault::Stall},        {"badcert", Fault::BadCertificate}, {"badutf8", Fault::InvalidUtf8},
        {"chinese", Fault::ChineseMessage}, {"deep", Fault::DeepNesting},  {"endless", Fault::EndlessBody},
        {"longmessage", Fault::LongMessage}, {"crlftoken", Fault::CrlfToken}, {"escapedname", Fault::EscapedTokenName},
        {"escapes", Fault::TerminalEscapes}};
    const auto it = kNames.find(name);
    return it == kNames.end() ? Fault::None : it->second;
}

bool IsLoopbackAddress(const std::string& text)
{
    in_addr v4{};
    if (inet_pton(AF_INET, text.c_str(), &v4) == 1)
        return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    return inet_pton(AF_INET6, text.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

// State shared by Start, the handler threads and the public accessors; fields from mutex down are
// guarded by mutex, while those above it are set in Start before serving begins, except the atomic
// listenEnded.
struct Server::Impl {
    Options options;
    TestPki pki;
    ossl::Cert cert, rogueCert;
    ossl::Pkey key, rogueKey;
    std::string dir;
    // True only when Start created dir itself, so the destructor removes ca.pem and that folder
    // but never a folder the caller named.
    bool ownDir = false;
    std::string caFile;
    std::unique_ptr<httplib::SSLServer> http;
    std::thread thread;
    std::atomic<bool> listenEnded{false};
    int port = 0;

    mutable std::mutex mutex;
    std::condition_variable wake;
    bool stopping = false;
    Fault fault = Fault::None;
    int faultTimes = 0;
    std::map<std::string, std::string> tokens;  // token -> account
    // Tokens in issue order, which the map's sorted keys do not keep; IssuedTokens returns this.
    std::vector<std::string> tokenOrder;
    std::vector<Report> reports;
    std::vector<Request> requests;

    ~Impl()
    {
        // ca.pem is unlinked first because rmdir only removes an empty folder.
        if (ownDir) {
            ::unlink(caFile.c_str());
            ::rmdir(dir.c_str());
        }
    }

    // Takes the armed fault if it belongs to this stage (the handshake or the handler).
    Fault Take(bool handshake)
    {
        std::lock_guard lock(mutex);
        // faultTimes 0 means disarmed, and a negative count is never decremented, so it keeps
        // firing. BadCertificate belongs only to the handshake and every other fault only to the
        // handler, so each stage takes just its own kind. Example: InjectFault(Stall, 2) fires on
        // two handler calls, after which faultTimes is 0.
        if (faultTimes == 0 || (fault == Fault::BadCertificate) != handshake)
            return Fault::None;
        if (faultTimes > 0)
            --faultTimes;
        return fault;
    }

    // Certificate callback run during each handshake; when it takes BadCertificate it swaps the
    // context's server pair for the rogue pair on this connection only, and returning 0 aborts the
    // handshake if they cannot be installed.
    static int ChooseCertificate(SSL* ssl, void* arg)
    {
        auto* self = static_cast<Impl*>(arg);
        if (self->Take(true) == Fault::BadCertificate) {
            if (SSL_use_certificate(ssl, self->rogueCert.get()) != 1 ||
                SSL_use_PrivateKey(ssl, self->rogueKey.get()) != 1)
                return 0;
        }
        return 1;
    }

    static void Answer(httplib::Response& res, int status, bool success, const std::string& message)
    {
        Json::Value v(Json::objectValue);
        v["success"] = success;
        v["message"] = message;
        res.status = status;
        res.set_content(ToJson(v), "application/json;charset=UTF-8");
    }

    // Read under the lock because the endless-body provider runs on a handler thread while Stop
    // writes the flag.
    bool Stopping() const
    {
        std::lock_guard lock(mutex);
        return stopping;
    }

    // Returns true when a fault answered the request. Faults that shape an accepted login
    // are left in `shaping` for the login to apply.
    bool Misbehave(httplib::Response& res, Fault& shaping)
    {
        shaping = Fault::None;
        // A count is consumed here even when the request is afterwards refused by CheckClient or
        // the login, and a shaping fault taken on the report path is spent with no effect.
        switch (const Fault fault = Take(false)) {
        case Fault::DeepNesting:
            res.status = 200;
            // Wraps 1001 '[' and 1001 ']' in an otherwise valid success reply, so only a reader's
            // nesting limit rejects it.
            res.set_content("{\"success\":true,\"message\":\"ok\",\"data\":" + std::string(1001, '[') +
                                std::string(1001, ']') + "}",
                            "application/json");
            return true;
        case Fault::EndlessBody:
            res.status = 200;
            // The provider is called again for each chunk: the call at offset 0 opens a message
            // string, and every later call adds 64 KiB of 'A', ending only when Stop is called or
            // the write fails, e.g. when the client closes.
            res.set_chunked_content_provider("application/json", [this](size_t offset, httplib::DataSink& sink) {
                const std::string chunk = offset == 0 ? "{\"success\":true,\"message\":\"" : std::string(65536, 'A');
                return !Stopping() && sink.write(chunk.data(), chunk.size());
            });
            return true;
        case Fault::LongMessage: {
            std::string message;
            // Each "错" is three UTF-8 bytes, so the message is 100000 characters and 300000 bytes
            // long.
            for (int i = 0; i < 100000; ++i)
                message += "错";
            Answer(res, 200, false, message);
            return true;
        }
        case Fault::TerminalEscapes:
            // The literal is split before "0m" because a hex escape consumes every following hex
            // digit, and '0' would otherwise join \x9b.
            Answer(res, 200, false, "\x1b]0;owned\x07\x1b[2J\x1b[31mrefused\r\xc2\x9b" "0m");
            return true;
        case Fault::CrlfToken:
        case Fault::EscapedTokenName:
            // Not answered here: the login applies these to its accepted reply, and the report
            // path ignores shaping.
            shaping = fault;
            return false;
        case Fault::Http500Json:
            Answer(res, 500, false, "internal server error");
            return true;
        case Fault::Html502:
            res.status = 502;
            res.set_content("<html>\r\n<head><title>502 Bad Gateway</title></head>\r\n"
                            "<body>\r\n<center><h1>502 Bad Gateway</h1></center>\r\n</body>\r\n</html>\r\n",
                            "text/html");
            return true;
        case Fault::EmptyBody:
            res.status = 200;
            res.set_content("", "application/json");
            return true;
        case Fault::Stall: {
            std::unique_lock lock(mutex);
            // Waits up to stallMs but wakes at once when Stop sets stopping and notifies wake; the
            // lock is released before answering so other handlers are not held up.
            wake.wait_for(lock, std::chrono::milliseconds(options.stallMs), [this] { return stopping; });
            lock.unlock();
            Answer(res, 200, false, "late answer");
            return true;
        }
        case Fault::InvalidUtf8:
            res.status = 200;
            // The JSON shape is valid, but the message holds \xff\xfe, bytes that never occur in
            // UTF-8, and ends with the first two bytes of a three-byte sequence.
            res.set_content("{\"success\":false,\"message\":\"bad \xff\xfe bytes \xe4\xb8\"}", "application/json");
            return true;
        case Fault::ChineseMessage:
            Answer(res, 200, false, "设备已被其他账号绑定，请联系客服");
            return true;
        case Fault::None:
        // Take(false) never returns BadCertificate; both are listed so the switch covers every
        // enumerator.
        case Fault::BadCertificate:
            break;
        }
        return false;
    }

    void Record(const httplib::Request& req)
    {
        // remote_port identifies the connection, since requests on one keep-alive connection share
        // it; headers are copied as the server parsed them.
        Request r{req.path, {}, req.body, req.remote_port};
        for (const auto& [k, v] : req.headers)
            r.headers.emplace(k, v);
        std::lock_guard lock(mutex);
        requests.push_back(std::move(r));
    }

    // Checks shared by both paths; answers and returns false when the request is refused.
    bool CheckClient(const httplib::Request& req, httplib::Response& res)
    {
        // rfind at position 0 is a prefix test, so "application/json;charset=UTF-8" passes, while
        // an absent header reads as empty and gets 415.
        if (req.get_header_value("Content-Type").rfind("application/json", 0) != 0) {
            Answer(res, 415, false, "content type must be application/json");
            return false;
        }
        // A duplicated Authorization header is refused even when both copies match, and the single
        // value must equal the client id exactly.
        if (req.get_header_value_count("Authorization") != 1 ||
            req.get_header_value("Authorization") != options.clientId) {
            Answer(res, 401, false, "invalid client");
            return false;
        }
        return true;
    }

    void Login(const httplib::Request& req, httplib::Response& res)
    {
        Record(req);
        Fault shaping = Fault::None;
        // Faults come before the client checks, so an armed fault answers even a request with the
        // wrong client; the request was recorded either way.
        if (Misbehave(res, shaping) || !CheckClient(req, res))
            return;
        Json::Value root;
        std::map<std::string, std::string> m;
        if (!ParseObject(req.body, root) || !Strings(root, {"accountName", "password", "clientId", "clientSecret"}, m)) {
            Answer(res, 400, false, "malformed body");
            return;
        }
        if (m["clientId"] != options.clientId || m["clientSecret"] != options.clientSecret) {
            Answer(res, 401, false, "invalid client");
            return;
        }
        bool known = false;
        for (const Account& a : options.accounts)
            known = known || (a.name == m["accountName"] && a.password == m["password"]);
        if (!known) {
            // A refused account gets HTTP 200 with success false, unlike a refused client, which
            // gets 401.
            Answer(res, 200, false, "invalid account or password");
            return;
        }
        // The token is stored before the reply is built, so the client can use it at once and
        // IssuedTokens lists it; the stored token never carries the CrlfToken suffix.
        const std::string token = RandomHex(16);
        {
            std::lock_guard lock(mutex);
            tokens[token] = m["accountName"];
            tokenOrder.push_back(token);
        }
        res.status = 200;
        if (shaping == Fault::EscapedTokenName) {
            // The same member as a JSON reader decodes it, spelt so a byte comparison misses it.
            res.set_content("{\"success\":true,\"message\":\"ok\",\"data\":{\"access\\u0054oken\":\"" + token + "\"}}",
                            "application/json;charset=UTF-8");
            return;
        }
        Json::Value v(Json::objectValue);
        v["success"] = true;
        v["message"] = "ok";
        // A client that copies this into its token header sends a header line of ours.
        v["data"]["accessToken"] = shaping == Fault::CrlfToken ? token + "\r\nX-Smuggled: yes" : token;
        res.set_content(ToJson(v), "application/json;charset=UTF-8");
    }

    void ReportDevice(const httplib::Request& req, httplib::Response& res)
    {
        Record(req);
        Fault shaping = Fault::None;
        if (Misbehave(res, shaping) || !CheckClient(req, res))
            return;
        std::string account;
        {
            std::lock_guard lock(mutex);
            // Only a single VelToken header is looked up; none or several count as no token and
            // get 401. Tokens never expire, so any token issued since Start stays valid.
            const auto it = req.get_header_value_count("VelToken") == 1
                                ? tokens.find(req.get_header_value("VelToken"))
                                : tokens.end();
            if (it != tokens.end())
                account = it->second;
        }
        if (account.empty()) {
            Answer(res, 401, false, "invalid or missing token");
            return;
        }
        Json::Value root;
        std::map<std::string, std::string> m;
        if (!ParseObject(req.body, root) || !Strings(root, {"id", "sn", "uuid", "iccid"}, m)) {
            Answer(res, 400, false, "malformed body");
            return;
        }
        // Either id or iccid may be empty, but not both; sn and uuid may be empty.
        if (m["id"].empty() && m["iccid"].empty()) {
            Answer(res, 400, false, "id and iccid are both empty");
            return;
        }
        // An unknown serial gets HTTP 200 with success false and is not recorded as a report.
        for (const std::string& unknown : options.unknownSerials) {
            if (m["sn"] == unknown) {
                Answer(res, 200, false, "设备序列号不存在");
                return;
            }
        }
        Report r{account, m["id"], m["sn"], m["uuid"], m["iccid"]};
        Json::Value line(Json::objectValue);
        line["account"] = r.account;
        line["id"] = r.id;
        line["sn"] = r.sn;
        line["uuid"] = r.uuid;
        line["iccid"] = r.iccid;
        // Serialized outside the lock; the vector push, log append and echo share one lock, so
        // concurrent reports appear in the same order in all three.
        const std::string text = ToJson(line);
        {
            std::lock_guard lock(mutex);
            reports.push_back(r);
            if (!options.reportLog.empty()) {
                // Opened afresh for each report in append mode, so lines from earlier reports and
                // runs remain.
                std::ofstream out(options.reportLog, std::ios::app | std::ios::binary);
                out << text << '\n';
            }
            if (options.echoReports) {
                std::printf("report %s\n", text.c_str());
                // Flushed so a process reading standard output sees each report line immediately.
                std::fflush(stdout);
            }
        }
        Answer(res, 200, true, "ok");
    }
};

Server::Server(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// Stop may already have been called; a second call finds the thread joined and only repeats the
// server's stop.
Server::~Server() { Stop(); }

std::unique_ptr<Server> Server::Start(Options options, std::string& error)
{
    // Checked before any certificate or folder is made, so a refused host leaves nothing behind.
    if (!IsLoopbackAddress(options.host)) {
        error = "partnersim serves loopback addresses only: " + options.host;
        return nullptr;
    }
    auto impl = std::make_unique<Impl>();
    // Filled in before options move into impl, so ClientId and ClientSecret return exactly the
    // values the handlers compare against.
    if (options.clientId.empty())
        options.clientId = RandomHex(16);
    if (options.clientSecret.empty())
        options.clientSecret = RandomHex(16);
    impl->options = std::move(options);
    Impl& s = *impl;
    if (!MakeTestPki(s.pki, error))
        return nullptr;
    s.cert = CertFromPem(s.pki.server.certificate);
    s.key = KeyFromPem(s.pki.server.privateKey);
    s.rogueCert = CertFromPem(s.pki.rogue.certificate);
    s.rogueKey = KeyFromPem(s.pki.rogue.privateKey);
    if (!s.cert || !s.key || !s.rogueCert || !s.rogueKey) {
        error = "cannot load the test certificates";
        return nullptr;
    }

    s.dir = s.options.dir;
    if (s.dir.empty()) {
        const char* tmp = std::getenv("TMPDIR");
        // mkdtemp replaces the six X characters in place, which is why pattern is passed as
        // writable data and then kept as dir.
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/partnersim-XXXXXX";
        if (!mkdtemp(pattern.data())) {
            error = "cannot create a temporary folder";
            return nullptr;
        }
        s.dir = pattern;
        s.ownDir = true;
    }
    s.caFile = s.dir + "/ca.pem";
    // A client may be waiting for the announced file: it sees the whole certificate or none.
    if (const int rc = win::WriteFileAtomically(s.caFile, s.pki.ca.certificate); rc != 0) {
        // rc is used as an errno value for strerror.
        error = "cannot write " + s.caFile + ": " + std::strerror(rc);
        return nullptr;
    }

    Impl* raw = impl.get();
    // Installs the server pair as the default and registers ChooseCertificate with raw; cert and
    // key are declared before http in Impl, so they are destroyed after it.
    s.http = std::make_unique<httplib::SSLServer>([raw](SSL_CTX& ctx) {
        if (SSL_CTX_use_certificate(&ctx, raw->cert.get()) != 1 ||
            SSL_CTX_use_PrivateKey(&ctx, raw->key.get()) != 1)
            return false;
        SSL_CTX_set_cert_cb(&ctx, &Impl::ChooseCertificate, raw);
        return true;
    });
    if (!s.http->is_valid()) {
        error = "cannot set up TLS";
        return nullptr;
    }
    // Effectively unlimited requests per keep-alive connection, so a client reusing one connection
    // is not cut off.
    s.http->set_keep_alive_max_count(1000000);
    s.http->set_tcp_nodelay(true);  // small answers must not wait for delayed ACKs
    s.http->Post("/api/partner/account/login",
                 [raw](const httplib::Request& q, httplib::Response& r) { raw->Login(q, r); });
    s.http->Post("/api/partner/device/report",
                 [raw](const httplib::Request& q, httplib::Response& r) { raw->ReportDevice(q, r); });
    // httplib calls this for error statuses; a reply a handler already gave a body, such as the
    // 415 or 401, is left alone, while an empty one, such as an unknown path, gets a JSON body
    // with its status kept.
    s.http->set_error_handler([](const httplib::Request&, httplib::Response& r) {
        if (r.body.empty())
            Impl::Answer(r, r.status, false, "not found");
    });
    // bind_to_any_port returns the chosen port or a negative value; a fixed port is kept only when
    // binding succeeds, and -1 otherwise.
    if (s.options.port == 0) {
        s.port = s.http->bind_to_any_port(s.options.host);
    } else {
        s.port = s.http->bind_to_port(s.options.host, s.options.port) ? s.options.port : -1;
    }
    if (s.port <= 0) {
        error = "cannot listen on " + s.options.host;
        return nullptr;
    }
    s.thread = std::thread([raw] {
        raw->http->listen_after_bind();
        raw->listenEnded = true;
    });
    // Serving before Start returns: a Stop that came before the listen loop had begun would
    // find nothing to stop and then wait for that loop for ever. The loop marks itself
    // running first thing, so this waits only for the thread to be scheduled.
    while (!s.http->is_running() && !s.listenEnded)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // listenEnded without running means the loop returned at once, so the thread is joined before
    // failing.
    if (!s.http->is_running()) {
        s.thread.join();
        error = "cannot serve on " + s.options.host;
        return nullptr;
    }
    // The constructor is private, hence new rather than make_unique.
    return std::unique_ptr<Server>(new Server(std::move(impl)));
}

int Server::Port() const { return impl_->port; }

std::string Server::BaseUrl() const
{
    const std::string& h = impl_->options.host;
    const bool v6 = h.find(':') != std::string::npos;
    return "https://" + (v6 ? "[" + h + "]" : h) + ":" + std::to_string(impl_->port);
}

std::string Server::CaFile() const { return impl_->caFile; }
const std::string& Server::ClientId() const { return impl_->options.clientId; }
const std::string& Server::ClientSecret() const { return impl_->options.clientSecret; }

void Server::InjectFault(Fault fault, int times)
{
    std::lock_guard lock(impl_->mutex);
    impl_->fault = fault;
    // Arming None always disarms, and times 0 with any fault also leaves nothing armed; a negative
    // times keeps firing until cleared, because Take never decrements it.
    impl_->faultTimes = fault == Fault::None ? 0 : times;
}

void Server::ClearFaults() { InjectFault(Fault::None, 0); }

std::vector<Report> Server::Reports() const
{
    std::lock_guard lock(impl_->mutex);
    return impl_->reports;
}

std::vector<Request> Server::Requests() const
{
    std::lock_guard lock(impl_->mutex);
    return impl_->requests;
}

std::vector<std::string> Server::IssuedTokens() const
{
    std::lock_guard lock(impl_->mutex);
    return impl_->tokenOrder;
}

void Server::Stop()
{
    Impl& s = *impl_;
    {
        // stopping is set under the lock before notify_all, so a stalled handler cannot miss the
        // wakeup between its predicate check and its wait; stopping the server ends the listen
        // loop, which the join then waits for.
        std::lock_guard lock(s.mutex);
        s.stopping = true;
    }
    s.wake.notify_all();
    if (s.http)
        s.http->stop();
    if (s.thread.joinable())
        s.thread.join();
}

} // namespace partnersim
