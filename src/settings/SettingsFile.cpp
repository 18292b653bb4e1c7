#include "settings/SettingsFile.h"

#include "win/DataProtection.h"
#include "win/ProfileFile.h"

#include <cerrno>
#include <strings.h>

namespace {

constexpr const char* kSection = "Config";

// Keys match without regard to case in the file, so "PASS" is the password too.
bool IsPasswordKey(const std::string& key)
{
    return ::strcasecmp(key.c_str(), "pass") == 0;
}

}  // namespace

SettingsFile::SettingsFile(std::string path) : path(std::move(path)) {}

std::string SettingsFile::Read(const std::string& key) const
{
    std::string value = win::GetPrivateProfileString(kSection, key, "", kValueBuffer, path);
    if (IsPasswordKey(key) && win::IsProtectedText(value))
        return win::UnprotectForUser(value).value_or(std::string());
    return value;
}

int SettingsFile::Write(const std::string& key, const std::string& value)
{
    if (!IsPasswordKey(key))
        return win::WritePrivateProfileString(kSection, key, value, path);
    std::string sealed;
    if (const int error = Protect(value, sealed); error != 0)
        return error;
    return win::WritePrivateProfileString(kSection, key, sealed, path);
}

int SettingsFile::WriteAccount(const std::string& user, const std::string& password)
{
    std::string sealed;
    if (const int error = Protect(password, sealed); error != 0)
        return error;
    // The stored account as it is, so that a failed password write can put it back.
    constexpr std::size_t kWholeValue = 1 << 16;
    const std::string previousUser = win::GetPrivateProfileString(kSection, "user", "", kWholeValue, path);
    if (const int error = win::WritePrivateProfileString(kSection, "user", user, path); error != 0)
        return error;
    if (const int error = win::WritePrivateProfileString(kSection, "pass", sealed, path); error != 0) {
        win::WritePrivateProfileString(kSection, "user", previousUser, path);
        return error;
    }
    return 0;
}

int SettingsFile::Protect(const std::string& password, std::string& sealed)
{
    if (const int error = win::ProtectForUser(password, sealed); error != 0)
        return error;
    // A protected value that the 260-byte read would cut could never be opened again.
    if (sealed.size() >= kValueBuffer)
        return EOVERFLOW;
    return 0;
}

CameraSettings ReadCameraSettings(const SettingsFile& file)
{
    return {file.Read("searchTargets"), file.Read("deviceUser"), file.Read("devicePass")};
}
