#include "camera/CameraRules.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

struct TypeCase {
    const char* deviceType;
    bool decoder;
    const char* kind;
    const char* model;
};

TEST(CameraRules, TypeKindAndModel)
{
    const TypeCase cases[] = {
        {"NVS-IPCAM-Q3", false, "IPC", "Q3"},
        {"NVS-NVR-8CH", false, "NVR", "8CH"},
        {"X-NVR-2", false, "NVR", "X-NVR-2"},                   // NVR without the prefix: shown whole
        {"NVS-NVR-A-NVS-NVR-B", false, "NVR", "A-B"},           // every occurrence removed
        {"NVS-IPCAM-NVS-NVR-Z", false, "NVR", "NVS-IPCAM-Z"},   // NVR wins; only its prefix goes
        {"PTZ-500", false, "IPC", "PTZ-500"},                   // neither prefix: whole
        {"", false, "IPC", ""},
        {"NVS-DEC-4", true, "IPC", "NVS-DEC-4"},
        {"NVS-NVR-DEC", true, "NVR", "DEC"},                    // DEC and NVR: still a decoder
        {"nvs-nvr-lower", false, "IPC", "nvs-nvr-lower"},       // matching is case-sensitive
    };
    for (const TypeCase& c : cases) {
        SCOPED_TRACE(c.deviceType);
        EXPECT_EQ(IsDecoderType(c.deviceType), c.decoder);
        EXPECT_STREQ(DeviceKindText(c.deviceType), c.kind);
        EXPECT_EQ(DeviceModelText(c.deviceType), c.model);
    }
}

_IPC_ENTRY_QX Entry(const char* user, const char* pass)
{
    _IPC_ENTRY_QX e;
    std::memset(&e, 0, sizeof e);
    std::strcpy(e.userName, user);
    std::strcpy(e.password, pass);
    return e;
}

TEST(CameraRules, Credentials)
{
    struct Case {
        const char *entryUser, *entryPass, *setUser, *setPass, *user, *pass;
    };
    const Case cases[] = {
        {"cam", "secret", "dealer", "dpass", "cam", "secret"},     // the entry's own login
        {"cam", "", "dealer", "dpass", "cam", ""},                 // empty password used as it is
        {"", "secret", "dealer", "dpass", "dealer", "dpass"},      // entry password not paired
        {"", "secret", "", "dpass", "admin", "dpass"},             // no settings user: admin
        {"", "", "", "", "admin", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.entryUser) + "/" + c.entryPass);
        DeviceCredentials cr = ChooseCredentials(Entry(c.entryUser, c.entryPass), c.setUser, c.setPass);
        EXPECT_EQ(cr.user, c.user);
        EXPECT_EQ(cr.password, c.pass);
    }
}

TEST(CameraRules, CredentialsFromFullFieldsStayInsideTheirFields)
{
    _IPC_ENTRY_QX e;
    std::memset(&e, 'u', sizeof e);   // no NUL anywhere
    DeviceCredentials cr = ChooseCredentials(e, "", "");
    EXPECT_EQ(cr.user.size(), sizeof e.userName);
    EXPECT_EQ(cr.password.size(), sizeof e.password);
}

TEST(CameraRules, AddressesCompareForEquality)
{
    EXPECT_TRUE(SameAddress("192.168.1.10", "192.168.1.10"));
    EXPECT_FALSE(SameAddress("192.168.1.10", "192.168.1.1"));   // contained, still a move
    EXPECT_FALSE(SameAddress("192.168.1.1", "192.168.1.10"));
    EXPECT_FALSE(SameAddress("192.168.1.1", "192.168.1.20"));
    EXPECT_FALSE(SameAddress("127.0.0.5", ""));
}

} // namespace

TEST(CameraRules, EntryTextsAreRepairedToValidUtf8)
{
    _IPC_ENTRY_QX entry;
    std::memset(&entry, 0, sizeof entry);
    std::strcpy(entry.serialNo, "EF0000\xC3\x28");
    std::strcpy(entry.p2pId, "A@\xC3\x28");
    std::strcpy(entry.deviceType, "NVS-IPCAM-\x80\x80Q3");
    std::strcpy(entry.uuid, "\xF0\x9F\x98");
    std::strcpy(entry.ipAddress, "127.0.1.1");
    std::strcpy(entry.userName, "adm\xFF");
    std::strcpy(entry.password, "p\xC3");
    // A full field of invalid bytes: its repair is three times as long and is cut to fit.
    std::memset(entry.p2pId, '\xFF', sizeof entry.p2pId);

    RepairEntryTexts(entry);
    EXPECT_STREQ(entry.serialNo, "EF0000\xEF\xBF\xBD(");
    EXPECT_STREQ(entry.deviceType, "NVS-IPCAM-\xEF\xBF\xBD\xEF\xBF\xBDQ3");
    EXPECT_STREQ(entry.uuid, "\xEF\xBF\xBD");
    EXPECT_STREQ(entry.ipAddress, "127.0.1.1");
    const std::string p2p = FieldText(entry.p2pId);
    EXPECT_EQ(p2p.size(), 126u);   // 42 whole replacements and the terminator fit 128 bytes
    EXPECT_EQ(p2p.find_first_not_of("\xEF\xBF\xBD"), std::string::npos);
    // What goes back to the camera for the login stays as it came.
    EXPECT_STREQ(entry.userName, "adm\xFF");
    EXPECT_STREQ(entry.password, "p\xC3");

    std::strcpy(entry.p2pId, "A@\xC3\x28");
    RepairEntryTexts(entry);
    EXPECT_STREQ(entry.p2pId, "A@\xEF\xBF\xBD(");
    // Valid texts stay byte for byte, also a field filled to its last byte.
    std::memset(entry.serialNo, 'S', sizeof entry.serialNo);
    RepairEntryTexts(entry);
    EXPECT_EQ(FieldText(entry.serialNo), std::string(sizeof entry.serialNo, 'S'));
}
