#include "partnersim/RawCapture.h"

#include "partnersim/OpenSslHandles.h"

#include <openssl/pem.h>
#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <mutex>
#include <thread>

namespace partnersim {
namespace {

using ossl::Cert;
using ossl::Ctx;
using ossl::Pkey;
using ossl::Ssl;

// Move-only owner of a descriptor; move assignment swaps, so the previous descriptor closes when
// the moved-from object is destroyed.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() { if (fd_ >= 0) ::close(fd_); }
    Fd(Fd&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
    Fd& operator=(Fd&& o) noexcept
    {
        std::swap(fd_, o.fd_);
        return *this;
    }
    int get() const { return fd_; }

private:
    int fd_;
};

// Content-Length of a request head, 0 when absent.
size_t ContentLength(const std::string& head)
{
    // Lowercasing lets any header casing match, and the leading CR LF keeps a match to a
    // header-name start; the first header follows the request line's CR LF. 17 is the length of
    // "\r\ncontent-length:", and strtoul skips spaces, so "Content-Length: 42" gives 42, and a
    // non-number gives 0.
    std::string lower(head);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const size_t at = lower.find("\r\ncontent-length:");
    if (at == std::string::npos)
        return 0;
    return static_cast<size_t>(std::strtoul(lower.c_str() + at + 17, nullptr, 10));
}

} // namespace

struct RawCapture::Impl {
    Ctx ctx;
    Fd listener;
    int port = 0;
    std::string answer;
    std::atomic<bool> stopping{false};
    std::thread thread;
    mutable std::mutex mutex;
    std::vector<Raw> requests;

    void Serve(int fd)
    {
        // Five-second timeouts make a silent client fail SSL_accept, SSL_read or SSL_write instead
        // of holding the only serving thread.
        timeval tv{5, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
        Ssl ssl(SSL_new(ctx.get()));
        if (!ssl || SSL_set_fd(ssl.get(), fd) != 1 || SSL_accept(ssl.get()) != 1)
            return;
        std::string data;
        char buf[4096];
        size_t headEnd = std::string::npos;
        size_t need = 0;
        for (;;) {
            // The head end is searched for until found, then the total is fixed as head, blank
            // line and body: a head whose "\r\n\r\n" starts at 196 with Content-Length 10 needs
            // 196 + 4 + 10 = 210 bytes.
            if (headEnd == std::string::npos) {
                headEnd = data.find("\r\n\r\n");
                if (headEnd != std::string::npos)
                    need = headEnd + 4 + ContentLength(data.substr(0, headEnd + 2));
            }
            if (headEnd != std::string::npos && data.size() >= need)
                break;
            const int n = SSL_read(ssl.get(), buf, sizeof buf);
            // A closed or failed read drops the partial request without recording it.
            if (n <= 0)
                return;
            data.append(buf, static_cast<size_t>(n));
        }
        {
            std::lock_guard lock(mutex);
            // Bytes past need, such as a pipelined second request, are dropped.
            requests.push_back({data.substr(0, headEnd), data.substr(headEnd + 4, need - headEnd - 4)});
        }
        const std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                                  std::to_string(answer.size()) + "\r\nConnection: close\r\n\r\n" + answer;
        SSL_write(ssl.get(), reply.data(), static_cast<int>(reply.size()));
        SSL_shutdown(ssl.get());
    }

    void Run()
    {
        while (!stopping) {
            pollfd p{listener.get(), POLLIN, 0};
            // The 50 ms timeout bounds how long stopping can go unnoticed while no client
            // connects.
            if (::poll(&p, 1, 50) <= 0)
                continue;
            Fd conn(::accept(listener.get(), nullptr, nullptr));
            if (conn.get() >= 0)
                Serve(conn.get());
        }
    }
};

RawCapture::RawCapture(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

RawCapture::~RawCapture()
{
    // stopping is atomic, so it is set without the mutex; a connection being served can delay the
    // join by up to its socket timeouts.
    impl_->stopping = true;
    if (impl_->thread.joinable())
        impl_->thread.join();
}

std::unique_ptr<RawCapture> RawCapture::Start(const std::string& certificatePem, const std::string& keyPem,
                                              std::string answerBody, std::string& error)
{
    auto impl = std::make_unique<Impl>();
    impl->answer = std::move(answerBody);
    impl->ctx.reset(SSL_CTX_new(TLS_server_method()));
    Cert cert = ossl::CertFromPem(certificatePem);
    Pkey key = ossl::KeyFromPem(keyPem);
    if (!impl->ctx || !cert || !key || SSL_CTX_use_certificate(impl->ctx.get(), cert.get()) != 1 ||
        SSL_CTX_use_PrivateKey(impl->ctx.get(), key.get()) != 1) {
        error = "cannot set up TLS";
        return nullptr;
    }
    Fd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 asks for an ephemeral port; getsockname reads back the one chosen.
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    if (listener.get() < 0 || ::bind(listener.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listener.get(), 16) != 0 ||
        ::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        error = "cannot listen on 127.0.0.1";
        return nullptr;
    }
    impl->port = ntohs(addr.sin_port);
    impl->listener = std::move(listener);
    Impl* raw = impl.get();
    // raw stays valid after impl moves into the RawCapture, because the heap object itself does
    // not move.
    impl->thread = std::thread([raw] { raw->Run(); });
    return std::unique_ptr<RawCapture>(new RawCapture(std::move(impl)));
}

int RawCapture::Port() const { return impl_->port; }

std::string RawCapture::BaseUrl() const { return "https://127.0.0.1:" + std::to_string(impl_->port); }

std::vector<RawCapture::Raw> RawCapture::Requests() const
{
    std::lock_guard lock(impl_->mutex);
    return impl_->requests;
}

} // namespace partnersim
