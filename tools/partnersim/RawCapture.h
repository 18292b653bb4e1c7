#pragma once

#include <memory>
#include <string>
#include <vector>

// A TLS listener on 127.0.0.1 that keeps each request's bytes exactly as they arrived and
// answers every one with a fixed JSON body. For checking what a client puts on the wire.
namespace partnersim {

class RawCapture {
public:
    // certificatePem/keyPem: the server's identity (see TestPki).
    static std::unique_ptr<RawCapture> Start(const std::string& certificatePem, const std::string& keyPem,
                                             std::string answerBody, std::string& error);
    ~RawCapture();

    int Port() const;
    std::string BaseUrl() const;
    // Each request's head (request line and header lines, CRLF-separated, without the blank
    // line) and body.
    struct Raw {
        std::string head;
        std::string body;
    };
    std::vector<Raw> Requests() const;

    struct Impl;

private:
    explicit RawCapture(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

} // namespace partnersim
