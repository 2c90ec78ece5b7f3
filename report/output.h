// Where the report's files are written: a text sink, and a file that is written
// through a temporary file beside it and renamed over the target once complete, so
// that a reader finds the old or the new whole file, never a part of one.
#pragma once

#include <string>
#include <string_view>

#include "pkg/platform/fs.h"
#include "pkg/util/error.h"

namespace report {

class Sink {
 public:
  virtual ~Sink() = default;
  virtual void Append(std::string_view text) = 0;
};

// Tests and small texts: everything in one string.
class StringSink : public Sink {
 public:
  void Append(std::string_view text) override { text_ += text; }
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

// A file written in pieces through a temporary file beside it, named
// PATH.PID-RANDOM.tmp (the process id and 64 random bits), so that two runs writing the
// same file at once never share one: each whole file wins in turn. Finish flushes it to
// disk and closes it; Commit renames it over the path. Dropped without Commit (or after a
// failure), the temporary file is removed and the target stays as it was; a process that
// is killed half-way leaves it behind (harmless; nothing reads or removes such files).
// A writer that can only write a file by its name (a library) writes temp_path() itself:
// such an OutputFile (kByName) opens nothing, takes the writer's failure by Fail, and its
// Finish flushes what the writer wrote to disk.
// Not safe for concurrent use.
class OutputFile : public Sink {
 public:
  enum class Writer {
    kAppend,  // the text comes through Append
    kByName,  // another writer writes temp_path() and closes it before Finish
  };
  explicit OutputFile(std::string path, Writer writer = Writer::kAppend);
  ~OutputFile() override;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Buffered; the first failure is kept and returned by Finish and Commit.
  // REQUIRES: Writer::kAppend.
  void Append(std::string_view text) override;
  // A failure of the writer (Writer::kByName), kept as Append's are when it is the first.
  void Fail(util::Error error);
  // Writes what is buffered, flushes the file to disk and closes it; the first failure
  // of the file so far. Nothing is renamed yet.
  util::Error Finish();
  // Finish (once), then renames the temporary file over the path and makes that durable.
  util::Error Commit();

  const std::string& temp_path() const { return temp_; }

 private:
  void Flush();

  std::string path_;
  std::string temp_;
  platform::File file_;
  std::string buffer_;
  util::Error error_;
  Writer writer_;
  bool finished_ = false;
  bool committed_ = false;
};

// The name of a new temporary file for `path`: path + ".PID-RANDOM.tmp".
std::string UniqueTempPath(const std::string& path);

}  // namespace report
