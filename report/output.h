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

// A file written in pieces: path + ".tmp" is written, flushed to disk and renamed over
// the path by Commit. Dropped without Commit (or after a failure), the temporary file
// is removed and the target stays as it was. Not safe for concurrent use.
class OutputFile : public Sink {
 public:
  explicit OutputFile(std::string path);
  ~OutputFile() override;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Buffered; the first failure is kept and returned by Commit.
  void Append(std::string_view text) override;
  util::Error Commit();

 private:
  void Flush();

  std::string path_;
  std::string temp_;
  platform::File file_;
  std::string buffer_;
  util::Error error_;
  bool committed_ = false;
};

}  // namespace report
