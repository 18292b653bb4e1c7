#pragma once

// Rules of the live preview that need no window: what the preview says about a stream
// that could not be opened or has ended, and which camera addresses may name a snapshot
// folder.

#include <string>

// The text the preview shows for a stream's news (QX_REAL_PLAY_FAILED or _ENDED with a
// QX_REAL_PLAY_* reason): Chinese, followed by the SDK's own words in brackets when it
// gave any. Any other state: empty (nothing to say). The SDK's words are cut to 200
// characters, and control and non-ASCII characters become spaces (they are English).
std::string PreviewStateText(long state, long reason, const std::string& sdkWords);

// A camera address names a snapshot folder only when it is a numeric IPv4 or IPv6
// address: anything else ("../x", a name with a path separator, an empty text) could
// put pictures outside the snapshot folder.
bool IsSnapshotFolderName(const std::string& address);
