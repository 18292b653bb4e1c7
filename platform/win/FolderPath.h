#pragma once
// The one way the program joins a name to a folder such as the instance folder or the
// executable's folder.

#include <string>
#include <string_view>
#include <utility>

namespace win {

// A folder's path that ends in '/' unless it is empty (the current folder), so a path
// relative to the folder is appended to it as it is, whether the folder was given with a
// trailing '/' or not.
class FolderPath {
public:
    FolderPath() = default;
    explicit FolderPath(std::string path) : path_(std::move(path))
    {
        if (!path_.empty() && path_.back() != '/')
            path_ += '/';
    }

    const std::string& Path() const { return path_; }
    bool Empty() const { return path_.empty(); }

    // The path of relative (a name or "Data/file.xml", no leading '/') inside the folder.
    std::string File(std::string_view relative) const { return path_ + std::string(relative); }

private:
    std::string path_;
};

}  // namespace win
