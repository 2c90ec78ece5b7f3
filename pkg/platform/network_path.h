// Whether a file lives on a network share, where file locking cannot be relied upon.
#pragma once

#include <string>

namespace platform {

// True when `path` (a file that may not exist yet; its folder then decides) is on a
// network share: on Windows a UNC path (\\server\share\...) or a drive whose type is
// DRIVE_REMOTE (a mapped network drive); elsewhere a file system of NFS, CIFS or SMB.
// False when that cannot be told.
bool OnNetworkShare(const std::string& path);

}  // namespace platform
