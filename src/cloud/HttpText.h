#pragma once

#include <string>
#include <string_view>

// Texts at the transport's edge.

// A copy of a (possibly malformed) JSON text for diagnostics: the string value of every
// member whose name marks a secret (accessToken, token, password, clientSecret and the like,
// compared without regard to case after decoding escapes such as "\u0054") is replaced by
// "***". Everything else is kept byte for byte.
std::string MaskSecrets(std::string_view text);
