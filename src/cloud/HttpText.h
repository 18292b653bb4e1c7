#pragma once

#include <string>
#include <string_view>

// Texts at the transport's edge.

// A copy of a (possibly malformed) JSON text for diagnostics: the string value of every
// member whose name marks a secret (accessToken, token, password, clientSecret and the like,
// compared without regard to case after decoding escapes such as "\u0054") is replaced by
// "***". Everything else is kept byte for byte.
std::string MaskSecrets(std::string_view text);

// A copy of a UTF-8 text that is safe to write to a terminal: C0 controls other than line
// feed and tab, DEL and the C1 controls (U+0080 to U+009F) become visible escapes ("\x1B",
// "\u009B"), so the text cannot move the cursor, recolour or retitle the terminal.
std::string EscapeControls(std::string_view text);
