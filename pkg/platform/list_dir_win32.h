// Windows only: how ListDir tells an entry's kind from what the system lists. Include
// only from *_win32 files.
#pragma once

#include <windows.h>

#include "pkg/platform/list_dir.h"

namespace platform::win {

// The kind of a directory entry by its attributes and, for a reparse point, its tag
// (the find data's dwReserved0): a link where the tag stands for another name (or is
// missing, as Wine gives it), else a directory or a file by the attributes.
EntryKind KindOfFound(DWORD attrs, DWORD tag);

}  // namespace platform::win
