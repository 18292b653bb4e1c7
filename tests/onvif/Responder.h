/*
 * Binds a listening socket to the given address with port 0 so the kernel picks the port, then
 * starts one background thread that accepts a connection, serves it to the end and only then
 * accepts the next. Serve keeps one byte buffer per connection; ReadRequest cuts each request out
 * of it, Fill tops it up, and every parsed request is appended to requests_ before the handler
 * answers it. All blocking waits use 20 ms polls or 10 ms sleeps and re-check stop_, so the
 * destructor's store to stop_ ends them and its join returns. A handler that loops on its own must
 * test stopping() for that join to finish.
 */
#pragma once
// A tiny HTTP/1.1 responder on 127.0.0.1 (ephemeral port) for the ONVIF client's tests: it
// reads each request whole and hands it to a handler that writes whatever bytes it likes,
// well-behaved or not. One connection at a time, on one thread; every request is kept.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// One request as the responder parsed it; Requests() hands out copies of these.
struct HttpRequestSeen {
    std::string method;
    std::string target;
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;
    // Names are stored lower-cased by ReadRequest, so callers must pass lower case; a missing
    // header and an empty value both give an empty string.
    std::string Header(const std::string& name) const
    {
        auto it = headers.find(name);
        return it == headers.end() ? std::string() : it->second;
    }
};

class Responder {
public:
    // Writes the answer to fd; returns false to close the connection afterwards.
    using Handler = std::function<bool(int fd, const HttpRequestSeen&, Responder&)>;

    // sin_port stays zero from the value-initialised sockaddr_in, so bind takes an ephemeral port
    // that getsockname then reads back. The thread starts last, after every member Run uses has
    // been set.
    explicit Responder(Handler handler, const char* address = "127.0.0.1") : handler_(std::move(handler))
    {
        listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        // Lets the address be bound again at once while sockets from earlier tests are still in
        // TIME_WAIT.
        setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        inet_pton(AF_INET, address, &a.sin_addr);
        ::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(listen_, 16);
        socklen_t len = sizeof a;
        getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        address_ = address;
        thread_ = std::thread([this] { Run(); });
    }
    // Setting stop_ ends every poll or sleep loop within one 20 ms turn; the join comes before
    // close so the thread never polls a closed descriptor.
    ~Responder()
    {
        stop_ = true;
        thread_.join();
        ::close(listen_);
    }
    Responder(const Responder&) = delete;
    Responder& operator=(const Responder&) = delete;

    int port() const { return port_; }
    std::string Url(const std::string& path) const
    {
        return "http://" + address_ + ":" + std::to_string(port_) + path;
    }
    // Returns a copy taken under the lock, because the server thread may append while a test
    // reads.
    std::vector<HttpRequestSeen> Requests()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return requests_;
    }
    bool stopping() const { return stop_; }
    // Waits until the test ends (for answers that never come).
    void Hang()
    {
        while (!stop_)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }

    // Repeats send until every byte is out, since one send may take only part of it; on error or a
    // closed peer it gives up silently. MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE in
    // the test process.
    static void Send(int fd, const std::string& bytes)
    {
        std::size_t off = 0;
        while (off < bytes.size()) {
            ssize_t n = ::send(fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
            if (n <= 0)
                return;
            off += static_cast<std::size_t>(n);
        }
    }
    // A complete answer with a Content-Length.
    static void Answer(int fd, int status, const std::string& body,
        const std::string& contentType = "application/soap+xml; charset=utf-8", const std::string& extra = "")
    {
        // The reason phrase is always "X" whatever the status. extra goes straight into the header
        // block, so each header in it must end with CRLF, as in "Date: nonsense\r\n".
        Send(fd, "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Type: " + contentType +
                "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + extra + "\r\n" + body);
    }

private:
    // Until a connection is served to its end, later ones wait in the listen backlog of 16.
    void Run()
    {
        while (!stop_) {
            pollfd p{listen_, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0)
                continue;
            int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                continue;
            Serve(fd);
            ::close(fd);
        }
    }

    void Serve(int fd)
    {
        // The buffer outlives each request, so bytes read past the end of one request become the
        // start of the next.
        std::string buffer;
        while (!stop_) {
            HttpRequestSeen r;
            if (!ReadRequest(fd, buffer, r))
                return;
            {
                // The request is recorded before the handler runs, so a handler that hangs still
                // leaves its request visible to the test.
                std::lock_guard<std::mutex> lock(mutex_);
                requests_.push_back(r);
            }
            if (!handler_(fd, r, *this))
                return;
        }
    }

    // Appends the bytes of one recv. Returns false on stop, on a poll error, on a recv error and
    // when the peer closes (recv returns 0).
    bool Fill(int fd, std::string& buffer)
    {
        char chunk[65536];
        while (!stop_) {
            pollfd p{fd, POLLIN, 0};
            int n = ::poll(&p, 1, 20);
            if (n == 0)
                continue;
            if (n < 0)
                return false;
            ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
            if (got <= 0)
                return false;
            buffer.append(chunk, static_cast<std::size_t>(got));
            return true;
        }
        return false;
    }

    // The request line is split at its first and last spaces: "POST /onvif/media HTTP/1.1" gives
    // method "POST" and target "/onvif/media". The body length comes only from Content-Length, and
    // a request without one has an empty body.
    bool ReadRequest(int fd, std::string& buffer, HttpRequestSeen& r)
    {
        std::size_t end;
        while ((end = buffer.find("\r\n\r\n")) == std::string::npos)
            if (!Fill(fd, buffer))
                return false;
        std::string head = buffer.substr(0, end);
        // The extra 4 bytes drop the blank line as well, so the buffer now begins with the body.
        buffer.erase(0, end + 4);
        std::size_t lineEnd = head.find("\r\n");
        std::string first = head.substr(0, lineEnd);
        auto sp1 = first.find(' '), sp2 = first.rfind(' ');
        r.method = first.substr(0, sp1);
        r.target = first.substr(sp1 + 1, sp2 - sp1 - 1);
        // A head with no CRLF is the request line alone and has no headers.
        std::size_t pos = lineEnd == std::string::npos ? head.size() : lineEnd + 2;
        while (pos < head.size()) {
            std::size_t e = head.find("\r\n", pos);
            if (e == std::string::npos)
                e = head.size();
            std::string line = head.substr(pos, e - pos);
            auto colon = line.find(':');
            if (colon != std::string::npos) {
                std::string name = line.substr(0, colon);
                for (char& c : name)
                    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                std::string value = line.substr(colon + 1);
                // Only leading spaces go; a value made only of spaces becomes empty, because
                // erase(0, npos) clears it.
                value.erase(0, value.find_first_not_of(' '));
                // A repeated header keeps its last value; lines without a colon are skipped.
                r.headers[name] = value;
            }
            // After the last line e is head.size(), so pos moves past the end and the loop stops.
            pos = e + 2;
        }
        std::size_t length = r.headers.count("content-length") ? std::stoul(r.headers["content-length"]) : 0;
        while (buffer.size() < length)
            if (!Fill(fd, buffer))
                return false;
        // Bytes after the body stay in the buffer for the next request on this connection.
        r.body = buffer.substr(0, length);
        buffer.erase(0, length);
        return true;
    }

    Handler handler_;
    int listen_ = -1;
    int port_ = 0;
    std::string address_;
    // Atomic because the destructor's thread writes it and the server thread reads it.
    std::atomic<bool> stop_{false};
    // Guards requests_ only.
    std::mutex mutex_;
    std::vector<HttpRequestSeen> requests_;
    std::thread thread_;
};
