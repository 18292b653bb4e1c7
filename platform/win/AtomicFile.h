#pragma once
// The one way the program replaces a file: a crash, a kill or a full disk leaves either the
// old file or the new one in place, never a mix, and no copy of the content lying beside it.
//
// The new content is written to an unnamed file in the target's folder (O_TMPFILE), flushed,
// and then given a name (linkat) and renamed over the target; the folder is flushed last.
// Where the file system has no unnamed files, a named temporary file beside the target is
// used instead. Such a file is locked (flock) while its writer lives, so whichever writer
// comes next removes the ones a killed writer left behind.

#include <string>
#include <string_view>

namespace win {

struct AtomicWriteOptions {
    // Permission bits of a new file, less the umask.
    unsigned newFileMode = 0666;
    // An existing file keeps its permission bits; when false it gets newFileMode as well.
    bool keepMode = true;
    // When false the file is only created: an existing one is left alone (EEXIST), and of two
    // writers racing to create it exactly one succeeds.
    bool replace = true;
};

// Writes bytes to path atomically. A symbolic link in path's place is replaced by the file
// itself and never written through, and a link in the place of path's folder is not followed
// (ELOOP): what is written lands where path names, not where someone's link points. A target
// that is not a regular file (EISDIR, EINVAL) or that is read-only (no write permission bit,
// or no write access: EACCES) is refused.
// Returns 0 or errno; on failure the old file is untouched and no temporary file remains.
int WriteFileAtomically(const std::string& path, std::string_view bytes,
                        const AtomicWriteOptions& options = {});

// Removes the temporary copies of path that interrupted writers left beside it (names
// "<file>.tmp..." or "<file>.new<digit>..." that no live writer holds). Every write calls it;
// returns how many were removed.
int RemoveStaleTemporaries(const std::string& path);

}  // namespace win

namespace win {

// Opens a new file without a name in folder, for reading and writing (O_TMPFILE), where the
// atomic writer makes its own: nothing of it outlives its last descriptor, a crash or a kill
// included. Returns the descriptor, or -errno; -EOPNOTSUPP where the folder's file system
// keeps no unnamed files.
int OpenUnnamedFile(const std::string& folder, unsigned mode = 0600);

}  // namespace win
