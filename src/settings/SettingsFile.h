#pragma once
// The settings file config.ini: section "Config", one key per call, nothing cached.
// The partner password (key "pass") is stored protected for the current user.

#include "outcome/Outcome.h"

#include <cstddef>
#include <string>

class SettingsFile {
public:
    // Values are read as through a 260-byte buffer: at most 259 bytes, cut on a character
    // boundary.
    static constexpr std::size_t kValueBuffer = 260;

    explicit SettingsFile(std::string path);

    // The value of the key in section "Config"; empty when the file, section or key is
    // missing. For "pass": a protected value is opened for the current user (empty when that
    // fails, e.g. it was written by another user); any other value is a password stored in
    // clear and is returned as it is.
    std::string Read(const std::string& key) const;

    // Writes the value under the key in section "Config", creating the file and the section
    // when missing. "pass" is protected first and never stored in clear. Fails with why (the
    // system's words in parentheses), the file unchanged.
    kestrel::Outcome Write(const std::string& key, const std::string& value);

    // Writes the partner account: "user" and its password "pass" (protected), both or
    // neither. A password that cannot be protected, or whose protected form the 260-byte read
    // would cut, is refused before anything is written; when "pass" cannot be written, "user"
    // is put back as it was. Fails with why.
    kestrel::Outcome WriteAccount(const std::string& user, const std::string& password);

    const std::string& GetPath() const { return path; }

private:
    // The stored form of a password: protected for the current user and short enough for
    // the read.
    static kestrel::Result<std::string> Protect(const std::string& password);

    std::string path;
};

// What the camera search takes from the settings, read in one go when a session starts.
struct CameraSettings {
    std::string searchTargets;   // where the search probes go ("host:port,..."); empty: the SDK's default
    std::string deviceUser;      // the login of cameras whose search entry names none
    std::string devicePass;
};
CameraSettings ReadCameraSettings(const SettingsFile& file);
