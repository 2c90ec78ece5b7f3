// Finding and reading the records under the given directories.
#pragma once

#include <cstddef>
#include <deque>
#include <string>
#include <vector>

#include "report/fleet.h"
#include "report/record.h"

namespace report {

struct Scan {
  std::deque<Register> registers;
  std::vector<Problem> problems;   // files that could not be used as they are and directories
                                   // that could not be read, by path
  size_t records = 0;              // records used
};

// Files read in one batch, while the walk gathers the next.
inline constexpr size_t kReadBatch = 4096;

// Walks each directory (links to directories not followed) and reads every file whose
// name is a record's name (IsRecordName), `threads` files at a time, in batches of
// `batch` files. A directory given that is missing, no directory or cannot be listed
// gives a problem of kind kRootUnreadable; one inside, kDirectoryUnreadable. Records are
// brought together as FleetBuilder does from `today`. The result depends only on the
// files, never on the number of threads or the batch: registers in the order their serial
// numbers were first found by the walk, directories in the order given.
Scan ScanDirectories(const std::vector<std::string>& dirs, Day today, int threads, size_t batch = kReadBatch);

// The number of threads for reading: the processor count, at least 1 and at most 4. The
// walk, on a thread of its own, finds files about as fast as four threads read them;
// more threads only contend for memory.
int ReadingThreads();

}  // namespace report
