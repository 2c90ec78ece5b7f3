/*
 * Picks the workstation data for a run, clears stray files out of the records directory and writes
 * the register records. findSourceWorkstationData and cleanupDateDirectory share isJsonEntry, so
 * they consider the same entries; a donor can thus be a file the clean-up deletes, and the search
 * has to run first. recordPath turns a serial number into a path or refuses it, and
 * saveNewMergedInfo trusts the path it is given. mergeRecord does the merging without touching the
 * disk or the clock.
 */
#include "app/records.h"

#include <array>

#include "pkg/logging/log.h"
#include "pkg/platform/fs.h"
#include "pkg/platform/list_dir.h"
#include "pkg/util/text.h"

namespace app {

using logging::Line;
using logging::Printf;

namespace {

constexpr std::string_view kJsonExtension = ".json";

// A file or a link (read through, removed itself: a link to a directory too, whose
// read fails), and the name's part from its last "." is exactly ".json". A directory
// is none, nor a pipe, a socket or a device, which are never opened.
bool isJsonEntry(const platform::DirEntry& entry) {
  if (entry.kind != platform::EntryKind::kFile && entry.kind != platform::EntryKind::kLink) return false;
  const size_t dot = entry.name.rfind('.');
  // The comparison is case-sensitive and uses the last dot: "a.json" and ".json" match, "a.JSON"
  // and "a.json.bak" do not.
  return dot != std::string::npos && std::string_view(entry.name).substr(dot) == kJsonExtension;
}

// One or more ASCII digits and nothing else.
bool allDigits(std::string_view s) {
  // Without this an empty stem would pass, and the clean-up would keep a file named just ".json".
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

bool isControl(unsigned char c) { return c < 0x20 || c == 0x7F; }

// The names Windows keeps for devices, in upper case (with the superscript digits
// that newer versions count as well).
bool isWindowsDeviceName(std::string_view upper) {
  static constexpr std::array<std::string_view, 4> kPlain = {"CON", "PRN", "AUX", "NUL"};
  for (std::string_view name : kPlain) {
    if (upper == name) return true;
  }
  for (std::string_view prefix : {std::string_view("COM"), std::string_view("LPT")}) {
    if (upper.substr(0, 3) != prefix) continue;
    const std::string_view rest = upper.substr(3);
    // COM0 to COM9 match here, while COM10 does not because two characters remain after the
    // prefix.
    if (rest.size() == 1 && rest[0] >= '0' && rest[0] <= '9') return true;
    // In UTF-8 a superscript digit takes two bytes, so the one-byte test above cannot catch it.
    if (rest == "\u00B9" || rest == "\u00B2" || rest == "\u00B3") return true;
  }
  return false;
}

util::Error refusedSerial(std::string_view reason) {
  return util::Errorf("серийный номер не годится для имени файла: {}", reason);
}

}  // namespace

std::optional<WorkstationData> findSourceWorkstationData() {
  auto list = platform::ListDir(kRecordsDir);
  // Ends the search without a message, for a missing directory as for an unreadable one.
  if (list.error) return std::nullopt;
  std::optional<WorkstationData> candidate;
  for (const platform::DirEntry& entry : list.value) {
    if (!isJsonEntry(entry)) continue;
    const std::string path = platform::JoinPath(kRecordsDir, entry.name);
    auto content = platform::ReadFile(path);
    if (content.error) {
      Printf("Предупреждение: не удалось прочитать файл-донор {}: {}", path, content.error);
      continue;
    }
    auto data = parseJsonMap(content.value);
    if (data.error) {
      Printf("Предупреждение: не удалось распарсить JSON из файла-донора {}: {}", path, data.error);
      continue;
    }
    // Only the key has to exist; a hostname of null still makes the file a donor.
    if (!data.value.contains("hostname")) continue;
    if (!data.value.contains("modelName")) {
      Printf("Найден идеальный файл-донор с данными о рабочей станции: {}", path);
      return std::move(data.value);
    }
    // Keeps the first candidate and goes on looking. With 1.json holding both keys and ws.json
    // only hostname, 1.json is remembered but ws.json is returned.
    if (!candidate) {
      candidate = std::move(data.value);
      Printf("Найден файл-кандидат на роль донора (будет использован, если не найдется идеальный): {}", path);
    }
  }
  if (candidate) {
    Line("Идеальный донор не найден, используется первый подходящий файл-кандидат.");
    return candidate;
  }
  Line("В папке /date не найдено файлов-доноров. Будут использованы базовые данные.");
  return std::nullopt;
}

void cleanupDateDirectory() {
  Line("Запуск очистки рабочей директории от временных файлов...");
  auto list = platform::ListDir(kRecordsDir);
  // A missing directory is the normal state of a first run, so it is told apart from a real read
  // error.
  if (list.error.is_not_found()) {
    Printf("Директория '{}' не найдена, очистка не требуется.", kRecordsDir);
    return;
  }
  if (list.error) {
    Printf("Ошибка чтения директории '{}' при очистке: {}", kRecordsDir, list.error);
    return;
  }
  int removed = 0;
  for (const platform::DirEntry& entry : list.value) {
    if (!isJsonEntry(entry)) continue;
    // isJsonEntry has made sure the name ends in the extension, so the subtraction cannot wrap
    // below zero.
    const std::string_view stem = std::string_view(entry.name).substr(0, entry.name.size() - kJsonExtension.size());
    if (allDigits(stem)) continue;
    Printf("Обнаружен некорректный файл '{}'. Удаляю...", entry.name);
    const std::string path = platform::JoinPath(kRecordsDir, entry.name);
    // A file that cannot be removed is logged and left out of the count, and the loop continues
    // with the next one.
    if (auto err = platform::RemoveFile(path)) {
      Printf("Не удалось удалить файл '{}': {}", path, err);
      continue;
    }
    Printf("Файл '{}' успешно удален.", entry.name);
    ++removed;
  }
  if (removed == 0) {
    Line("Некорректных файлов для удаления не найдено.");
  } else {
    Printf("Очистка завершена. Удалено {} файлов.", removed);
  }
}

std::string formatRecordTime(const platform::CivilTime& t) {
  return fmt::format("{:04d}-{:02d}-{:02d} {:02d}:{:02d}:{:02d}", t.year, t.month, t.day, t.hour, t.minute, t.second);
}

WorkstationData mergeRecord(const shtrih::FiscalInfo& info, const WorkstationData& workstation, const std::string& now) {
  // Brought to the generic form that parsed workstation data already has, so the merged map holds
  // values of one form.
  const util::json::Value registerData = util::json::Generic(shtrih::FiscalInfoToJson(info));
  WorkstationData merged = workstation;
  for (const util::json::Member& m : registerData.object()) {
    // Only empty strings are skipped, so they cannot wipe out a workstation value under the same
    // key. A zero or null still replaces it.
    if (m.second.is_string() && m.second.string().empty()) continue;
    merged[m.first] = m.second;
  }
  // Set last, so that times carried over from a donor record do not survive. Both keys get the
  // same text.
  merged["current_time"] = now;
  merged["v_time"] = now;
  return merged;
}

util::Error saveNewMergedInfo(const shtrih::FiscalInfo& info, const WorkstationData& workstation,
                              const std::string& path, const std::function<platform::CivilTime()>& localNow) {
  const WorkstationData merged = mergeRecord(info, workstation, formatRecordTime(localNow()));

  const std::string dir = platform::DirName(path);
  // A bare file name has no directory part, and then there is nothing to create.
  if (!dir.empty()) {
    if (auto err = platform::MakeDirs(dir)) return util::Wrapf(err, "не удалось создать директорию '{}'", dir);
  }
  auto text = util::json::Marshal(jsonMapValue(merged));
  if (text.error) return util::Wrap(text.error, "ошибка маршалинга итогового JSON");
  if (auto err = platform::WriteFileAtomic(path, text.value)) return util::Wrapf(err, "ошибка записи в файл '{}'", path);
  Printf("Данные для ККТ {} успешно сохранены в новый файл: {}", info.SerialNumber, path);
  return {};
}

util::Result<std::string> recordPath(std::string_view serial) {
  if (serial.empty()) return refusedSerial("он пуст");
  // Runs over the whole serial number before the device check, so "a/b" is refused for its
  // separator.
  for (char c : serial) {
    if (c == '/' || c == '\\') return refusedSerial("в нём есть разделитель пути «/» или «\\»");
    if (c == ':') return refusedSerial("в нём есть двоеточие");
    if (isControl(static_cast<unsigned char>(c))) return refusedSerial("в нём есть управляющий символ");
  }
  // Windows takes "CON.json", "con.x.json" and "CON .json" alike for the device
  std::string_view stem = serial.substr(0, serial.find('.'));
  while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
  // For "nul.txt" the stem is "nul", which becomes "NUL" and matches the upper-case table.
  const std::string upper = util::AsciiUpper(stem);
  if (isWindowsDeviceName(upper)) return refusedSerial(fmt::format("это имя устройства Windows {}", upper));
  return platform::JoinPath(kRecordsDir, fmt::format("{}.json", serial));
}

std::string printableSerial(std::string_view serial) {
  std::string out;
  for (char c : serial) {
    // Bytes from 0x80 up, as in UTF-8 text, are not control characters here and pass through
    // unchanged.
    const auto u = static_cast<unsigned char>(c);
    if (isControl(u)) {
      out += fmt::format("\\x{:02x}", u);
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace app
