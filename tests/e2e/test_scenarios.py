"""The collector end to end: one table of scenarios, each from a fresh working directory
and a bench of simulated registers, played against the native program, against
fiskarium.exe under Wine and against the i686 fiskarium.exe under 32-bit Wine through
qemu-i386 alike (scenario.play checks the exit status, every log message, every file of
the working directory and the emulator's journal after each run). The i686 program runs
the whole table: under emulation it takes about twice as long as the x86_64 one.

What differs between the native and the Windows flavours, and why:
- the path separator in messages ("date/S.json" natively, "date\\S.json" on Windows);
- how the serial ports are listed: a directory of comN links for the Linux stand-in
  (FISKARIUM_DOSDEVICES), SERIALCOMM and dosdevices/comN in the suite's Wine prefix;
- the texts of system errors inside messages (matched by form: their wording is the
  platform's);
- Wine's own "wine client error" line on the standard error stream when the process
  ends while the update check's thread is inside a wine-server call (conftest.Program);
- the registration in Moscow's 2005 daylight-saving gap is skipped under Wine, which
  maps Europe/Moscow to a Windows zone without daylight saving; the New York gap runs
  on both.
Elsewhere: regsim's own tests run with the native flavour only (a Linux program), the
static checks of the Windows files and the console window with the Windows one.
"""
import re

import pytest

from bench import full_register
from expect import Pattern, serial_config, serial_entry, tcp_config, tcp_entry
from scenario import (DIR, GONE, Console, Link, LogFile, Rec, Scenario, Step, discovery, play, poll_ok,
                      records_phase, searched)

NOT_FOUND = "Файл конфигурации 'connect.json' не найден. Запускаю режим автопоиска..."
FOUND = "Найден файл конфигурации 'connect.json'. Запускаю стационарный режим..."
EMPTY = "Список устройств 'shtrih' в конфигурации пуст. Сканирование не требуется."
END = "Работа приложения завершена."
NO_SECTION = "В файле 'connect.json' отсутствует секция 'shtrih'. Переключаюсь на режим автопоиска."
PARSE_ERROR = Pattern(r"Ошибка парсинга JSON из 'connect\.json': .+\. Переключаюсь на режим автопоиска\.")
NOTHING_FOUND = "В ходе сканирования не найдено ни одного устройства Штрих-М."
NO_DRIVER = Pattern(r"Ошибка: не удалось создать объект драйвера ККТ 'AddIn\.DrvFR': create COM object failed: .+\. "
                    r"Драйвер не установлен или установлен для другой разрядности; пустой список устройств в "
                    r"'connect\.json' не записан, поиск будет выполнен снова при следующем запуске\.")
KEPT = "Копия нечитаемого файла 'connect.json' сохранена в 'connect.json.bak'."
NOT_KEPT = Pattern(r"Ошибка: не удалось сохранить копию нечитаемого файла 'connect\.json' в 'connect\.json\.bak': "
                   r".+\. Файл 'connect\.json' не перезаписан\.")
NO_DATA = "--- Не удалось собрать данные ни с одного устройства. Завершение. ---"
CONNECTED = "Подключение к ККТ успешно установлено."
DISCONNECTED = "Соединение с ККТ разорвано."
FISCALISATION = "Запрос данных последней фискализации (FNGetFiscalizationResult)..."
FN = "Запрос данных ФН..."
TABLES = "Чтение данных из таблиц ККТ..."
LICENCE = "Информация о лицензии успешно расшифрована: Подписка до 1 квартала 2024 года"  # FFFF0100


def no_object(step):
    """The line of a driver object that could not be made for another reason than a
    missing driver, at `step` ("create COM object", "query interface"): the failure only."""
    return Pattern(r"(?!.*Драйвер не установлен)"
                   r"Ошибка: не удалось создать объект драйвера ККТ 'AddIn\.DrvFR': " + re.escape(step) + r" failed: "
                   r".+; пустой список устройств в 'connect\.json' не записан, поиск будет выполнен снова при "
                   r"следующем запуске\.")


def tcp(address, serial, port=7778, **keys):
    """A register that answers everything (full_register), with `keys` replacing or adding
    bench keys (faults, password, behaviour, ...)."""
    reg = {"tcp": f"{address}:{port}", **full_register(serial=serial)}
    reg.update(keys)
    return reg


def serial(bauds, serial, **keys):
    reg = {"serial": {"bauds": list(bauds)}, **full_register(serial=serial)}
    reg.update(keys)
    return reg


def register_with(serial_number, **values):
    return full_register(serial=serial_number, **values)


def connect_list(*entries, **other):
    return {"shtrih": list(entries), **other}


def empty_list_written(damaged=False, kept=False):
    """The rest of a discovery run that found nothing. `damaged`: the old file is no JSON
    object; `kept`: the program could not read it, and keeps it as connect.json.bak."""
    lines = ["В ходе сканирования не найдено ни одного устройства Штрих-М.",
             "Сохраняю конфигурацию с пустым списком устройств Штрих-М в 'connect.json'..."]
    if kept:
        lines.append(KEPT)
    if damaged:
        lines.append(Pattern(r"Предупреждение: файл 'connect\.json' поврежден \(.+\)\. Он будет перезаписан\."))
    lines.append("Файл 'connect.json' успешно обновлен с отметкой об отсутствии устройств Штрих-М.")
    return lines


def search_then(*after):
    """A discovery run whose search finds nothing, then `after`."""
    def block(ctx):
        out, found = searched(ctx)
        assert found == []
        return out + list(after)
    return block


def discovered_list(ctx):
    """connect.json as a discovery run writes it from its finds, in polling order."""
    _, found = searched(ctx)
    entries = []
    for name, config in found:
        reg = ctx.reg(name)
        if "serial" in reg:
            port = next(f"COM{n}" for n, r in ctx.scenario.ports.items() if r == name)
            speed = 115200 if 115200 in reg["serial"]["bauds"] else 4800
            entries.append(serial_entry(port, speed))
        else:
            entries.append(tcp_entry(reg["tcp"].split(":")[0]))
    return connect_list(*entries)


def stationary_fault(name, faults=None, read_faults=None, after_connect=(), failure=None, record=True, **values):
    """One TCP register in stationary mode with one kind of trouble. `after_connect`: the
    lines between its connection and its disconnection; `failure`: the line after the
    disconnection when the collection failed (no record then, and date/ untouched)."""
    keys = {}
    if faults:
        keys["faults"] = faults
    if read_faults:
        keys["read_faults"] = read_faults
    reg = {"tcp": "127.0.0.11:7778", **register_with("0011111111", **values), **keys}
    config = tcp_config("127.0.0.11")
    lines = [FOUND, "Найдено 1 конфигураций для Штрих-М. Начинаю опрос...", f"--- Опрашиваю устройство: {config} ---"]
    # a failed Connect gives back what it took (the disconnection line) before its error
    lines += [DISCONNECTED] if "Connect" in (faults or {}) else [CONNECTED, *after_connect, DISCONNECTED]
    files = {}
    if failure is not None or not record:
        lines += ([failure] if failure is not None else []) + [NO_DATA, END]
    else:
        lines += [records_phase(["T"], donor=["В папке /date не найдено файлов-доноров. Будут использованы базовые данные."],
                                cleanup=["Некорректных файлов для удаления не найдено."]), END]
        files = {"date/0011111111.json": Rec("T")}
    return Scenario(
        f"stationary, {name}",
        registers={"T": reg},
        files={"connect.json": connect_list(tcp_entry("127.0.0.11")),
               "date": DIR, "date/0099.json": {"note": "not a donor"}},
        steps=[Step(log=lines, files=files)])


def collected(licence=(LICENCE,)):
    """The stage lines of a collection that succeeds."""
    return [*licence, FISCALISATION, FN, TABLES]


STAGE1_FAILED = "Ошибка при получении фискальной информации: ошибка получения базовой информации об устройстве: "
STAGE2_FAILED = "Ошибка при получении фискальной информации: ошибка получения информации о фискализации: "
STAGE3_FAILED = "Ошибка при получении фискальной информации: ошибка получения информации о ФН: "


def code(number, text):
    return {"code": number, "description": text}


# The ideal donor and the stray files of the records-directory life below.
WORKSTATION = {"hostname": "КАССА-1", "inventory": 42, "place": "Зал <1> & склад", "current_time": "old",
               "nested": {"b": [1, 2.5], "a": None}}
DONOR_LIFE_STRAYS = {
    "date/.json": b"not json",
    "date/0012.json": b'{"note": "no hostname"}',
    "date/12.34.json": b'{"x": 1}',
    "date/123.JSON": b'{"hostname": "not a json entry"}',
    "date/12a.json": b"[1, 2]",
    "date/abc.json": DIR,
    "date/notes.txt": b"notes",
    "date/null.json": b"null",
    "date/workstation.json": WORKSTATION,
}


def removed(*names):
    out = []
    for n in names:
        out += [f"Обнаружен некорректный файл '{n}'. Удаляю...", f"Файл '{n}' успешно удален."]
    return out + [f"Очистка завершена. Удалено {len(names)} файлов."]


def polled_t(records):
    """A stationary run of the one register T at 127.0.0.11: its polling, then `records`
    (the records phase) and the end."""
    return [FOUND, "Найдено 1 конфигураций для Штрих-М. Начинаю опрос...", poll_ok("T", tcp_config("127.0.0.11")),
            records, END]


def ideal_donor_used(name):
    """T's records phase with the ideal donor date/`name`, removed afterwards as stray."""
    return records_phase(["T"], donor_used=True, donor=[
        lambda c: "Найден идеальный файл-донор с данными о рабочей станции: " + c.path("date", name)],
        cleanup=removed(name))


def donor_life():
    a = tcp("127.0.0.11", "0011111111")
    # leaves its registration number and taxpayer number empty, and its licence is not
    # recognised: with a candidate donor these keys come from the donor
    m = {"tcp": "127.0.0.12:7778", **register_with("0022222222", rnm="", inn="   ", license_text="0000")}
    stationary = [FOUND, "Найдено 2 конфигураций для Штрих-М. Начинаю опрос..."]
    polls = [poll_ok("A", tcp_config("127.0.0.11")), poll_ok("M", tcp_config("127.0.0.12"))]
    return Scenario(
        "records directory across runs: no date/, an ideal donor and stray files, records as candidates",
        registers={"A": a, "M": m},
        files={"connect.json": connect_list(tcp_entry("127.0.0.11"), tcp_entry("127.0.0.12"))},
        steps=[
            Step(log=[*stationary, *polls, records_phase(["A", "M"]), END],
                 files={"date": DIR, "date/0011111111.json": Rec("A"), "date/0022222222.json": Rec("M")}),
            Step(prepare=DONOR_LIFE_STRAYS,
                 log=[*stationary, *polls, records_phase(["A", "M"], donor_used=True, donor=[
                     Pattern(r"Предупреждение: не удалось распарсить JSON из файла-донора date[/\\]\.json: .+"),
                     lambda c: "Найден файл-кандидат на роль донора (будет использован, если не найдется идеальный): "
                               + c.path("date", "0011111111.json"),
                     Pattern(r"Предупреждение: не удалось распарсить JSON из файла-донора date[/\\]12a\.json: .+"),
                     lambda c: "Найден идеальный файл-донор с данными о рабочей станции: "
                               + c.path("date", "workstation.json"),
                 ], cleanup=removed(".json", "12.34.json", "12a.json", "null.json", "workstation.json")), END],
                 files={"date/0011111111.json": Rec("A", donor="date/workstation.json"),
                        "date/0022222222.json": Rec("M", donor="date/workstation.json"),
                        "date/.json": GONE, "date/12.34.json": GONE, "date/12a.json": GONE, "date/null.json": GONE,
                        "date/workstation.json": GONE}),
            Step(log=[*stationary, *polls, records_phase(["A", "M"], donor_used=True, donor=[
                     lambda c: "Найден файл-кандидат на роль донора (будет использован, если не найдется идеальный): "
                               + c.path("date", "0011111111.json"),
                     "Идеальный донор не найден, используется первый подходящий файл-кандидат.",
                 ], cleanup=["Некорректных файлов для удаления не найдено."]), END],
                 files={"date/0011111111.json": Rec("A", donor="date/0011111111.json"),
                        "date/0022222222.json": Rec("M", donor="date/0011111111.json")}),
        ])


DISCOVERY_RUN = [NOT_FOUND, discovery(), END]

SCENARIOS = [
    # --- the run-mode table: what connect.json holds at the start ---
    Scenario("no connect.json, nothing found: the empty list, and the next run neither searches nor polls",
             steps=[Step(log=[NOT_FOUND, discovery(), END], files={"connect.json": connect_list()}),
                    Step(log=[FOUND, EMPTY, END])]),
    Scenario("connect.json is a directory: the one fatal exit",
             files={"connect.json": DIR},
             steps=[Step(status=1, log=[Pattern(r"Ошибка чтения файла конфигурации 'connect\.json': .+")])]),
    *[Scenario(f"connect.json not parseable ({what}): discovery, and the file replaced"
               + (", its bytes kept in connect.json.bak" if kept else " (nothing in it to keep)"),
               files={"connect.json": content},
               steps=[Step(log=[FOUND, PARSE_ERROR, search_then(*empty_list_written(damaged=True, kept=kept)), END],
                           files={"connect.json": connect_list(), **({"connect.json.bak": content} if kept else {})})])
      for what, content, kept in [
          ("zero bytes", b"", False), ("a root array", b'[{"type_connect": 6, "ip": "127.0.0.11"}]', True),
          ("a byte-order mark", b'\xef\xbb\xbf{"shtrih": []}', True)]],
    Scenario("a hand-made list with a stray comma, of a register the search cannot find: the empty list written, "
             "the list kept in connect.json.bak (an older copy replaced); mended and put back, it is polled",
             registers={"T": tcp("127.0.0.11", "0011111111")},
             files={"connect.json": b'{"shtrih": [{"type_connect": 6, "ip": "127.0.0.11", "ip_port": "7778"},]}',
                    "connect.json.bak": b"an older copy"},
             steps=[Step(log=[FOUND, PARSE_ERROR, search_then(*empty_list_written(damaged=True, kept=True)), END],
                         files={"connect.json": connect_list(),
                                "connect.json.bak": b'{"shtrih": [{"type_connect": 6, "ip": "127.0.0.11", '
                                                    b'"ip_port": "7778"},]}'}),
                    Step(prepare={"connect.json": b'{"shtrih": [{"type_connect": 6, "ip": "127.0.0.11", '
                                                  b'"ip_port": "7778"}]}'},
                         log=polled_t(records_phase(["T"])),
                         files={"date": DIR, "date/0011111111.json": Rec("T")})]),
    Scenario("a list whose TCP port is a number: discovery, the file kept in connect.json.bak, its other keys "
             "carried over",
             files={"connect.json": '{"workplace": "Касса 1", "shtrih": [{"type_connect": 6, "ip": "10.0.5.7", '
                                    '"ip_port": 7778}]}'.encode()},
             steps=[Step(log=[FOUND, PARSE_ERROR, search_then(*empty_list_written(kept=True)), END],
                         files={"connect.json": connect_list(workplace="Касса 1"),
                                "connect.json.bak": '{"workplace": "Касса 1", "shtrih": [{"type_connect": 6, '
                                                    '"ip": "10.0.5.7", "ip_port": 7778}]}'.encode()})]),
    Scenario("an unparseable connect.json that cannot be kept (connect.json.bak is a directory): it stays as it "
             "was, and the next run searches again",
             files={"connect.json": b'\xef\xbb\xbf{"shtrih": []}', "connect.json.bak": DIR},
             steps=[Step(log=[FOUND, PARSE_ERROR, search_then(
                 NOTHING_FOUND, "Сохраняю конфигурацию с пустым списком устройств Штрих-М в 'connect.json'...",
                 NOT_KEPT), END])]),
    Scenario("connect.json holding {}: discovery",
             files={"connect.json": b"{}"},
             steps=[Step(log=[FOUND, NO_SECTION, discovery(), END], files={"connect.json": connect_list()})]),
    Scenario('connect.json with "shtrih": null and a key of its own: discovery, the key carried over',
             files={"connect.json": b'{"workplace": {"b": 1, "a": "x<y"}, "shtrih": null}'},
             steps=[Step(log=[FOUND, NO_SECTION, discovery(), END],
                         files={"connect.json": connect_list(workplace={"a": "x<y", "b": 1})})]),
    Scenario('connect.json with a list and a later "shtrih": null: the list is absent, discovery',
             registers={"T": tcp("127.0.0.11", "0011111111")},
             files={"connect.json": b'{"shtrih": [{"type_connect": 6, "ip": "127.0.0.11", "ip_port": "7778"}], '
                                    b'"Shtrih": null}'},
             steps=[Step(log=[FOUND, NO_SECTION, discovery(), END],
                         files={"connect.json": connect_list(Shtrih=None)})]),  # other keys are carried over
    Scenario("connect.json with the escape of a lone surrogate under a key of its own: stationary, the file kept "
             "byte for byte; a donor with such escapes is used, read with U+FFFD",
             registers={"T": tcp("127.0.0.11", "0011111111")},
             files={"connect.json": b'{"note": "\\udc00 and \\ud800x", "shtrih": [{"type_connect": 6, '
                                    b'"com_port": "\\ud800", "ip": "127.0.0.11", "ip_port": "7778"}]}',
                    "date/workstation.json": b'{"hostname": "\xd0\x9a\xd0\x90\xd0\xa1\xd0\xa1\xd0\x90-\\udc01", '
                                             b'"place": ["\\ud83d\\ude00", "\\ud800\\ud800\\udc00"]}'},
             steps=[Step(log=polled_t(ideal_donor_used("workstation.json")),
                         files={"date/0011111111.json": Rec("T", donor="date/workstation.json"),
                                "date/workstation.json": GONE})]),
    Scenario("no driver object (not installed, or of the other bitness) and nothing found: connect.json is left as "
             "it was and the next run searches again; with the driver, the empty list as ever",
             files={"connect.json": b'{"workplace": "\xd0\x9a\xd0\xb0\xd1\x81\xd1\x81\xd0\xb0 1", "shtrih": null}'},
             steps=[Step(driver=False, log=[FOUND, NO_SECTION, search_then(NOTHING_FOUND, NO_DRIVER), END]),
                    Step(log=[FOUND, NO_SECTION, discovery(), END],
                         files={"connect.json": connect_list(workplace="Касса 1")})]),
    *[Scenario(f"a driver object that cannot be made ({what}) and nothing found: {outcome}, connect.json left "
               "as it was",
               env=env,
               files={"connect.json": b'{"shtrih": null}'},
               steps=[Step(log=[FOUND, NO_SECTION, search_then(NOTHING_FOUND, line), END])])
      for what, env, outcome, line in [
          ("its library of the other bitness", {"DRVEMU_CREATE_FAILS": "0x800700C1"},
           "the line of a missing driver", NO_DRIVER),
          ("COM not initialised", {"DRVEMU_CREATE_FAILS": "0x800401F0"}, "the failure named, no driver blamed",
           no_object("create COM object")),
          ("the automation interface refused", {"DRVEMU_NO_DISPATCH": "1"}, "the failure named, no driver blamed",
           no_object("query interface"))]],
    Scenario("an empty list: nothing polled or searched, nothing written",
             files={"connect.json": b'{"shtrih": []}'},
             steps=[Step(log=[FOUND, EMPTY, END])]),
    Scenario("entries none of them usable: their messages, no search",
             files={"connect.json": connect_list(
                 {"type_connect": 0, "com_port": "COM3a", "com_baudrate": "115200"},
                 {"type_connect": 0, "com_port": "COM3", "com_baudrate": "14400"},
                 {"type_connect": 6, "ip": "127.0.0.11", "ip_port": "77a"},
                 {"type_connect": 1}, workplace={"b": 1, "a": 2})},
             steps=[Step(log=[FOUND, "Найдено 4 конфигураций для Штрих-М. Начинаю опрос...",
                              "Некорректное имя COM-порта 'COM3a' в конфигурации, пропуск.",
                              "Некорректная скорость '14400' для порта 'COM3', пропуск.",
                              "Некорректный TCP-порт '77a' для IP '127.0.0.11', пропуск.",
                              "Неизвестный тип подключения '1', пропуск.",
                              "Не удалось создать ни одной валидной конфигурации из файла. Проверьте данные в connect.json.",
                              END])]),

    # --- stationary mode ---
    Scenario("stationary: a serial register at 4800 and TCP registers, the list left as it is",
             registers={"S": serial([4800], "0033333333"), "T": tcp("127.0.0.11", "0011111111"),
                        "U": tcp("192.168.138.20", "0044444444")},
             ports={3: "S"},
             files={"connect.json": connect_list(serial_entry("COM3", 4800), {"type_connect": 1},
                                                 tcp_entry("127.0.0.11"), tcp_entry("192.168.138.20"),
                                                 workplace="Касса 1")},
             steps=[Step(log=[FOUND, "Найдено 4 конфигураций для Штрих-М. Начинаю опрос...",
                              "Неизвестный тип подключения '1', пропуск.",
                              poll_ok("S", serial_config("COM3", 4800)), poll_ok("T", tcp_config("127.0.0.11")),
                              poll_ok("U", tcp_config("192.168.138.20")), records_phase(["S", "T", "U"]), END],
                         files={"date": DIR, "date/0033333333.json": Rec("S"), "date/0011111111.json": Rec("T"),
                                "date/0044444444.json": Rec("U")})]),

    # --- discovery ---
    Scenario("discovery: serial registers at 115200 and 4800 (not 9600), TCP registers on both networks, "
             "a port that is no register, a wrong password; then stationary from the list written",
             registers={"S1": serial([115200, 4800], "0055555555"), "S2": serial([4800], "0066666666"),
                        "S3": serial([9600], "0077777777"),
                        "A": tcp("192.168.137.20", "0011111111"), "B": tcp("192.168.138.20", "0022222222"),
                        "N": {"tcp": "192.168.137.30:7778", "behaviour": "not-a-register"},
                        "P": tcp("192.168.138.30", "0088888888", password=30)},
             ports={3: "S1", 5: "S2", 7: "S3", 9: None},
             steps=[Step(log=DISCOVERY_RUN,
                         files={"connect.json": discovered_list, "date": DIR,
                                **{f"date/{s}.json": Rec(n) for n, s in [("S1", "0055555555"), ("S2", "0066666666"),
                                                                        ("A", "0011111111"), ("B", "0022222222")]}}),
                    Step(log=[FOUND, "Найдено 4 конфигураций для Штрих-М. Начинаю опрос...",
                              poll_ok("S1", serial_config("COM3", 115200)), poll_ok("S2", serial_config("COM5", 4800)),
                              lambda c: [poll_ok(n, tcp_config(c.reg(n)["tcp"].split(":")[0]))(c)
                                         for n in sorted(["A", "B"], key=lambda n: c.polled.index(
                                             c.reg(n)["tcp"].split(":")[0]))],
                              lambda c: records_phase(["S1", "S2"] + sorted(["A", "B"], key=lambda n: c.polled.index(
                                  c.reg(n)["tcp"].split(":")[0])), donor_used=True, donor=[
                                  "Найден файл-кандидат на роль донора (будет использован, если не найдется "
                                  "идеальный): " + c.path("date", "0011111111.json"),
                                  "Идеальный донор не найден, используется первый подходящий файл-кандидат."],
                                  cleanup=["Некорректных файлов для удаления не найдено."])(c),
                              END],
                         files={f"date/{s}.json": Rec(n, donor="date/0011111111.json")
                                for n, s in [("S1", "0055555555"), ("S2", "0066666666"), ("A", "0011111111"),
                                             ("B", "0022222222")]})]),
    Scenario("discovery: a register found that gives no data; nothing is written",
             registers={"F": tcp("192.168.137.20", "0011111111", faults={"FNGetSerial": code(126, "Нет ФН")})},
             steps=[Step(log=[NOT_FOUND, discovery(found_log=lambda ctx, found: [
                 "Найдено 1 устройств. Начинаю сбор информации...",
                 f"--- Опрашиваю устройство: {tcp_config('192.168.137.20')} ---", CONNECTED, LICENCE, FISCALISATION,
                 FN, DISCONNECTED, STAGE3_FAILED + "ошибка драйвера: [126] Нет ФН", NO_DATA]), END])]),
    Scenario("discovery: two registers found, one gives no data: only the other reaches connect.json",
             registers={"F": tcp("192.168.137.20", "0011111111", faults={"FNGetSerial": code(126, "Нет ФН")}),
                        "G": tcp("192.168.138.20", "0022222222")},
             steps=[Step(log=[NOT_FOUND, discovery(found_log=lambda ctx, found: [
                 "Найдено 2 устройств. Начинаю сбор информации...",
                 *[[f"--- Опрашиваю устройство: {config} ---", CONNECTED, LICENCE, FISCALISATION, FN, DISCONNECTED,
                    STAGE3_FAILED + "ошибка драйвера: [126] Нет ФН"] if name == "F" else poll_ok(name, config)
                   for name, config in found],
                 records_phase(["G"]),
                 "Сохранение 1 найденных конфигураций в файл 'connect.json'...",
                 "Конфигурация успешно сохранена в 'connect.json'."]), END],
                 files={"connect.json": connect_list(tcp_entry("192.168.138.20")), "date": DIR,
                        "date/0022222222.json": Rec("G")})]),
    Scenario("discovery: a register whose TCP handshake comes only after the time-out is not found",
             registers={"L": tcp("192.168.137.40", "0011111111")},
             shaped=["192.168.137.40"],
             steps=[Step(log=DISCOVERY_RUN, files={"connect.json": connect_list()})]),

    # --- a register failing at each stage (stationary, one TCP register) ---
    stationary_fault("Connect answers a result code", faults={"Connect": code(77, "Нет бумаги")},
                     failure="Не удалось подключиться к устройству: driver error on connect: ошибка драйвера: "
                             "[77] Нет бумаги"),
    stationary_fault("the Connect call fails", faults={"Connect": "call-fails"}, failure=Pattern(
        r"Не удалось подключиться к устройству: connect call failed: .+ \(Сбой вызова метода Connect\)")),
    stationary_fault("GetDeviceMetrics answers a result code", faults={"GetDeviceMetrics": code(1, "Сбой ГДМ")},
                     failure=STAGE1_FAILED + "ошибка драйвера: [1] Сбой ГДМ"),
    stationary_fault("GetECRStatus answers a result code", faults={"GetECRStatus": code(2, "Сбой статуса")},
                     failure=STAGE1_FAILED + "ошибка драйвера: [2] Сбой статуса"),
    stationary_fault("ReadFeatureLicenses answers a result code (tolerated, no licence)",
                     faults={"ReadFeatureLicenses": code(3, "Нет лицензий")}, after_connect=collected(licence=())),
    stationary_fault("the ReadFeatureLicenses call fails (tolerated, a warning)",
                     faults={"ReadFeatureLicenses": "call-fails"}, after_connect=collected(licence=(
                         "Предупреждение: команда ReadFeatureLicenses не выполнена, информация о лицензиях недоступна.",))),
    stationary_fault("FNGetFiscalizationResult answers a result code",
                     faults={"FNGetFiscalizationResult": code(4, "Нет регистрации")},
                     after_connect=[LICENCE, FISCALISATION], failure=STAGE2_FAILED + "ошибка драйвера: [4] Нет регистрации"),
    stationary_fault("the FNGetFiscalizationResult call fails",
                     faults={"FNGetFiscalizationResult": "call-fails"}, after_connect=[LICENCE, FISCALISATION],
                     failure=Pattern(re.escape(STAGE2_FAILED) + r".+ \(Сбой вызова метода FNGetFiscalizationResult\)")),
    stationary_fault("FNGetFiscalizationResult is unknown to the driver",
                     faults={"FNGetFiscalizationResult": "unknown"}, after_connect=[LICENCE, FISCALISATION],
                     failure=Pattern(re.escape(STAGE2_FAILED) + r".+")),
    *[stationary_fault(f"{method} answers a result code", faults={method: code(126, "Нет ФН")},
                       after_connect=[LICENCE, FISCALISATION, FN], failure=STAGE3_FAILED + "ошибка драйвера: [126] Нет ФН")
      for method in ("FNGetSerial", "FNGetExpirationTime", "FNGetImplementation")],
    stationary_fault("ReadTable answers a result code: no serial number, the data dropped",
                     faults={"ReadTable": code(11, "Нет такого поля")}, after_connect=collected(),
                     failure="Получена пустая информация или отсутствует серийный номер, данные проигнорированы."),
    stationary_fault("GetDeviceMetrics unknown and the GetECRStatus call failing (tolerated: no model, the firmware "
                     "date an unset property's day 0)",
                     faults={"GetDeviceMetrics": "unknown", "GetECRStatus": "call-fails"}, after_connect=collected()),
    stationary_fault("ReadFeatureLicenses and FNGetSerial unknown, FNGetExpirationTime and FNGetImplementation "
                     "calls failing (tolerated: the expiry shows the registration date the shared Date kept)",
                     faults={"ReadFeatureLicenses": "unknown", "FNGetSerial": "unknown",
                             "FNGetExpirationTime": "call-fails", "FNGetImplementation": "call-fails"},
                     after_connect=collected(licence=(
                         "Предупреждение: команда ReadFeatureLicenses не выполнена, информация о лицензиях недоступна.",))),
    stationary_fault("properties that cannot be read (tolerated: their fields empty)",
                     read_faults=["UDescription", "ECRSoftDate", "INN", "WorkMode", "Date", "FNImplementation"],
                     after_connect=collected()),
    stationary_fault("a licence that is not recognised", license_text="0000", after_connect=collected(
        licence=("Не удалось распознать формат полученной лицензии: 0000",))),

    # --- the records directory across runs ---
    donor_life(),

    Scenario("serial numbers that are no plain file names: not all digits (removed and written anew by the next "
             "run), holding a / or a \\ (no file anywhere)",
             registers={"X": tcp("127.0.0.11", "AB-12"), "Y": tcp("127.0.0.12", "../evil"),
                        "Z": tcp("127.0.0.13", "..\\evil")},
             files={"connect.json": connect_list(tcp_entry("127.0.0.11"), tcp_entry("127.0.0.12"),
                                                 tcp_entry("127.0.0.13"))},
             steps=[Step(log=[FOUND, "Найдено 3 конфигураций для Штрих-М. Начинаю опрос...",
                              poll_ok("X", tcp_config("127.0.0.11")), poll_ok("Y", tcp_config("127.0.0.12")),
                              poll_ok("Z", tcp_config("127.0.0.13")),
                              records_phase(["X", "Y", "Z"], unwritable=("Y", "Z")), END],
                         files={"date": DIR, "date/AB-12.json": Rec("X")}),
                    Step(log=[FOUND, "Найдено 3 конфигураций для Штрих-М. Начинаю опрос...",
                              poll_ok("X", tcp_config("127.0.0.11")), poll_ok("Y", tcp_config("127.0.0.12")),
                              poll_ok("Z", tcp_config("127.0.0.13")),
                              records_phase(["X", "Y", "Z"], unwritable=("Y", "Z"), donor_used=True, donor=[
                                  lambda c: "Найден файл-кандидат на роль донора (будет использован, если не найдется "
                                            "идеальный): " + c.path("date", "AB-12.json"),
                                  "Идеальный донор не найден, используется первый подходящий файл-кандидат."],
                                  cleanup=removed("AB-12.json")), END],
                         files={"date/AB-12.json": Rec("X", donor="date/AB-12.json")})]),

    # --- links in date/ ---
    Scenario("date/ holding a link to a directory: an entry that is no directory, read (the read warning) and "
             "removed as a stray file; the directory stays",
             registers={"T": tcp("127.0.0.11", "0011111111")},
             files={"connect.json": connect_list(tcp_entry("127.0.0.11")),
                    "elsewhere/dir/1.json": {"hostname": "inside"}, "date/linked.json": Link("../elsewhere/dir")},
             steps=[Step(log=polled_t(lambda c: records_phase(["T"], donor=[
                             Pattern(r"Предупреждение: не удалось прочитать файл-донор date[/\\]linked\.json: .+"),
                             "В папке /date не найдено файлов-доноров. Будут использованы базовые данные."],
                             cleanup=removed("linked.json") if c.program.flavour == "native" else [
                                 "Обнаружен некорректный файл 'linked.json'. Удаляю...",
                                 Pattern(r"Не удалось удалить файл 'date\\linked\.json': .+"),
                                 "Некорректных файлов для удаления не найдено."])(c)),
                         # Wine shows a Unix link without its reparse tag and removes no such link
                         # without its target: the program leaves it
                         files=lambda c: {"date/0011111111.json": Rec("T"),
                                          **({"date/linked.json": GONE} if c.program.flavour == "native" else {})})]),
    Scenario("date/ holding a link to a donor file: read through the link, used, and the link removed; the file "
             "stays",
             skip={"windows": "Wine shows a Unix link to a file as the file itself and deletes the file with it"},
             registers={"T": tcp("127.0.0.11", "0011111111")},
             files={"connect.json": connect_list(tcp_entry("127.0.0.11")),
                    "elsewhere/donor.json": {"hostname": "КАССА-2", "shop": 7},
                    "date/link.json": Link("../elsewhere/donor.json")},
             steps=[Step(log=polled_t(ideal_donor_used("link.json")),
                         files={"date/0011111111.json": Rec("T", donor="elsewhere/donor.json"),
                                "date/link.json": GONE})]),

    # --- service settings ---
    Scenario("service.json switches the log file on; a second run appends to it",
             settings=LogFile(level="info", days=3),
             registers={"T": tcp("127.0.0.11", "0011111111")},
             files={"connect.json": connect_list(tcp_entry("127.0.0.11"))},
             steps=[Step(log=[FOUND, "Найдено 1 конфигураций для Штрих-М. Начинаю опрос...",
                              poll_ok("T", tcp_config("127.0.0.11")), records_phase(["T"]), END],
                         files={"date": DIR, "date/0011111111.json": Rec("T")}),
                    Step(log=[FOUND, EMPTY, END], prepare={"connect.json": b'{"shtrih": []}'})]),
    Scenario("service.json with log_days 0 and an update address: 7 days, the update lines in their order",
             settings=LogFile(days=0, url="https://updates.invalid/fiskarium"),
             files={"connect.json": b'{"shtrih": []}'},
             steps=[Step(log=[FOUND, EMPTY, END])]),
    Scenario("service.json with a text for log_days: its warning, the console only",
             settings=Console(b'{"service": {"log_days": "14"}}', warnings=[
                 Pattern(r"Предупреждение: не удалось прочитать настройки из 'service\.json' \(.+\)\.")]),
             files={"connect.json": b'{"shtrih": []}'},
             steps=[Step(log=[FOUND, EMPTY, END])]),
    Scenario("service.json, but a file named logs stands in the way: the console only",
             settings=Console(LogFile(level="debug").content(), setup=Pattern(
                 r"Ошибка создания директории для логов 'logs': .+\. Логирование продолжится в консоль\.")),
             files={"connect.json": b'{"shtrih": []}', "logs": b"not a directory"},
             steps=[Step(log=[FOUND, EMPTY, END])]),
    Scenario("service.json with the register password as a text: the log file on, the password in force",
             settings=LogFile(level="info", extra={"register_password": "47"}),
             registers={"T": tcp("127.0.0.11", "0011111111")},
             files={"connect.json": connect_list(tcp_entry("127.0.0.11"))},
             steps=[Step(log=polled_t(records_phase(["T"])),
                         files={"date": DIR, "date/0011111111.json": Rec("T")})]),
    Scenario("service.json with a register password that is no number: one warning without the value, the "
             "password 47, the log file still on",
             settings=LogFile(level="info", extra={"register_password": "abc-73519"}, warnings=[
                 "Предупреждение: некорректное значение 'register_password' в 'service.json' (ожидается целое число "
                 "от -2147483648 до 2147483647, числом или текстом; получено: текст). Используется пароль по "
                 "умолчанию."]),
             secret="abc-73519",
             registers={"T": tcp("127.0.0.11", "0011111111")},
             files={"connect.json": connect_list(tcp_entry("127.0.0.11"))},
             steps=[Step(log=polled_t(records_phase(["T"])),
                         files={"date": DIR, "date/0011111111.json": Rec("T")})]),
    Scenario("a configured register password reaches the driver and shows nowhere",
             settings=LogFile(level="info", extra={"register_password": 918273}),
             password=918273,
             registers={"S": serial([115200], "0055555555", password=918273),
                        "A": tcp("192.168.137.20", "0011111111", password=918273),
                        "D": tcp("192.168.138.20", "0022222222")},
             ports={4: "S"},
             steps=[Step(log=DISCOVERY_RUN, files={"connect.json": discovered_list, "date": DIR,
                                             "date/0055555555.json": Rec("S"), "date/0011111111.json": Rec("A")}),
                    Step(log=[FOUND, "Найдено 2 конфигураций для Штрих-М. Начинаю опрос...",
                              poll_ok("S", serial_config("COM4", 115200)), poll_ok("A", tcp_config("192.168.137.20")),
                              lambda c: records_phase(["S", "A"], donor_used=True, donor=[
                                  "Найден файл-кандидат на роль донора (будет использован, если не найдется "
                                  "идеальный): " + c.path("date", "0011111111.json"),
                                  "Идеальный донор не найден, используется первый подходящий файл-кандидат."],
                                  cleanup=["Некорректных файлов для удаления не найдено."])(c), END],
                         files={"date/0055555555.json": Rec("S", donor="date/0011111111.json"),
                                "date/0011111111.json": Rec("A", donor="date/0011111111.json")})]),

    # --- a registration time inside a daylight-saving gap moves forward by the gap ---
    *[Scenario(f"registration at {day} {clock} in {zone} (a daylight-saving gap)",
               env={"TZ": zone}, skip=skip,
               registers={"T": {"tcp": "127.0.0.11:7778", **register_with("0011111111", registered=(day, clock))}},
               files={"connect.json": connect_list(tcp_entry("127.0.0.11"))},
               steps=[Step(log=[FOUND, "Найдено 1 конфигураций для Штрих-М. Начинаю опрос...",
                                poll_ok("T", tcp_config("127.0.0.11")), records_phase(["T"]), END],
                           files={"date": DIR, "date/0011111111.json": Rec("T")})])
      for zone, day, clock, skip in [
          ("Europe/Moscow", "2005-03-27", "02:30:00",
           {"windows": "Wine maps Europe/Moscow to a Windows zone without daylight saving"}),
          ("America/New_York", "2024-03-10", "2:30:00", {})]],
]


@pytest.mark.parametrize("scenario", SCENARIOS, ids=str)
def test_scenario(scenario, program, tmp_path, loopback_addresses):
    play(scenario, program, tmp_path, loopback_addresses)
