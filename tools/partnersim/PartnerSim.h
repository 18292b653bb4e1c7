#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

// The partner service stand-in: serves "/api/partner/account/login" and
// "/api/partner/device/report" over HTTPS on a loopback address, checks what the real
// service checks, keeps what it accepted and misbehaves on request.
namespace partnersim {

// Misbehaviour for the next request(s).
enum class Fault {
    None,
    Http500Json,     // HTTP 500 with a JSON body saying success false
    Html502,         // HTTP 502 with an HTML page
    EmptyBody,       // HTTP 200 with no body
    Stall,           // accept the request, then answer nothing for Options::stallMs
    BadCertificate,  // the TLS handshake presents a certificate no client trusts
    InvalidUtf8,     // success false, `message` holding bytes that are not UTF-8
    ChineseMessage,  // success false, `message` in Chinese
    DeepNesting,     // success true, then `data` nested 1001 arrays deep
    EndlessBody,     // HTTP 200 whose body never ends
    LongMessage,     // success false, `message` of 100,000 characters
    CrlfToken,       // login only: accepted, its token followed by CR LF and a header line
    EscapedTokenName,// login only: accepted, the token's member name written "access\u0054oken"
    TerminalEscapes, // success false, `message` holding terminal control sequences
};

// "500", "502", "empty", "stall", "badcert", "badutf8", "chinese", "deep", "endless",
// "longmessage", "crlftoken", "escapedname", "escapes"; Fault::None when unknown.
Fault ParseFault(const std::string& name);

struct Account {
    std::string name;
    std::string password;
};

struct Options {
    std::string host = "127.0.0.1";  // must be a loopback address
    int port = 0;                     // 0: an ephemeral port
    std::string clientId;             // empty: 32 random lower-case hex characters
    std::string clientSecret;         // empty: likewise
    std::vector<Account> accounts;
    std::string dir;                  // where ca.pem is written; empty: a new temporary folder
    std::string reportLog;            // when set, every accepted report is appended as a JSON line
    int stallMs = 60000;              // how long a stalled request is left unanswered
    bool echoReports = false;         // print each accepted report on standard output
    std::vector<std::string> unknownSerials;  // reports of these serial numbers are refused
};

struct Report {
    std::string account;  // who held the token
    std::string id, sn, uuid, iccid;
};

// One request as the server parsed it.
struct Request {
    std::string path;
    std::multimap<std::string, std::string> headers;  // names as sent
    std::string body;
    int remotePort = -1;  // the client's port: requests over one connection share it
};

class Server {
public:
    // Starts serving on its own thread; nullptr and error on failure.
    static std::unique_ptr<Server> Start(Options options, std::string& error);
    ~Server();  // stops

    int Port() const;
    std::string BaseUrl() const;   // "https://127.0.0.1:<port>"
    std::string CaFile() const;    // PEM of the authority a client must trust
    const std::string& ClientId() const;
    const std::string& ClientSecret() const;

    // The next `times` requests misbehave (times < 0: every request until cleared).
    void InjectFault(Fault fault, int times = 1);
    void ClearFaults();

    std::vector<Report> Reports() const;
    std::vector<Request> Requests() const;
    std::vector<std::string> IssuedTokens() const;

    void Stop();

    struct Impl;

private:
    explicit Server(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// Whether text names a loopback address (127.0.0.0/8, ::1).
bool IsLoopbackAddress(const std::string& text);

} // namespace partnersim
