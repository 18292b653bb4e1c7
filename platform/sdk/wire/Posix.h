// Small POSIX helpers shared by the SDK and the camera simulator.
#ifndef KESTREL_SDK_WIRE_POSIX_H
#define KESTREL_SDK_WIRE_POSIX_H

#include <cstdint>
#include <string>
#include <utility>

namespace sdkwire {

// Owns one file descriptor; closes it when destroyed. Move-only.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd(fd) {}
    Fd(Fd&& o) noexcept : fd(std::exchange(o.fd, -1)) {}
    Fd& operator=(Fd&& o) noexcept
    {
        if (this != &o) {
            reset();
            fd = std::exchange(o.fd, -1);
        }
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }
    int get() const { return fd; }
    bool valid() const { return fd >= 0; }
    void reset(int newFd = -1);

private:
    int fd = -1;
};

// Raises the soft limit of open files to the hard limit, so a thousand sessions
// fit. Returns the soft limit in force afterwards.
long RaiseOpenFileLimit();

// Parses a numeric IPv4 address ("127.0.0.1") into network byte order.
bool ParseIPv4(const std::string& text, uint32_t& addressBE);
// "a.b.c.d:port" -> address and port (1..65535).
bool ParseHostPort(const std::string& text, uint32_t& addressBE, uint16_t& port);
std::string FormatIPv4(uint32_t addressBE);

// Copies `text` into a fixed field of `size` bytes, cut on a UTF-8 character
// boundary so that it is always NUL-terminated within the field.
void CopyField(char* field, size_t size, const std::string& text);

}  // namespace sdkwire

#endif
