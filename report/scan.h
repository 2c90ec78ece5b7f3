// Finding and reading the records under the given directories.
#pragma once

#include <string>
#include <vector>

#include "report/fleet.h"
#include "report/record.h"

namespace report {

struct Scan {
  std::vector<Register> registers;
  std::vector<Problem> problems;   // files that could not be used and directories that could not be read
  size_t records = 0;              // records used
  bool unreadable_directory = false;
};

// Walks each directory (links to directories not followed) and reads every file whose
// name is a record's name (IsRecordName), `threads` files at a time. The result depends
// only on the files, never on the number of threads: records are brought together in
// the order of the walk, directories in the order given.
Scan ScanDirectories(const std::vector<std::string>& dirs, int threads);

// The number of threads for reading: the processor count, at least 1 and at most 8.
int ReadingThreads();

}  // namespace report
