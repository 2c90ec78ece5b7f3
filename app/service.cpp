/*
 * Turns the text of service.json into settings and acts on them: where the log goes, whether an
 * update check runs, which register password is used. The result travels as an optional, and an
 * empty one stands for "no usable file" in every function that takes it: console log, no update
 * task, default password. Loading comes first, then the log set-up, because warnings collected
 * while loading are copied into the log file that set-up creates. Problems with the file or the
 * log directory are logged and the program carries on.
 */
#include "app/service.h"

#include <climits>
#include <thread>

#include "pkg/logging/rotating_file.h"
#include "pkg/platform/fs.h"
#include "pkg/shtrih/config.h"
#include "pkg/util/json.h"
#include "pkg/util/text.h"

namespace app {

using logging::Printf;
using util::json::Fields;
using util::json::Value;

namespace {

// The register password: a number, or a text holding a decimal integer, within 32
// bits. The message names the key and never the value: a password must not reach the
// log.
util::Result<int32_t> ReadPassword(const Value& v) {
  std::optional<int32_t> password;
  if (v.type() == util::json::Type::kNumber) {
    const std::optional<int64_t> i = v.exact_integer();
    // The range is checked on the 64-bit value before the cast: 2147483648 fits int64_t but would
    // not survive the narrowing.
    if (i && *i >= INT32_MIN && *i <= INT32_MAX) password = static_cast<int32_t>(*i);
  } else if (v.is_string()) {
    password = util::ParseInt32(v.string());
  }
  // Still empty for a bool, array or object, for a number with a fraction such as 73519.5, and for
  // text such as "4711x".
  if (!password) {
    return util::Errorf("ожидается целое число от -2147483648 до 2147483647, числом или текстом; получено: {}",
                        util::json::TypeName(v.type()));
  }
  return *password;
}

}  // namespace

util::Result<ServiceFile> ParseServiceFile(std::string_view content) {
  auto doc = util::json::Parse(content);
  if (!doc.ok()) return doc.error;
  ServiceFile file;
  ServiceConfig& c = file.Service;
  Fields service;
  service.Text("log_level", &c.LogLevel)
      .Int32("log_days", &c.LogDays)
      .Text("update_url", &c.UpdateURL)
      .Custom("register_password", [&c](const Value& v, const std::string&) {
        // a later key wins here too, an unusable value included
        util::Result<int32_t> password = ReadPassword(v);
        // Assigned even when there is no error, so a good value clears the mark of a bad one
        // before it: "abc" then 5 ends as 5 without error, while 5 then true ends with the error
        // and no password.
        c.RegisterPasswordError = password.error;
        c.RegisterPassword.reset();
        if (!password.error) c.RegisterPassword = password.value;
        return util::Error();
      });
  Fields root;
  root.Custom("service", [&service](const Value& v, const std::string& path) { return service.Read(v, path); });
  if (auto err = root.Read(doc.value, "")) return err;
  return file;
}

std::optional<ServiceFile> loadServiceConfigFrom(const std::string& path) {
  auto content = platform::ReadFile(path);
  // Tested before the general error, so a missing file gives no warning here; setupLoggerIn
  // reports the absence.
  if (content.error.is_not_found()) return std::nullopt;
  if (content.error) {
    Printf("Предупреждение: ошибка чтения файла '{}': {}.", path, content.error);
    return std::nullopt;
  }
  auto parsed = ParseServiceFile(content.value);
  if (parsed.error) {
    Printf("Предупреждение: не удалось прочитать настройки из '{}' ({}).", path, parsed.error);
    return std::nullopt;
  }
  if (parsed.value.Service.RegisterPasswordError) {
    std::string warning = fmt::format(
        "Предупреждение: некорректное значение 'register_password' в '{}' ({}). Используется пароль по умолчанию.",
        path, parsed.value.Service.RegisterPasswordError);
    logging::Line(warning);
    // Moved only after it was logged; the stored text is what setupLoggerIn later writes to the
    // file.
    parsed.value.Warnings.push_back(std::move(warning));
  }
  return std::move(parsed.value);
}

std::optional<ServiceFile> loadServiceConfig() { return loadServiceConfigFrom(kServiceFile); }

int32_t LogDays(const ServiceConfig& config) { return config.LogDays > 0 ? config.LogDays : kDefaultLogDays; }

void setupLoggerIn(const std::optional<ServiceFile>& settings, const std::string& logsDir,
                   const LogInstaller& install) {
  if (!settings) {
    Printf("Предупреждение: файл настроек '{}' не найден или некорректен. Логирование продолжится в консоль.",
           kServiceFile);
    return;
  }
  const int32_t days = LogDays(settings->Service);
  // The directory must exist before the hand-over; on failure install is not called and the log
  // stays as it was.
  if (auto err = platform::MakeDirs(logsDir, 0755)) {
    Printf("Ошибка создания директории для логов '{}': {}. Логирование продолжится в консоль.", logsDir, err);
    return;
  }
  logging::RotatingFileOptions options;
  options.path = platform::JoinPath(logsDir, kLogFileName);
  options.max_size = kLogMaxSize;
  options.max_backups = kLogMaxBackups;
  options.max_age_days = days;
  // Copied out because options is moved into the writer on the next line, and the closing message
  // still needs the path.
  const std::string path = options.path;
  auto file = std::make_unique<logging::RotatingFile>(std::move(options));
  // The console has had them already: into the file only, ahead of everything else.
  for (const std::string& warning : settings->Warnings) file->Write(logging::MakeLine(warning));
  install(std::move(file));
  Printf("Логирование настроено. Уровень: {}, ротация: {} дней. Файл: {}", settings->Service.LogLevel, days, path);
}

void setupLogger(const std::optional<ServiceFile>& settings) {
  setupLoggerIn(settings, kLogsDir, logging::SwitchToConsoleAndFile);
}

void checkForUpdates(std::string version, std::string updateURL) {
  // Comes before the version test, so a development build without an address logs nothing at all.
  if (updateURL.empty()) return;
  if (version == "0.0.0-dev") {
    logging::Line("Проверка обновлений пропущена: утилита запущена в режиме разработки.");
    return;
  }
  Printf("Текущая версия: {}. Проверка обновлений по адресу: {}", version, updateURL);
  logging::Line("Функционал автообновления пока не реализован.");
}

std::optional<UpdateCheck> updateCheckFor(const std::optional<ServiceFile>& settings, std::string_view version) {
  if (!settings) return std::nullopt;
  // The version is copied out of the view: the detached thread may outlive the caller's buffer.
  return UpdateCheck{std::string(version), settings->Service.UpdateURL};
}

bool startUpdateCheck(const std::optional<ServiceFile>& settings, std::string_view version) {
  std::optional<UpdateCheck> check = updateCheckFor(settings, version);
  if (!check) return false;
  try {
    // Neither waited for nor stopped: it only logs, and the log outlives every thread.
    std::thread(checkForUpdates, std::move(check->version), std::move(check->updateURL)).detach();
  } catch (...) {
    return false;  // no thread to be had: the check only ever logs, so nothing is lost
  }
  return true;
}

int32_t RegisterPassword(const std::optional<ServiceFile>& settings) {
  // Tests for presence, not for a non-zero value: a configured 0 is returned as 0.
  if (settings && settings->Service.RegisterPassword) return *settings->Service.RegisterPassword;
  return shtrih::kDefaultPassword;
}

}  // namespace app
