// Listing a directory: its entries, each with its kind as the directory tells it,
// links never followed. The collector's date/ folder, the log's backups and the fleet
// report's walk (walk.h) all list directories through this, so that one rule decides
// what a link is.
//
// What is a link:
//   Linux: a symbolic link.
//   Windows: a reparse point that stands for another name (its tag is a "name
//   surrogate", IsReparseTagNameSurrogate): a symbolic link, a junction (a mount
//   point), WSL's links. Every other reparse point keeps data of its own, here or in
//   the cloud: OneDrive's and other cloud files, deduplicated files, compressed system
//   files. Those are files or directories by their attributes, as Explorer shows them,
//   and reading one reads its data (a OneDrive file that is online only is fetched
//   then). Wine shows a Unix link to a directory as a reparse point without a tag,
//   which no reparse point on Windows has: a link too. A Unix link to a file it shows
//   as the file itself, and a link that leads nowhere not at all.
//
// Paths are UTF-8; on Windows they go through the wide-character API. The functions
// keep no state: any thread may call them. No fake: tests run in a fresh WorkDir.
#pragma once

#include <string>
#include <vector>

#include "pkg/util/error.h"

namespace platform {

enum class EntryKind {
  kFile,       // a plain file (Windows: every entry that is neither a directory nor a link)
  kDirectory,  // a directory itself, never a link to one
  kLink,       // a link (see above), whatever it leads to, or nothing
  kOther,      // a device, a pipe, a socket; an entry whose kind could not be told
};

struct DirEntry {
  std::string name;
  EntryKind kind = EntryKind::kOther;
};

// All entries of the directory at `path` but "." and "..", sorted by name in ascending
// byte order.
//
// On failure the list is empty and the error says "open PATH: cause" (the directory
// cannot be opened) or "readdir PATH: cause" (it broke off while being read), with the
// system's error code. It is "does not exist" (Error::is_not_found) when nothing is at
// the path; a path that names a file is another failure. A path that runs through a
// file ("a.json/x") is another failure on Linux and "does not exist" on Windows, as
// each system tells it.
util::Result<std::vector<DirEntry>> ListDir(const std::string& path);

// What the entry at `path` leads to, every link on the way followed: kFile, kDirectory
// or kOther, never kLink. For an entry that is no link, its own kind.
//
// On failure (the link leads nowhere, links lead round in a circle, a directory on the
// way cannot be searched) the error says "stat PATH: cause"; it is "does not exist"
// when the last target is missing.
util::Result<EntryKind> FollowLinks(const std::string& path);

}  // namespace platform
