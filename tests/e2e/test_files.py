"""The file campaign: what the collector does when its files and directories fail it.

`date` and `logs` blocked by a file or not writable (a read-only bind mount, or a
directory the run's user may not write), `connect.json`, `service.json` and a donor
file unreadable, and a disk that fills up while the run writes (a small tmpfs over the
working directory, filled to the brim). Each case checks the messages the failures
give, that the run goes on to its end (or takes the one fatal exit), and that nothing
already on disk is lost: every file the run found is afterwards byte for byte as it
was, or replaced whole by its new text; no temporary file is left behind.

Mounts happen in a mount namespace of the run's own (unshare, mountns.py); runs as
another user go through setpriv (root is not stopped by permissions). The Windows
program runs the cases marked WINE, in mount namespaces only (Wine refuses a prefix
that another user owns): the Windows file functions over the same failures. The i686
program sees those mounts inside its i386 root as well (scripts/wine-x86-run binds them
there).
"""
import gzip
import json
import os
import sys
from dataclasses import dataclass, field
from datetime import datetime, timedelta, timezone
from pathlib import Path

import pytest

from bench import Bench, find_regsim, full_register, linux_ports, tcp_register
from campaign import Collector, in_order

HERE = Path(__file__).resolve().parent
TCP_HOST, PORT = "127.0.4.1", 7778
TCP = full_register(serial="0012345678")
# the register that discovery finds: on an RNDIS address (the namespace's loopback), which
# the sweep of every build reaches
RNDIS_HOST = "192.168.137.45"
FOUND = full_register(serial="0087654321")
S = TCP["tables"]["18.1.1"]
S_FOUND = FOUND["tables"]["18.1.1"]

STATIONARY = json.dumps({"shtrih": [{"type_connect": 6, "ip": TCP_HOST, "ip_port": str(PORT)}]}).encode()
# an earlier record of the register: also a candidate donor (it has "hostname" and "modelName")
OLD_RECORD = json.dumps({"hostname": "старая-станция", "modelName": "old", "serialNumber": S, "workplace": "касса 1"},
                        ensure_ascii=False, indent=4).encode()
# a list without "shtrih" (discovery mode) whose other keys must survive; big enough that
# its new text needs one more page of the small disk than the old one
OLD_LIST = json.dumps({"workplace": "касса 1", "notes": "x" * 3900}).encode()
# an ideal donor with an all-digit name (the clean-up keeps it) whose keys make the new
# record need more pages than the old one
BIG_DONOR = json.dumps({"hostname": "ws", "notes": "y" * 6000}).encode()
SERVICE = b'{"service": {}}'
LOG = "2024/03/05 10:08:09 старая строка журнала\n".encode() * 3
RUN_OK_END = "Работа приложения завершена."


def backup_name(age_seconds):
    t = datetime.now(timezone.utc) - timedelta(seconds=age_seconds)
    return "fiskarium-" + t.strftime("%Y-%m-%dT%H-%M-%S.") + f"{t.microsecond // 1000:03d}.log"


BACKUP = backup_name(3600)


@dataclass
class Case:
    name: str
    stage: dict  # relative path -> bytes, None (a directory) or ("link", target)
    expect: list  # messages in this order ("*" ends a prefix); stdout and stderr joined
    kept: list  # paths whose bytes must be unchanged
    mode: str = "stationary"  # or "discovery" (finds the register at RNDIS_HOST)
    tmpfs: str = ""  # "SIZE:INODES"
    leave_bytes: int = None
    leave_inodes: int = None
    read_only: list = field(default_factory=list)
    user: bool = False  # run as an unprivileged user
    chmod: dict = field(default_factory=dict)  # relative path -> mode, for the user runs
    status: int = 0
    written: list = field(default_factory=list)  # paths that must hold a whole new text
    absent: list = field(default_factory=list)
    wine: bool = False
    check: object = None  # a further check of the final files


def record_lines(donor):
    how = (", используя информацию из файла-донора." if donor
           else " с базовой информацией о рабочей станции (донор не найден).")
    return f"Готовлю данные для ККТ {S}{how}"


def log_recoverable(files):
    """The backup is whole in one of its forms, and the log file still starts with its old lines."""
    assert files["logs/fiskarium.log"].startswith(LOG)
    plain, packed = files.get(f"logs/{BACKUP}"), files.get(f"logs/{BACKUP}.gz")
    assert plain == LOG or (plain is None and packed is not None and gzip.decompress(packed) == LOG), (
        plain, packed and len(packed))


# a log file one line short of its rotation: the run's first line rotates it
FULL_LOG = (LOG * (5 * 1048576 // len(LOG) + 1))[:5 * 1048576 - 16]


def full_log_kept(files):
    """The rotated log's text is whole: still the log file's start, or a backup (plain,
    or compressed and complete)."""
    logs = {rel: data for rel, data in files.items() if rel.startswith("logs/") and data is not None}
    forms = [data for rel, data in logs.items() if rel.endswith(".log")]
    forms += [gzip.decompress(data) for rel, data in logs.items() if rel.endswith(".log.gz")]
    assert any(f == FULL_LOG or (f.startswith(FULL_LOG)) for f in forms), sorted(logs)
    # a compressed backup is there only whole
    for rel, data in logs.items():
        if rel.endswith(".gz") and rel[:-3] not in logs:
            assert gzip.decompress(data) == FULL_LOG, rel


def cases(sep):
    """The table; `sep` is the path separator the messages show."""
    path = sep.join
    windows = sep == "\\"
    record = path(("date", f"{S}.json"))
    failed_record = f"Не удалось создать/перезаписать файл для ККТ {S}: "
    no_files_written = "--- Обработка файлов завершена. Успешно создано/обновлено: 0 файлов. ---"
    one_file_written = "--- Обработка файлов завершена. Успешно создано/обновлено: 1 файлов. ---"
    saved = f"Данные для ККТ {S} успешно сохранены в новый файл: {record}"
    fatal = "Ошибка чтения файла конфигурации 'connect.json': *"
    candidate = [f"Найден файл-кандидат на роль донора (будет использован, если не найдется идеальный): {record}",
                 "Идеальный донор не найден, используется первый подходящий файл-кандидат."]
    return [
        Case("date is a file", {"connect.json": STATIONARY, "date": b"not a directory"}, [
            "Запуск очистки рабочей директории от временных файлов...",
            "Ошибка чтения директории 'date' при очистке: *",
            record_lines(donor=False),
            failed_record + "не удалось создать директорию 'date': *",
            no_files_written, RUN_OK_END,
        ], kept=["connect.json", "date"], wine=True),
        *[Case(f"date not writable ({how})",
               {"connect.json": STATIONARY, "date": None, f"date/{S}.json": OLD_RECORD,
                **({"date/stray.json": b'{"note": 1}'} if stray else {})},
               [*candidate,
                *(["Обнаружен некорректный файл 'stray.json'. Удаляю...",
                   f"Не удалось удалить файл '{path(('date', 'stray.json'))}': *"] if stray else []),
                "Некорректных файлов для удаления не найдено.",
                record_lines(donor=True),
                failed_record + f"ошибка записи в файл '{record}': *",
                no_files_written, RUN_OK_END],
               kept=["connect.json", f"date/{S}.json", *(["date/stray.json"] if stray else [])],
               absent=[f"date/{S}.json.tmp"], wine=wine, **extra)
          # Wine reports the removal of a file on a read-only mount as done (the file
          # stays): no stray file in the Windows program's run
          for how, wine, stray, extra in [("read-only mount", True, not windows, {"read_only": ["date"]}),
                                          ("another user", False, True, {"user": True, "chmod": {"date": 0o555}})]],
        Case("logs is a file", {"connect.json": STATIONARY, "service.json": SERVICE, "logs": b"not a directory"}, [
            "Ошибка создания директории для логов 'logs': *",
            saved, one_file_written, RUN_OK_END,
        ], kept=["logs", "service.json"], written=[f"date/{S}.json"], wine=True),
        *[Case(f"logs not writable ({how})",
               {"connect.json": STATIONARY, "service.json": SERVICE, "logs": None, "logs/fiskarium.log": LOG}, [
                   f"Логирование настроено. Уровень: , ротация: 7 дней. Файл: {path(('logs', 'fiskarium.log'))}",
                   saved, one_file_written, RUN_OK_END,
               ], kept=["logs/fiskarium.log"], written=[f"date/{S}.json"], wine=wine, **extra)
          for how, wine, extra in [("read-only mount", True, {"read_only": ["logs"]}),
                                   ("another user", False,
                                    {"user": True, "chmod": {"logs": 0o555, "logs/fiskarium.log": 0o600}})]],
        Case("connect.json unreadable", {"connect.json": STATIONARY}, [fatal], kept=["connect.json"],
             user=True, chmod={"connect.json": 0o000}, status=1),
        Case("connect.json a link to itself", {"connect.json": ("link", "connect.json")}, [fatal],
             kept=["connect.json"], status=1, wine=True),
        Case("service.json unreadable", {"connect.json": STATIONARY, "service.json": SERVICE}, [
            "Предупреждение: ошибка чтения файла 'service.json': *",
            "Предупреждение: файл настроек 'service.json' не найден или некорректен. Логирование продолжится в консоль.",
            saved, RUN_OK_END,
        ], kept=["service.json"], absent=["logs"], user=True, chmod={"service.json": 0o000}),
        Case("donor unreadable", {"connect.json": STATIONARY, "date": None, "date/5.json": BIG_DONOR}, [
            f"Предупреждение: не удалось прочитать файл-донор {path(('date', '5.json'))}: *",
            "В папке /date не найдено файлов-доноров. Будут использованы базовые данные.",
            saved, RUN_OK_END,
        ], kept=["date/5.json"], written=[f"date/{S}.json"], user=True, chmod={"date": 0o777, "date/5.json": 0o000}),
        # the disk is full: the old record stays as it was
        Case("disk full", {"connect.json": STATIONARY, "date": None, f"date/{S}.json": OLD_RECORD}, [
            *candidate, record_lines(donor=True),
            failed_record + f"ошибка записи в файл '{record}': *",
            no_files_written, RUN_OK_END,
        ], kept=["connect.json", f"date/{S}.json"], absent=[f"date/{S}.json.tmp"],
            tmpfs="1m:4096", leave_bytes=0, wine=True),
        # no block and no inode left: not even the temporary file can be made
        Case("disk full, no inode left",
             {"connect.json": STATIONARY, "date": None, "date/1.json": BIG_DONOR, f"date/{S}.json": OLD_RECORD}, [
                 f"Найден идеальный файл-донор с данными о рабочей станции: {path(('date', '1.json'))}",
                 record_lines(donor=True),
                 failed_record + "*",
                 no_files_written, RUN_OK_END,
             ], kept=["connect.json", "date/1.json", f"date/{S}.json"], absent=[f"date/{S}.json.tmp"],
             tmpfs="1m:4096", leave_bytes=0, leave_inodes=0, wine=True),
        # room for the record, not for the longer connection list
        *[Case(f"disk fills up while writing{how}", {"connect.json": OLD_LIST}, [
            f"Данные для ККТ {S_FOUND} успешно сохранены в новый файл: {path(('date', S_FOUND + '.json'))}",
            "Сохранение 1 найденных конфигураций в файл 'connect.json'...",
            "Ошибка: не удалось записать конфигурацию в файл 'connect.json': *",
            RUN_OK_END,
        ], kept=["connect.json"], written=[f"date/{S_FOUND}.json"], absent=["connect.json.tmp"], mode="discovery",
            tmpfs="1m:4096", leave_bytes=4096, wine=True, **extra)
          # the directory "date" and the record take the last two inodes
          for how, extra in [("", {}), (", no inode left for the list", {"leave_inodes": 2})]],
        # the log and its backup on a full disk: the clean-up may or may not get to compress
        Case("log on a full disk",
             {"connect.json": b'{"shtrih": []}', "service.json": SERVICE, "logs": None, "logs/fiskarium.log": LOG,
              f"logs/{BACKUP}": LOG}, [
                 "Логирование настроено. Уровень: , ротация: 7 дней. Файл: " + path(("logs", "fiskarium.log")),
                 "Список устройств 'shtrih' в конфигурации пуст. Сканирование не требуется.",
                 RUN_OK_END,
             ], kept=["connect.json"], tmpfs="1m:4096", leave_bytes=0, check=log_recoverable, wine=True),
        # the first line rotates the log on a full disk: the old text stays whole somewhere
        Case("log rotated on a full disk",
             {"connect.json": b'{"shtrih": []}', "service.json": SERVICE, "logs": None,
              "logs/fiskarium.log": FULL_LOG}, [
                 "Логирование настроено. Уровень: , ротация: 7 дней. Файл: " + path(("logs", "fiskarium.log")),
                 RUN_OK_END,
             ], kept=["connect.json"], tmpfs="8m:4096", leave_bytes=0, check=full_log_kept, wine=True),
    ]


def pytest_generate_tests(metafunc):
    if "case" in metafunc.fixturenames:
        sep = "/" if metafunc.config.getoption("--flavour") == "native" else "\\"
        table = cases(sep)
        metafunc.parametrize("case", table, ids=[c.name for c in table])


@pytest.fixture(scope="module")
def files_collector(program, tmp_path_factory):
    if program.flavour == "native":
        yield Collector(program)
    else:
        # the build's one prefix, with the emulator registered; the suite's session waits
        with program.wine.paused() as prefix:
            yield Collector(program, prefix=prefix)


@pytest.fixture(scope="module")
def registers(program, loopback_addresses, tmp_path_factory):
    """The bench of the campaign, and the environment of a discovery run: natively no
    serial port (an empty FISKARIUM_DOSDEVICES); under Wine the ports that a wine server
    of its own lists."""
    directory = tmp_path_factory.mktemp("files-bench")
    loopback_addresses(RNDIS_HOST)
    regs = [tcp_register(f"{TCP_HOST}:{PORT}", **TCP), tcp_register(f"{RNDIS_HOST}:7778", **FOUND)]
    with Bench(regs, directory, regsim=find_regsim(program.build_dir if program.flavour == "native" else None)):
        ports = linux_ports(directory / "dosdevices", {})
        yield {"FISKARIUM_DOSDEVICES": str(ports)}


def stage(directory, files):
    for rel, content in files.items():
        p = directory / rel
        if content is None:
            p.mkdir(parents=True, exist_ok=True)
        elif isinstance(content, tuple):
            p.symlink_to(content[1])
        else:
            p.parent.mkdir(parents=True, exist_ok=True)
            p.write_bytes(content)


def raw_snapshot(directory):
    """Every path under a directory: bytes for a file (read as root, whatever its mode),
    None for a directory, ("link", target) for a symbolic link."""
    out = {}
    root = Path(directory)
    for p in sorted(root.rglob("*")):
        rel = str(p.relative_to(root))
        if p.is_symlink():
            out[rel] = ("link", os.readlink(p))
        elif p.is_dir():
            out[rel] = None
        else:
            out[rel] = p.read_bytes()
    return out


def run_case(collector, registers, tmp_path, case):
    work = tmp_path / "work"
    work.mkdir()
    env = dict(registers) if case.mode == "discovery" else {}
    wrapper = []
    if case.tmpfs or case.read_only:
        staged = tmp_path / "stage"
        staged.mkdir()
        stage(staged, case.stage)
        before = raw_snapshot(staged)
        out = tmp_path / "out"
        wrapper = ["unshare", "--mount", "--propagation", "private", "--", sys.executable, str(HERE / "mountns.py"),
                   "--work", str(work)]
        if case.tmpfs:
            wrapper += ["--tmpfs", case.tmpfs, "--stage", str(staged), "--out", str(out)]
            if case.leave_bytes is not None:
                wrapper += ["--leave-bytes", str(case.leave_bytes)]
            if case.leave_inodes is not None:
                wrapper += ["--leave-inodes", str(case.leave_inodes)]
        else:
            stage(work, case.stage)
            out = work
        for rel in case.read_only:
            wrapper += ["--read-only", rel]
        wrapper += ["--"]
    else:
        stage(work, case.stage)
        before = raw_snapshot(work)
        out = work
    if case.user:
        os.chmod(work, 0o777)
        for rel, mode in case.chmod.items():
            os.chmod(work / rel, mode)
        wrapper = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"]
    run = collector.run(work, env=env, wrapper=wrapper)
    return run, before, raw_snapshot(out)


def test_file_failure(program, files_collector, registers, tmp_path, case):
    if program.windows and not case.wine:
        pytest.skip(f"{case.name}: natively only (see the module)")
    run, before, after = run_case(files_collector, registers, tmp_path, case)

    assert run.status == case.status, run.report()
    msgs = run.err_messages + run.out_messages
    assert in_order(msgs, case.expect), "\n".join([case.name, *msgs])
    if case.status == 1:
        assert msgs[-1].startswith(case.expect[-1][:-1]) and RUN_OK_END not in msgs
        assert after == before, "the fatal exit writes nothing"
    for rel in case.kept:
        assert after.get(rel) == before[rel], f"{case.name}: {rel} changed"
    for rel in case.written:
        text = after[rel]
        assert isinstance(text, bytes) and json.loads(text), f"{case.name}: {rel} is not whole"
    for rel in case.absent:
        assert rel not in after, f"{case.name}: {rel} left behind"
    assert not [rel for rel in after if rel.endswith(".tmp")], after.keys()
    # nothing found before the run is gone
    assert set(before) <= set(after) | {f"logs/{BACKUP}"}, set(before) - set(after)
    if case.check:
        case.check(after)
