#pragma once

#include <memory>
#include <string>

// A throw-away certificate authority and a server certificate for loopback, made with
// OpenSSL at run time. Nothing is read from or sent to anywhere else.
namespace partnersim {

struct KeyPairPem {
    std::string certificate;  // PEM
    std::string privateKey;   // PEM (unencrypted; test material only)
};

struct TestPki {
    KeyPairPem ca;        // the authority clients are told to trust
    KeyPairPem server;    // CN localhost; SAN 127.0.0.1, ::1, localhost; signed by ca
    KeyPairPem rogue;     // same names, self-signed: no client that trusts ca accepts it
};

// Makes fresh keys and certificates (EC P-256, SHA-256, valid from an hour ago for
// `days`). Returns false and sets error on failure.
bool MakeTestPki(TestPki& out, std::string& error, int days = 3650);

} // namespace partnersim
