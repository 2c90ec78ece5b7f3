#include "report/output.h"

#include <utility>

namespace report {
namespace {
constexpr size_t kBufferSize = 1 << 20;
}  // namespace

OutputFile::OutputFile(std::string path) : path_(std::move(path)), temp_(path_ + std::string(platform::kAtomicTempSuffix)) {
  auto file = platform::File::Open(temp_, platform::File::Mode::kTruncate);
  if (!file.ok()) {
    error_ = file.error;
    return;
  }
  file_ = std::move(file.value);
  buffer_.reserve(kBufferSize);
}

OutputFile::~OutputFile() {
  if (committed_) return;
  (void)file_.Close();
  (void)platform::RemoveFile(temp_);
}

void OutputFile::Append(std::string_view text) {
  if (error_) return;
  buffer_ += text;
  if (buffer_.size() >= kBufferSize) Flush();
}

void OutputFile::Flush() {
  if (!error_ && !buffer_.empty()) error_ = file_.Write(buffer_);
  buffer_.clear();
}

util::Error OutputFile::Commit() {
  Flush();
  if (!error_) error_ = file_.Sync();
  if (!error_) error_ = file_.Close();
  if (!error_) error_ = platform::RenameFile(temp_, path_, /*replace=*/true);
  if (error_) return util::Wrapf(error_, "не удалось записать файл {}", path_);
  committed_ = true;
  const std::string dir = platform::DirName(path_);
  (void)platform::SyncDir(dir);
  return {};
}

}  // namespace report
