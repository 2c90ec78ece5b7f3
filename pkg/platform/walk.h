// A recursive walk over a directory tree, built on ListDir (list_dir.h, which says what
// a link is), that never follows a link to a directory, so that a tree with links
// cannot send it round in circles or out of the tree. Paths are UTF-8; on Windows the
// walk goes through the wide-character API.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "pkg/util/error.h"

namespace platform {

// Called with the path of each plain file (a link to a plain file included) under the
// root: the root joined with the names below it. `name` is the file's own name.
using FileVisitor = std::function<void(const std::string& path, std::string_view name)>;
// Called once for each directory that could not be listed (the root included, as
// WalkRootPath(root): a root that does not exist fails as "does not exist", one that is
// a file as some other failure); the walk goes on with the others. Every directory below
// the root is named by a longer path.
using WalkErrorVisitor = std::function<void(const std::string& dir, const util::Error& error)>;

// Depth first: in each directory its files in ascending byte order of their names, then
// its subdirectories in that order. Anything that is neither a plain file nor a
// directory (a device, a pipe, a socket, a link to one of those or to a directory, a
// link that leads nowhere) is passed over.
void WalkTree(const std::string& root, const FileVisitor& on_file, const WalkErrorVisitor& on_error);

// The path by which WalkTree names `root` itself: without trailing separators, unless
// that would change what it names ("/", "C:\").
std::string WalkRootPath(std::string_view root);

namespace internal {
// dir + separator + name, with no second separator after a root that ends in one.
std::string JoinUnder(const std::string& dir, std::string_view name);
}  // namespace internal

}  // namespace platform
