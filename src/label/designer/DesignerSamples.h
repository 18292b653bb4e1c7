#pragma once
// The sample camera the designer shows its layout for: the fixed lines' texts and what the
// QR square carries. They only serve to show and measure; a print fills in the camera's own.

namespace label {

inline constexpr const char* SAMPLE_SERIAL_NO = "EF00000000A78514";
inline constexpr const char* SAMPLE_ICCID = "8986112021908983050";
// The cloud id the plain QR code carries, and the app download address the link kind puts
// before it (QrText).
inline constexpr const char* SAMPLE_CLOUD_ID = "EF00000000A78514";
inline constexpr const char* SAMPLE_APP_URL = "https://app.example.com";

}  // namespace label
