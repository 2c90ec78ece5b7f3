#include <sys/vfs.h>

#include <cstdint>

#include "pkg/platform/fs.h"
#include "pkg/platform/network_path.h"

namespace platform {

bool OnNetworkShare(const std::string& path) {
  // the file's own folder when the file is not there yet
  std::string at = path;
  struct statfs st {};
  while (statfs(at.empty() ? "." : at.c_str(), &st) != 0) {
    const std::string up = DirName(at);
    if (up == at || at.empty()) return false;
    at = up;
  }
  switch (static_cast<uint32_t>(st.f_type)) {
    case 0x6969:      // NFS
    case 0x517B:      // SMB
    case 0xFF534D42:  // CIFS
    case 0xFE534D42:  // SMB2
      return true;
    default:
      return false;
  }
}

}  // namespace platform
