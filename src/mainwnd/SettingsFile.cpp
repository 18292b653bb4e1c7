#include "mainwnd/SettingsFile.h"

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
    if (const int error = win::ProtectForUser(value, sealed); error != 0)
        return error;
    // A protected value that the 260-byte read would cut could never be opened again.
    if (sealed.size() >= kValueBuffer)
        return EOVERFLOW;
    return win::WritePrivateProfileString(kSection, key, sealed, path);
}
