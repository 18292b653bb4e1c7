#include "camera/Network4GAnswer.h"

#include "win/CodePage.h"

#include <tinyxml.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

void CopyTextCut(char* dst, size_t dstSize, const char* src)
{
    if (dstSize == 0)
        return;
    size_t n = src ? std::strlen(src) : 0;
    if (n >= dstSize) {
        n = dstSize - 1;
        // src[n] is the first byte left out; if it continues a multi-byte character,
        // leave out that character's earlier bytes too (a lead byte starts at most
        // three bytes back).
        size_t back = 0;
        while (n > 0 && back < 3 && (static_cast<unsigned char>(src[n]) & 0xC0) == 0x80) {
            --n;
            ++back;
        }
    }
    if (n > 0)
        std::memcpy(dst, src, n);
    dst[n] = '\0';
}

void ApplyIccidCut(char* iccid)
{
    if (std::strncmp(iccid, "898603", 6) == 0 || std::strncmp(iccid, "898611", 6) == 0) {
        if (std::strlen(iccid) > 19)
            iccid[19] = '\0';
    }
}

int32_t AtoiClamped(const char* text)
{
    if (!text)
        return 0;
    errno = 0;
    long long v = std::strtoll(text, nullptr, 10);
    if (v > INT32_MAX)
        return INT32_MAX;
    if (v < INT32_MIN)
        return INT32_MIN;
    return static_cast<int32_t>(v);
}

namespace {

// The attribute's text repaired to valid UTF-8 (U+FFFD for each invalid sequence) and cut
// to fit: the camera's bytes are outside input, and every later use sees this one text.
template <size_t N>
void ReadText(const TiXmlElement& e, const char* name, char (&dst)[N])
{
    const char* value = e.Attribute(name);
    CopyTextCut(dst, N, value ? win::SanitizeUtf8(value).c_str() : nullptr);
}

} // namespace

Net4GAnswer ParseNetwork4GAnswer(const char* text)
{
    Net4GAnswer answer;
    if (!text || !*text)
        return answer;

    TiXmlDocument doc;
    doc.Parse(text, nullptr, TIXML_ENCODING_LEGACY);
    const TiXmlElement* e = doc.FirstChildElement();
    if (!e)
        return answer;
    // The reader stops at the first node it cannot read and keeps that node as the last
    // one. An element followed by another node was read whole (an answer cut short after
    // its element still counts); a half-read element cannot be trusted and counts as no
    // answer at all.
    if (doc.Error() && !e->NextSibling())
        return answer;
    if (e->ValueStr() != "Network4GStatus") {
        answer.kind = Net4GAnswerKind::OtherKind;
        return answer;
    }

    Network4GInfo& info = answer.info;
    ReadText(*e, "Manufacturer", info.Manufacturer);
    ReadText(*e, "Model", info.Model);
    ReadText(*e, "ICCID", info.ICCID);
    ReadText(*e, "MSISDN", info.MSISDN);
    ReadText(*e, "IMEI", info.IMEI);
    ReadText(*e, "IMSI", info.IMSI);
    ReadText(*e, "WorkMode", info.WorkMode);
    ReadText(*e, "Operator", info.Operator);
    info.nSvrStatus = AtoiClamped(e->Attribute("nSvrStatus"));
    info.nDialStatus = AtoiClamped(e->Attribute("nDialStatus"));
    info.nSimStatus = AtoiClamped(e->Attribute("nSimStatus"));
    info.nSignalLevel = AtoiClamped(e->Attribute("nSignalLevel"));
    ApplyIccidCut(info.ICCID);
    answer.kind = Net4GAnswerKind::Network4G;
    return answer;
}
