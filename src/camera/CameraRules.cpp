/*
 * Implements the camera rules. Text fields of the SDK's search entry are read up to their first
 * NUL or their end, and RepairEntryTexts rewrites only the fields that are not valid UTF-8. The
 * type tests match substrings anywhere in the type, and the model text removes the matching prefix
 * wherever it occurs. Credentials come from the entry when it names a user, else from the
 * settings.
 */
#include "camera/CameraRules.h"

#include "win/CodePage.h"

#include <cstring>

std::string FieldText(const char* field, size_t fieldSize)
{
    // strnlen stops at fieldSize, so a field filled to its end with no NUL gives all fieldSize
    // bytes and nothing past them.
    return std::string(field, strnlen(field, fieldSize));
}

namespace {

template <size_t N>
void RepairField(char (&field)[N])
{
    const std::string text = FieldText(field);
    // A valid field is left untouched, including any bytes after its NUL.
    if (win::IsValidUtf8(text))
        return;
    // N - 1 leaves room for the NUL. The memset clears the whole field first, so the copy ends in
    // zeros and is terminated.
    const std::string repaired = win::CutUtf8(win::SanitizeUtf8(text), N - 1);
    std::memset(field, 0, N);
    std::memcpy(field, repaired.data(), repaired.size());
}

}  // namespace

void RepairEntryTexts(_IPC_ENTRY_QX& entry)
{
    RepairField(entry.serialNo);
    RepairField(entry.p2pId);
    RepairField(entry.deviceType);
    RepairField(entry.uuid);
    RepairField(entry.ipAddress);
}

bool IsDecoderType(const std::string& deviceType)
{
    return deviceType.find("DEC") != std::string::npos;
}

bool IsNvrType(const std::string& deviceType)
{
    return deviceType.find("NVR") != std::string::npos;
}

const char* DeviceKindText(const std::string& deviceType)
{
    return IsNvrType(deviceType) ? "NVR" : "IPC";
}

namespace {

std::string RemoveAll(std::string text, const std::string& part)
{
    // After an erase the search resumes at the same place, since the rest of the text has moved
    // into it. For example, "NVS-IPCAM-X1" loses its prefix and gives "X1".
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at))
        text.erase(at, part.size());
    return text;
}

} // namespace

std::string DeviceModelText(const std::string& deviceType)
{
    return RemoveAll(deviceType, IsNvrType(deviceType) ? "NVS-NVR-" : "NVS-IPCAM-");
}

DeviceCredentials ChooseCredentials(const _IPC_ENTRY_QX& entry,
                                    const std::string& settingsUser,
                                    const std::string& settingsPass)
{
    std::string user = FieldText(entry.userName);
    if (!user.empty())
        return {user, FieldText(entry.password)};
    // An entry with an empty user name and an empty settings user gives "admin" with the settings'
    // password.
    return {settingsUser.empty() ? std::string(kDefaultDeviceUser) : settingsUser, settingsPass};
}

bool SameAddress(const std::string& stored, const std::string& seen)
{
    return stored == seen;
}
