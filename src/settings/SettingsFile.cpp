#include "settings/SettingsFile.h"

#include "win/DataProtection.h"
#include "win/ProfileFile.h"

#include <cerrno>
#include <cstring>
#include <strings.h>

namespace {

constexpr const char* kSection = "Config";

// Keys match without regard to case in the file, so "PASS" is the password too.
bool IsPasswordKey(const std::string& key)
{
    return ::strcasecmp(key.c_str(), "pass") == 0;
}

// A failed write of the file, in words with the system's own after them.
kestrel::Outcome WriteFailed(const std::string& path, int error)
{
    return kestrel::Outcome::Fail("无法写入设置文件 " + path + "（" + std::strerror(error) + "）");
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

kestrel::Outcome SettingsFile::Write(const std::string& key, const std::string& value)
{
    std::string stored = value;
    if (IsPasswordKey(key)) {
        kestrel::Result<std::string> sealed = Protect(value);
        if (!sealed)
            return sealed.outcome();
        stored = std::move(sealed).value();
    }
    if (const int error = win::WritePrivateProfileString(kSection, key, stored, path); error != 0)
        return WriteFailed(path, error);
    return kestrel::Outcome::Ok();
}

kestrel::Outcome SettingsFile::WriteAccount(const std::string& user, const std::string& password)
{
    kestrel::Result<std::string> sealed = Protect(password);
    if (!sealed)
        return sealed.outcome();
    // The stored account as it is, so that a failed password write can put it back.
    constexpr std::size_t kWholeValue = 1 << 16;
    const std::string previousUser = win::GetPrivateProfileString(kSection, "user", "", kWholeValue, path);
    if (const int error = win::WritePrivateProfileString(kSection, "user", user, path); error != 0)
        return WriteFailed(path, error);
    if (const int error = win::WritePrivateProfileString(kSection, "pass", *sealed, path); error != 0) {
        win::WritePrivateProfileString(kSection, "user", previousUser, path);
        return WriteFailed(path, error);
    }
    return kestrel::Outcome::Ok();
}

kestrel::Result<std::string> SettingsFile::Protect(const std::string& password)
{
    std::string sealed;
    if (const int error = win::ProtectForUser(password, sealed); error != 0)
        return kestrel::Outcome::Fail(std::string("无法为当前用户加密密码（") + std::strerror(error) + "）");
    // A protected value that the 260-byte read would cut could never be opened again.
    if (sealed.size() >= kValueBuffer)
        return kestrel::Outcome::Fail(std::string("密码过长，加密后无法保存（") + std::strerror(EOVERFLOW) + "）");
    return sealed;
}

CameraSettings ReadCameraSettings(const SettingsFile& file)
{
    return {file.Read("searchTargets"), file.Read("deviceUser"), file.Read("devicePass")};
}
