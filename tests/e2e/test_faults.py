"""The fault matrix: one simulated register per fault, polled in stationary mode.

For every driver method the collector calls and every way the simulator can make it
fail (a non-zero result code, a failing call, a member the register's driver lacks),
for failing reads of every property the collector reads, for latency and for peers
that are silent or no register at all: the whole log of the run, the register record
(compared with the record of the same register without the fault) or its absence, an
untouched connection list, exit status 0, no sanitizer report (leaks included: the dev
build checks on its way out) and no hang (every run has a time-out).

Natively the whole matrix runs. The Windows program under Wine runs the cases marked
WINE: the collector's handling of a fault is the same code on both systems, and what
differs under Wine is the path of a fault through real COM (drvemu.dll): the failed
Invoke with its EXCEPINFO, the failed lookup by name, a failed property get, a result
code with and without its description, a peer that is no register. One case per such
path and per stage outcome (connection refused, stage ended, fault tolerated, register
dropped) covers it.
"""
import json
from dataclasses import dataclass, field

import pytest

from bench import Bench, find_regsim, full_register, tcp_register
from campaign import Prefix, collector, snapshot  # noqa: F401  (collector is a fixture)

# Result codes the driver emulator reports for its link (emu/protocol.h)
NO_ANSWER, NOT_A_REGISTER = -2, -3
# The emulator waits this long for an answer when no "Timeout" was put (the collector
# puts none outside the serial probe)
DRIVER_TIMEOUT_MS = 3000

# A date property no method has set reads as the OLE date 0: 30 December 1899
NEVER_SET_DATE = "1899-12-30"

HOST_BASE = "127.0.3."
PORT = 7778

REGISTER = full_register()
SERIAL = REGISTER["tables"]["18.1.1"]


def call_fails_text(method):
    """The description the simulator gives a failing call."""
    return f"Сбой вызова метода {method}"


@dataclass
class Case:
    name: str
    faults: dict = field(default_factory=dict)
    read_faults: list = field(default_factory=list)
    latency_ms: int = 0
    behaviour: str = "register"
    wine: bool = False


# What the run ends in; each a function of the baseline record and the case's messages.
@dataclass
class NoConnection:
    error: object  # the message of "Не удалось подключиться к устройству: %v"


@dataclass
class StageFails:
    stage: int  # 1..3
    error: object  # the error of GetFiscalInfo
    licence_line: bool = True


@dataclass
class Dropped:
    pass


@dataclass
class Recorded:
    change: dict = field(default_factory=dict)  # key -> new value, or None: the key is gone
    licence: str = "line"  # "line" (decoded and logged), "warning" (call failed), "none"


STAGE_ERRORS = {
    1: "ошибка получения базовой информации об устройстве: ",
    2: "ошибка получения информации о фискализации: ",
    3: "ошибка получения информации о ФН: ",
}

CODE, DESCRIPTION = 126, "Нет ФН (неисправность)"
CODED = {"code": CODE, "description": DESCRIPTION}
DRIVER_ERROR = f"ошибка драйвера: [{CODE}] {DESCRIPTION}"


def driver_version_with_zero(baseline, index):
    parts = baseline["installed_driver"].split(".")
    parts[index] = "0"
    return ".".join(parts)


def date_at_midnight(baseline):
    return baseline["datetime_reg"][:10] + " 00:00:00"


# (case, outcome): the outcome may be a function of the baseline record
MATRIX = [
    # Connect
    (Case("Connect/code", faults={"Connect": CODED}, wine=True),
     NoConnection(f"driver error on connect: {DRIVER_ERROR}")),
    (Case("Connect/call-fails", faults={"Connect": "call-fails"}, wine=True),
     NoConnection(Prefix("connect call failed: ", f" ({call_fails_text('Connect')})"))),
    # stage 1
    (Case("GetDeviceMetrics/code", faults={"GetDeviceMetrics": CODED}),
     StageFails(1, STAGE_ERRORS[1] + DRIVER_ERROR, licence_line=False)),
    (Case("GetDeviceMetrics/call-fails", faults={"GetDeviceMetrics": "call-fails"}),
     Recorded({"modelName": None})),
    (Case("GetDeviceMetrics/unknown", faults={"GetDeviceMetrics": "unknown"}, wine=True),
     Recorded({"modelName": None})),
    (Case("GetECRStatus/code", faults={"GetECRStatus": CODED}),
     StageFails(1, STAGE_ERRORS[1] + DRIVER_ERROR, licence_line=False)),
    (Case("GetECRStatus/call-fails", faults={"GetECRStatus": "call-fails"}),
     Recorded({"bootVersion": NEVER_SET_DATE, "attribute_marked": False, "attribute_excise": False})),
    (Case("GetECRStatus/unknown", faults={"GetECRStatus": "unknown"}),
     Recorded({"bootVersion": NEVER_SET_DATE, "attribute_marked": False, "attribute_excise": False})),
    (Case("ReadFeatureLicenses/code", faults={"ReadFeatureLicenses": CODED}),
     Recorded({"licenses": None}, licence="none")),
    (Case("ReadFeatureLicenses/call-fails", faults={"ReadFeatureLicenses": "call-fails"}, wine=True),
     Recorded({"licenses": None}, licence="warning")),
    (Case("ReadFeatureLicenses/unknown", faults={"ReadFeatureLicenses": "unknown"}),
     Recorded({"licenses": None}, licence="warning")),
    # stage 2
    (Case("FNGetFiscalizationResult/code", faults={"FNGetFiscalizationResult": CODED}),
     StageFails(2, STAGE_ERRORS[2] + DRIVER_ERROR)),
    (Case("FNGetFiscalizationResult/call-fails", faults={"FNGetFiscalizationResult": "call-fails"}),
     StageFails(2, Prefix(STAGE_ERRORS[2], f" ({call_fails_text('FNGetFiscalizationResult')})"))),
    (Case("FNGetFiscalizationResult/unknown", faults={"FNGetFiscalizationResult": "unknown"}, wine=True),
     StageFails(2, Prefix(STAGE_ERRORS[2]))),
    # stage 3
    (Case("FNGetSerial/code", faults={"FNGetSerial": CODED}),
     StageFails(3, STAGE_ERRORS[3] + DRIVER_ERROR)),
    (Case("FNGetSerial/call-fails", faults={"FNGetSerial": "call-fails"}),
     Recorded({"fn_serial": None})),
    (Case("FNGetSerial/unknown", faults={"FNGetSerial": "unknown"}),
     Recorded({"fn_serial": None})),
    (Case("FNGetExpirationTime/code", faults={"FNGetExpirationTime": CODED}),
     StageFails(3, STAGE_ERRORS[3] + DRIVER_ERROR)),
    # "Date" still holds the registration date the fiscalization result set
    (Case("FNGetExpirationTime/call-fails", faults={"FNGetExpirationTime": "call-fails"}),
     lambda b: Recorded({"dateTime_end": date_at_midnight(b)})),
    (Case("FNGetExpirationTime/unknown", faults={"FNGetExpirationTime": "unknown"}),
     lambda b: Recorded({"dateTime_end": date_at_midnight(b)})),
    (Case("FNGetImplementation/code", faults={"FNGetImplementation": CODED}, wine=True),
     StageFails(3, STAGE_ERRORS[3] + DRIVER_ERROR)),
    (Case("FNGetImplementation/call-fails", faults={"FNGetImplementation": "call-fails"}),
     Recorded({"fnExecution": None})),
    (Case("FNGetImplementation/unknown", faults={"FNGetImplementation": "unknown"}),
     Recorded({"fnExecution": None})),
    # stage 4: no table field, so no serial number
    (Case("ReadTable/code", faults={"ReadTable": CODED}, wine=True), Dropped()),
    (Case("ReadTable/call-fails", faults={"ReadTable": "call-fails"}), Dropped()),
    (Case("ReadTable/unknown", faults={"ReadTable": "unknown"}), Dropped()),
    # the outcome of Disconnect is never examined
    (Case("Disconnect/unknown", faults={"Disconnect": "unknown"}, wine=True), Recorded()),
    # property reads
    (Case("read/ResultCode", read_faults=["ResultCode"], wine=True),
     NoConnection(Prefix("driver error on connect: не удалось прочитать ResultCode: "
                         "не удалось получить свойство 'ResultCode': "))),
    (Case("read/ResultCodeDescription+FNGetSerial/code", faults={"FNGetSerial": CODED},
          read_faults=["ResultCodeDescription"], wine=True),
     StageFails(3, STAGE_ERRORS[3] + f"ошибка драйвера: [{CODE}] ")),
    (Case("read/ResultCodeDescription", read_faults=["ResultCodeDescription"]), Recorded()),
    (Case("read/UDescription", read_faults=["UDescription"]), Recorded({"modelName": None})),
    (Case("read/License", read_faults=["License"]), Recorded({"licenses": None}, licence="none")),
    (Case("read/KKTRegistrationNumber", read_faults=["KKTRegistrationNumber"]), Recorded({"RNM": None})),
    (Case("read/INN", read_faults=["INN"]), Recorded({"INN": None})),
    (Case("read/Time", read_faults=["Time"]), lambda b: Recorded({"datetime_reg": date_at_midnight(b)})),
    (Case("read/SerialNumber", read_faults=["SerialNumber"]), Recorded({"fn_serial": None})),
    (Case("read/FNImplementation", read_faults=["FNImplementation"]), Recorded({"fnExecution": None})),
    (Case("read/ValueOfFieldString", read_faults=["ValueOfFieldString"]), Dropped()),
    (Case("read/DriverMajorVersion", read_faults=["DriverMajorVersion"]),
     lambda b: Recorded({"installed_driver": driver_version_with_zero(b, 0)})),
    (Case("read/DriverMinorVersion", read_faults=["DriverMinorVersion"]),
     lambda b: Recorded({"installed_driver": driver_version_with_zero(b, 1)})),
    (Case("read/DriverRelease", read_faults=["DriverRelease"]),
     lambda b: Recorded({"installed_driver": driver_version_with_zero(b, 2)})),
    (Case("read/DriverBuild", read_faults=["DriverBuild"]),
     lambda b: Recorded({"installed_driver": driver_version_with_zero(b, 3)})),
    (Case("read/WorkMode", read_faults=["WorkMode"]), Recorded({"attribute_marked": False})),
    (Case("read/WorkModeEx", read_faults=["WorkModeEx"]), Recorded({"attribute_excise": False})),
    (Case("read/ECRSoftDate", read_faults=["ECRSoftDate"], wine=True), Recorded({"bootVersion": None})),
    (Case("read/Date", read_faults=["Date"]), Recorded({"datetime_reg": None, "dateTime_end": None})),
    # latency: within the driver's time-out, then beyond it (the opening already times out)
    (Case("latency/within", latency_ms=100), Recorded()),
    (Case("latency/beyond", latency_ms=DRIVER_TIMEOUT_MS + 500),
     NoConnection(Prefix(f"driver error on connect: ошибка драйвера: [{NO_ANSWER}] "))),
    # peers that are no working register
    (Case("behaviour/silent", behaviour="silent"),
     NoConnection(Prefix(f"driver error on connect: ошибка драйвера: [{NO_ANSWER}] "))),
    (Case("behaviour/not-a-register", behaviour="not-a-register", wine=True),
     NoConnection(Prefix(f"driver error on connect: ошибка драйвера: [{NOT_A_REGISTER}] "))),
]

BASELINE = Case("baseline", wine=True)
CASES = [BASELINE] + [c for c, _ in MATRIX]


def host_of(case):
    return HOST_BASE + str(CASES.index(case) + 1)


@pytest.fixture(scope="module")
def registers(program, tmp_path_factory):
    """One simulated register per case, all served by one regsim for the module."""
    directory = tmp_path_factory.mktemp("faults-bench")
    registers = []
    for case in CASES:
        keys = dict(REGISTER)
        for name in ("faults", "read_faults", "latency_ms", "behaviour"):
            value = getattr(case, name)
            if value:
                keys[name] = value
        registers.append(tcp_register(f"{host_of(case)}:{PORT}", **keys))
    regsim = find_regsim(program.build_dir if program.flavour == "native" else None)
    with Bench(registers, directory, regsim=regsim):
        yield


def poll(collector, workdir, case):
    """Stationary run over the case's register: the messages from the polling on, and
    what the working directory holds afterwards."""
    listing = json.dumps({"shtrih": [{"type_connect": 6, "ip": host_of(case), "ip_port": str(PORT)}]}).encode()
    (workdir / "connect.json").write_bytes(listing)
    run = collector.run(workdir)
    assert run.status == 0, run.report()
    assert run.stdout == b""
    msgs = run.err_messages
    start = msgs.index("Найдено 1 конфигураций для Штрих-М. Начинаю опрос...")
    files = snapshot(workdir)
    assert files.pop("connect.json") == listing, "stationary mode never writes the list"
    return msgs[start + 1:], files


def record_of(collector, files):
    name = f"{SERIAL}.json"
    assert set(files) == {"date", f"date/{name}"}, files
    record = json.loads(files[f"date/{name}"])
    assert record["current_time"] == record["v_time"]
    del record["current_time"], record["v_time"]
    return record


@pytest.fixture(scope="module")
def baseline(collector, registers, tmp_path_factory):
    workdir = tmp_path_factory.mktemp("baseline")
    msgs, files = poll(collector, workdir, BASELINE)
    record = record_of(collector, files)
    # every key the matrix changes is there to change
    for _, outcome in MATRIX:
        if isinstance(outcome, Recorded):
            assert set(outcome.change) <= set(record), outcome
    assert record["serialNumber"] == SERIAL and record["licenses"]
    return record


def expected_messages(collector, case, outcome, baseline):
    """The whole log of a run from its first polling line."""
    endpoint = f"{{ConnectionType:6 IPAddress:{host_of(case)} TCPPort:{PORT} ComName: ComNumber:0 BaudRate:0}}"
    msgs = [f"--- Опрашиваю устройство: {endpoint} ---"]
    no_data = ["--- Не удалось собрать данные ни с одного устройства. Завершение. ---", "Работа приложения завершена."]
    if isinstance(outcome, NoConnection):
        # the failed Connect gives back the object it made, with its line, before the error
        return msgs + ["Соединение с ККТ разорвано.", "Не удалось подключиться к устройству: *"] + no_data
    msgs.append("Подключение к ККТ успешно установлено.")
    licence = outcome.licence if isinstance(outcome, Recorded) else "line"
    if isinstance(outcome, StageFails) and not outcome.licence_line:
        licence = "none"
    if licence == "line":
        msgs.append(f"Информация о лицензии успешно расшифрована: {baseline['licenses']}")
    elif licence == "warning":
        msgs.append("Предупреждение: команда ReadFeatureLicenses не выполнена, информация о лицензиях недоступна.")
    stages = ["Запрос данных последней фискализации (FNGetFiscalizationResult)...", "Запрос данных ФН...",
              "Чтение данных из таблиц ККТ..."]
    if isinstance(outcome, StageFails):
        msgs += stages[:outcome.stage - 1]
        return msgs + ["Соединение с ККТ разорвано.", "Ошибка при получении фискальной информации: *"] + no_data
    msgs += stages + ["Соединение с ККТ разорвано."]
    if isinstance(outcome, Dropped):
        return msgs + ["Получена пустая информация или отсутствует серийный номер, данные проигнорированы."] + no_data
    path = collector.path("date", f"{SERIAL}.json")
    return msgs + [
        "--- Всего собрано данных с 1 устройств. Начинаю обработку файлов. ---",
        "Запуск очистки рабочей директории от временных файлов...",
        "Директория 'date' не найдена, очистка не требуется.",
        f"Готовлю данные для ККТ {SERIAL} с базовой информацией о рабочей станции (донор не найден).",
        f"Данные для ККТ {SERIAL} успешно сохранены в новый файл: {path}",
        "--- Обработка файлов завершена. Успешно создано/обновлено: 1 файлов. ---",
        "Работа приложения завершена.",
    ]


def matches(message, want):
    if isinstance(want, str) and want.endswith("*"):
        return message.startswith(want[:-1])
    return message == want


@pytest.mark.parametrize("case, outcome", MATRIX, ids=[c.name for c, _ in MATRIX])
def test_fault(collector, registers, baseline, workdir, case, outcome):
    if collector.program.windows and not case.wine:
        pytest.skip("covered natively; the Windows program runs one case per COM path (see the module)")
    if callable(outcome):
        outcome = outcome(baseline)
    msgs, files = poll(collector, workdir, case)

    want = expected_messages(collector, case, outcome, baseline)
    assert len(msgs) == len(want) and all(matches(m, w) for m, w in zip(msgs, want)), (msgs, want)

    if isinstance(outcome, (NoConnection, StageFails)):
        prefix = "Не удалось подключиться к устройству: " if isinstance(outcome, NoConnection) else \
            "Ошибка при получении фискальной информации: "
        error = next(m for m in msgs if m.startswith(prefix))[len(prefix):]
        assert outcome.error == error, (error, outcome.error)

    if isinstance(outcome, Recorded):
        expected = dict(baseline)
        for key, value in outcome.change.items():
            if value is None:
                del expected[key]
            else:
                expected[key] = value
        assert record_of(collector, files) == expected
    else:
        assert files == {}, "no data: the records directory is not even made"
