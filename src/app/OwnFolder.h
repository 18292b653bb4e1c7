#pragma once
// Folders the program keeps its settings and files in. Another local user who can write to such
// a folder can put links there in place of its files: the program would then write the partner
// client secret into that user's file, or take its settings from a file of that user's choosing.
// So a folder is used only when it is the user's own, the rule ssh applies to its files: it
// belongs to the user running the program (or to the superuser), no other user may write to it,
// and a group may write to it only when that group is the owner's own, with no one else in it.

#include "outcome/Outcome.h"

#include <QString>

#include <string>

struct FolderRefusal {
    std::string reason;   // names the folder and what is wrong with it
    QString text;         // the same in Chinese, for a message box
    bool unsafe = false;  // another user could plant links there (owner or permissions)
};

// Opens folder as a folder (a link in its place is not followed) and checks that it is the
// user's own. Returns the descriptor, which the caller closes, or -1 with why in refusal.
int OpenOwnFolder(const std::string& folder, FolderRefusal& refusal);

// Makes folder (and the folders above it) when missing, a new one readable by all and writable
// by the user alone, and checks it as OpenOwnFolder does. Fails with why.
kestrel::Outcome MakeOwnFolder(const std::string& folder);

// Makes folder when missing (a new one readable by all, writable by the user alone); refuses a
// link or anything else that is no folder in its place. Fails with why.
kestrel::Outcome MakeRealFolder(const std::string& folder);

// Copies the files of the tree `from` into `to` (made when missing) without following a link
// anywhere under `to`: a folder there that is a link or no folder is refused; a file there is
// replaced through the atomic writer when `replace` (a link in its place is replaced, never
// written through) and otherwise kept, a link included. Fails with why.
kestrel::Outcome CopyFolderTree(const std::string& from, const std::string& to, bool replace);
