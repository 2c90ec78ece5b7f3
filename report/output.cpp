/*
 * Writes a file under a temporary name and renames it over the target once it is complete. Text
 * gathers in a buffer that is written out at 1 MiB and again by Finish; the first error is kept,
 * and it stops later writing and the rename. Commit runs Finish itself, so calling Finish before
 * it is optional.
 */
#include "report/output.h"

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <random>
#include <utility>

#include "pkg/platform/process.h"

namespace report {
namespace {
constexpr size_t kBufferSize = 1 << 20;
}  // namespace

std::string UniqueTempPath(const std::string& path) {
  // the system's random source, with the clock and a count of this process's names mixed
  // in, in case the source is weak
  static std::atomic<uint64_t> made{0};
  std::random_device device;
  // Two draws of the source fill the high and the low 32 bits.
  const uint64_t random = (static_cast<uint64_t>(device()) << 32) ^ device() ^
                          static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
                          (made.fetch_add(1) * 0x9E3779B97F4A7C15ull);
  return fmt::format("{}.{}-{:016x}.tmp", path, platform::ProcessId(), random);
}

// temp_ is made from path_, so path_ has to stay declared before it.
OutputFile::OutputFile(std::string path, Writer writer)
    : path_(std::move(path)), temp_(UniqueTempPath(path_)), writer_(writer) {
  if (writer_ == Writer::kByName) return;
  auto file = platform::File::Open(temp_, platform::File::Mode::kTruncate);
  if (!file.ok()) {
    error_ = file.error;
    return;
  }
  file_ = std::move(file.value);
  buffer_.reserve(kBufferSize);
}

OutputFile::~OutputFile() {
  // After Commit the temporary name is gone; otherwise the file is closed first, then removed.
  if (committed_) return;
  (void)file_.Close();
  (void)platform::RemoveFile(temp_);
}

void OutputFile::Append(std::string_view text) {
  if (error_ || finished_) return;
  buffer_ += text;
  if (buffer_.size() >= kBufferSize) Flush();
}

void OutputFile::Fail(util::Error error) {
  if (!error_) error_ = std::move(error);
}

void OutputFile::Flush() {
  if (!error_ && !buffer_.empty()) error_ = file_.Write(buffer_);
  buffer_.clear();
}

util::Error OutputFile::Finish() {
  if (!finished_) {
    // Set first, so a second call only returns the kept error and does not close the file again.
    finished_ = true;
    if (writer_ == Writer::kByName && !error_) {
      // what the writer wrote and closed, made durable through a handle of our own
      auto file = platform::File::Open(temp_, platform::File::Mode::kAppend);
      if (file.ok()) {
        file_ = std::move(file.value);
      } else {
        error_ = file.error;
      }
    }
    // Opened for appending above, as truncating would empty the writer's file; its buffer is
    // empty, so nothing is added.
    Flush();
    if (!error_) error_ = file_.Sync();
    if (!error_) error_ = file_.Close();
  }
  if (error_) return util::Wrapf(error_, "не удалось записать файл {}", path_);
  return {};
}

util::Error OutputFile::Commit() {
  // The data is on disk before the rename, so the target's name never points to an unfinished
  // file.
  if (auto err = Finish()) return err;
  if (auto err = platform::RenameFile(temp_, path_, /*replace=*/true)) {
    error_ = err;
    return util::Wrapf(err, "не удалось записать файл {}", path_);
  }
  committed_ = true;
  (void)platform::SyncDir(platform::DirName(path_));
  return {};
}

}  // namespace report
