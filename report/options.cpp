/*
 * Turns the command line into an Options value or one error message, and holds the usage and help
 * texts. ParseOptions walks the arguments once: each is a folder, the "--" that ends the options,
 * or an option whose value stands after "=" or in the next argument. It stops at the first error.
 * Rules that involve several options are checked only after the walk, since options may come in
 * any order.
 */
#include "report/options.h"

#include <fmt/format.h>

#include "pkg/util/text.h"
#include "report/zabbix.h"

namespace report {

std::string_view UsageText() {
  return "Использование: fiskarium-report [--out КАТАЛОГ] [--today ГГГГ-ММ-ДД] [--warn-days N] [--crit-days N]\n"
         "                                [--stale-days N] [--history ФАЙЛ | --no-history]\n"
         "                                [--check | --zabbix N] КАТАЛОГ...\n"
         "Подробнее: fiskarium-report --help\n";
}

// The defaults and ranges in this text (30, 7 and 7 days, parts 1 to 8, the file names) are plain
// words, not filled in from Limits or kZabbixParts, so a change of those values has to be repeated
// here by hand.
std::string HelpText() {
  return std::string(
      "fiskarium-report: отчёт по ККТ всех рабочих станций по записям, которые пишет fiskarium.\n"
      "\n"
      "Использование: fiskarium-report [ПАРАМЕТРЫ] КАТАЛОГ...\n"
      "\n"
      "Читает все записи ККТ в указанных каталогах и их подкаталогах (ссылки на каталоги не\n"
      "открываются): запись - это файл с именем из цифр и расширением .json, например\n"
      "\\\\server\\fiskarium\\KASSA-01\\date\\0012345678.json. Для каждой ККТ берётся запись с самым\n"
      "поздним current_time; запись со временем позже завтрашнего дня (часы спешат) или раньше\n"
      "2017 года (часы сброшены) берётся, только если других нет. Имена рабочих станций\n"
      "сравниваются без учёта регистра букв. Пишет в каталог отчёта шесть файлов:\n"
      "  index.html      страница отчёта, открывается с диска без сети;\n"
      "  registers.xlsx  таблица для Excel и LibreOffice: ККТ с фильтрами и, если ведётся\n"
      "                  история, лист изменений;\n"
      "  registers.csv   та же таблица для программ (UTF-8, разделитель \";\");\n"
      "  registers.json  то же для других программ;\n"
      "  registers.prom  метрики для Prometheus (textfile collector node_exporter и\n"
      "                  windows_exporter);\n"
      "  events.csv      изменения ККТ за 90 дней по истории (как registers.csv).\n"
      "\n"
      "История: каждый запуск, который пишет отчёт, записывает в базу SQLite (по умолчанию\n"
      "history.sqlite в каталоге отчёта) состояние всех ККТ и изменения с прошлого запуска:\n"
      "новые ККТ, замену ФН, перерегистрацию, перенос на другую рабочую станцию, пропавшие\n"
      "ККТ и другие. Базу лучше держать на локальном диске: на сетевом ресурсе блокировки\n"
      "ненадёжны. Запуск с --today раньше последнего записанного в историю не записывается.\n"
      "\n"
      "Параметры:\n"
      "  --out КАТАЛОГ       каталог отчёта (по умолчанию report; создаётся при необходимости)\n"
      "  --today ГГГГ-ММ-ДД  дата, от которой считаются сроки (по умолчанию сегодня)\n"
      "  --warn-days N       «внимание», если до конца срока ФН или подписки N дн. или меньше\n"
      "                      (по умолчанию 30)\n"
      "  --crit-days N       «критично», если до конца срока N дн. или меньше, или срок истёк\n"
      "                      (по умолчанию 7)\n"
      "  --stale-days N      «внимание», если последние данные старше N дн. (по умолчанию 7)\n"
      "  --check             проверка для систем мониторинга (Nagios, Icinga, Zabbix): одна строка\n"
      "                      OK, WARNING, CRITICAL или UNKNOWN с данными производительности после \"|\"\n"
      "                      и код возврата 0, 1, 2 или 3: CRITICAL, если есть критичные ККТ;\n"
      "                      иначе UNKNOWN, если указанный каталог не найден или не читается или\n"
      "                      не найдено ни одной записи; иначе WARNING, если есть ККТ, требующие\n"
      "                      внимания, или проблемы с файлами; иначе OK; называет ККТ, пропавшие\n"
      "                      с прошлого запуска. Файлы и история пишутся, только если задан --out\n"
      "  --zabbix N          часть N (от 1 до 8) сведений о ККТ для шаблона Zabbix, одной строкой JSON\n"
      "                      (параметр агента fiskarium.registers[N]); файлы и история пишутся,\n"
      "                      только если задан --out\n"
      "  --history ФАЙЛ      база истории (по умолчанию history.sqlite в каталоге отчёта)\n"
      "  --no-history        не вести историю\n"
      "  --help              эта справка\n"
      "  --version           версия программы\n"
      "\n"
      "Срок ФН или время данных, которых нет или которые записаны не в виде ГГГГ-ММ-ДД ЧЧ:ММ:СС,\n"
      "а также время данных в будущем - причина для «внимание», а не «в норме».\n"
      "\n"
      "Код возврата без --check: 0 - отчёт записан; 1 - отчёт записать не удалось, или\n"
      "указанный каталог не найден или не читается, или не найдено ни одной записи, или\n"
      "базу истории не открыть (занята другим запуском дольше 10 с, повреждена, не база\n"
      "истории или создана более новой версией): тогда ничего не пишется и прежний отчёт\n"
      "остаётся как был; 2 - ошибка в параметрах.\n");
}

namespace {

// Both ends of the range are allowed: 0 and 36500 pass, -1 and 36501 give nullopt, as does text
// that ParseInt32 does not take for a number. The caller words the message, because only it knows
// the option's name.
std::optional<int> ParseDays(const std::string& text) {
  const auto n = util::ParseInt32(text);
  if (!n || *n < 0 || *n > 36500) return std::nullopt;
  return *n;
}

}  // namespace

// When `error` is set, `options` holds just what was read up to that point, so a caller has to
// look at `error` first. An option given twice keeps its last value ("--crit-days 3 --crit-days 5"
// gives 5), while folders add up in the order given.
ParsedOptions ParseOptions(const std::vector<std::string>& args) {
  ParsedOptions p;
  Options& o = p.options;
  bool options_end = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // An empty argument and a lone "-" are shorter than two characters and so count as folders.
    // After "--" everything does, even "--b".
    if (options_end || arg.size() < 2 || arg[0] != '-') {
      o.dirs.push_back(arg);
      continue;
    }
    // Only the first "--" gets here; a second one is caught above as a folder.
    if (arg == "--") {
      options_end = true;
      continue;
    }
    std::string name = arg;
    std::optional<std::string> value;
    // Only arguments that begin with "--" are split, and at the first "=": "--history=a=b" gives
    // the value "a=b", while "-x=1" stays whole and ends up as unknown. "--out=" gives an empty
    // value, which is not the same as no value: it does not take the next argument.
    if (const size_t eq = arg.find('='); eq != std::string::npos && arg.rfind("--", 0) == 0) {
      name = arg.substr(0, eq);
      value = arg.substr(eq + 1);
    }
    // For options without a value. "--check=yes" sets the error and leaves the target alone; the
    // check at the end of the loop body then returns.
    auto flag = [&](bool& target) {
      if (value) {
        p.error = fmt::format("параметр {} не принимает значения", name);
        return;
      }
      target = true;
    };
    if (name == "--check") {
      flag(o.check);
    } else if (name == "--help" || name == "-h") {
      flag(o.help);
    } else if (name == "--version") {
      flag(o.version);
    } else if (name == "--no-history") {
      flag(o.no_history);
    } else if (name == "--out" || name == "--today" || name == "--warn-days" || name == "--crit-days" ||
               name == "--stale-days" || name == "--zabbix" || name == "--history") {
      if (!value) {
        // Returns at once, because the code below reads *value and there is none.
        if (i + 1 >= args.size()) {
          p.error = fmt::format("параметру {} нужно значение", name);
          return p;
        }
        // The next argument is taken whatever it looks like, so "--warn-days -1" reaches the range
        // check with "-1" and is reported as a wrong value, not as an unknown option. Moving i on
        // keeps the loop from reading the value again as a folder or an option.
        value = args[++i];
      }
      if (name == "--out") {
        if (value->empty()) p.error = "параметру --out нужен непустой путь к каталогу";
        o.out = *value;
      } else if (name == "--history") {
        if (value->empty()) p.error = "параметру --history нужен непустой путь к файлу";
        o.history = *value;
      } else if (name == "--zabbix") {
        o.zabbix = util::ParseInt32(*value);
        // The test for a missing number comes first, since *o.zabbix may only be read when the
        // text was a number.
        if (!o.zabbix || *o.zabbix < 1 || *o.zabbix > kZabbixParts) {
          p.error = fmt::format("неверное значение параметра --zabbix: «{}» (нужен номер части от 1 до {})", *value,
                                kZabbixParts);
        }
      } else if (name == "--today") {
        o.today = ParseDate(*value);
        if (!o.today) p.error = fmt::format("неверная дата в параметре --today: «{}» (нужна ГГГГ-ММ-ДД)", *value);
      } else {
        // The three options that take days share one check and one message; the name then picks
        // the limit. The last branch can only be --stale-days, as the condition above lets no
        // other name through.
        const auto days = ParseDays(*value);
        if (!days) {
          p.error = fmt::format("неверное значение параметра {}: «{}» (нужно целое число дней от 0 до 36500)", name,
                                *value);
        } else if (name == "--warn-days") {
          o.limits.warn_days = *days;
        } else if (name == "--crit-days") {
          o.limits.crit_days = *days;
        } else {
          o.limits.stale_days = *days;
        }
      }
    } else {
      // Names the argument as it was typed, with any "=value", not just the part before "=".
      p.error = fmt::format("неизвестный параметр: {}", arg);
    }
    // Checked after every option, so a later argument cannot replace the first message.
    if (!p.error.empty()) return p;
  }
  // The first rule broken gives the message. --help and --version lift only the need for a folder:
  // together with both --check and --zabbix, the line is still an error.
  if (o.check && o.zabbix) {
    p.error = "параметры --check и --zabbix нельзя указать вместе";
  } else if (o.history && o.no_history) {
    p.error = "параметры --history и --no-history нельзя указать вместе";
  } else if (!o.help && !o.version && o.dirs.empty()) {
    p.error = "не указан ни один каталог с записями ККТ";
  }
  return p;
}

}  // namespace report
