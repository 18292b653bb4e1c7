#pragma once

// Rules shared by the device list and the headless discovery command: which search
// entries become rows, what their type and model columns show, which credentials a
// login uses, and when a camera counts as moved.

#include "sdk/QxNetSdk.h"

#include <string>

// Texts of the device list.
inline constexpr const char* kTextOffline = "离线";
inline constexpr const char* kTextOnline = "在线";
inline constexpr const char* kTextNoSim = "不支持SIM卡";
// A login that could not be made; the SDK's or the camera's reason follows in parentheses.
inline constexpr const char* kTextLoginFailed = "登录失败";
inline constexpr const char* kTextStartSearch = "开始搜索";
inline constexpr const char* kTextStopSearch = "停止搜索";

// The user name tried when neither the entry nor the settings name one.
inline constexpr const char* kDefaultDeviceUser = "admin";

// A NUL-terminated copy of a fixed-size text field; stops at the field's end when
// the field holds no NUL.
std::string FieldText(const char* field, size_t fieldSize);

template <size_t N>
std::string FieldText(const char (&field)[N])
{
    return FieldText(field, N);
}

// Repairs the texts a camera shows or reports (serial number, cloud id, type, uuid, address)
// to valid UTF-8 in place: every invalid sequence becomes U+FFFD, the program's rule for
// outside text, and the result is cut on a character boundary to fit its field with its
// NUL. Valid texts stay byte for byte. The login fields are handed back to the camera as
// they came and are left alone. Records are made from repaired entries, so the list, the
// report, the label and the export all see one text.
void RepairEntryTexts(_IPC_ENTRY_QX& entry);

// Decoder devices ("DEC" anywhere in the type) never become rows.
bool IsDecoderType(const std::string& deviceType);
// "NVR" anywhere in the type.
bool IsNvrType(const std::string& deviceType);
// "NVR" or "IPC".
const char* DeviceKindText(const std::string& deviceType);
// The type without "NVS-NVR-" (NVRs) or without "NVS-IPCAM-" (all others), every
// occurrence removed; a type with neither is returned whole.
std::string DeviceModelText(const std::string& deviceType);

struct DeviceCredentials {
    std::string user;
    std::string password;
};

// The entry's own login when it names a user (its password used as it is, even
// empty); otherwise the settings' user ("admin" when empty) and password. The
// entry's password is never paired with the settings' user.
DeviceCredentials ChooseCredentials(const _IPC_ENTRY_QX& entry,
                                    const std::string& settingsUser,
                                    const std::string& settingsPass);

// Two addresses name the same camera address only when they are equal byte for
// byte; one merely containing the other ("192.168.1.10" / "192.168.1.1") is a move.
bool SameAddress(const std::string& stored, const std::string& seen);
