"""Plays one scenario of the table: a bench of simulated registers, a fresh working
directory, one or more runs of the collector, and after each run the exit status, the
log messages, every file of the working directory and the emulator's journal checked."""
import contextlib
import json
import os
import re
import socket
import subprocess
from dataclasses import dataclass, field
from pathlib import Path
from typing import Optional

import pytest

from bench import Bench, read_journal, refused_puts
from conftest import Run, missing
from expect import (AnyOrder, Pattern, dump_bytes, match_log, record, serial_config, tcp_config, trim,
                    with_times_marked, without_update_lines, subscription)

ROOT = Path(__file__).resolve().parents[2]


def _version():
    m = re.search(r'"(\d+\.\d+\.\d+[^"]*)"', (ROOT / "pkg" / "util" / "version.h").read_text(encoding="utf-8"))
    return m.group(1)


VERSION = _version()
BANNER = f"Запуск приложения для сбора данных с ККТ Штрих-М, версия: {VERSION}"
NO_SETTINGS = "Предупреждение: файл настроек 'service.json' не найден или некорректен. Логирование продолжится в консоль."
DEFAULT_PASSWORD = 47

# Markers for the files a run leaves.
DIR = "<directory>"
GONE = "<gone>"


@dataclass
class Rec:
    """A register record: the register's values merged into the workstation data of a
    donor file (its content before the run) or, without one, the host name alone."""
    register: str
    donor: Optional[str] = None


@dataclass
class LogFile:
    """service.json that switches the log file on, with the warnings loading it gives (on
    the console, before the log file is set up; in the log file too, ahead of the lines
    the run writes after the set-up)."""
    level: str = ""
    days: int = 7
    url: str = ""
    extra: dict = field(default_factory=dict)
    warnings: list = field(default_factory=list)

    def content(self):
        return json.dumps({"service": {"log_level": self.level, "log_days": self.days, "update_url": self.url,
                                       **self.extra}}, ensure_ascii=False).encode("utf-8")


@dataclass
class Console:
    """No log file: service.json absent (content None) or unusable, with the warnings
    loading it gives before the not-found-or-invalid one."""
    content: Optional[bytes] = None
    warnings: list = field(default_factory=list)
    setup: object = NO_SETTINGS


@dataclass
class Link:
    """A symbolic link in the working directory, to `target` (relative to the link)."""
    target: str


@dataclass
class Step:
    """One run: files placed before it, and what it must give."""
    log: list
    prepare: dict = field(default_factory=dict)
    status: int = 0
    files: object = field(default_factory=dict)  # a dict, or a function of the run's Ctx giving one
    driver: bool = True  # False: no driver object on the workstation for this run


@dataclass
class Scenario:
    name: str
    steps: list
    registers: dict = field(default_factory=dict)  # name -> bench register
    ports: dict = field(default_factory=dict)  # serial port number -> register name, or None
    files: dict = field(default_factory=dict)  # the working directory before the first run
    settings: object = field(default_factory=Console)
    password: int = DEFAULT_PASSWORD  # the register password the collector is configured with
    env: dict = field(default_factory=dict)
    shaped: list = field(default_factory=list)  # addresses whose handshake comes late
    skip: dict = field(default_factory=dict)  # flavour -> reason ("windows": both Windows builds)
    secret: str = ""  # a text of service.json that must show nowhere else

    def __str__(self):
        return self.name


class Ctx:
    """What the expected messages and files of a run are worked out from."""

    def __init__(self, program, scenario, before, messages):
        self.program = program
        self.scenario = scenario
        self.before = before
        self.messages = messages
        # network registers in the order they were polled (the search hands them over in
        # the order their probes confirmed them, which may vary)
        self.polled = re.findall(r"^--- Опрашиваю устройство: \{ConnectionType:6 IPAddress:(\S*) ",
                                 "\n".join(messages), re.M)

    def path(self, *parts):
        return self.program.path(*parts)

    def reg(self, name):
        return self.scenario.registers[name]

    def serial_of(self, name):
        return trim(self.reg(name).get("tables", {}).get("18.1.1", ""))


def flatten(items, ctx):
    out = []
    for item in items:
        if callable(item):
            item = item(ctx)
        if isinstance(item, (list, tuple)):
            out.extend(flatten(item, ctx))
        else:
            out.append(item)
    return out


# ---------------------------------------------------------------------------------------
# Message blocks shared by the rows.


def answers_connect(scenario, reg):
    return (reg.get("behaviour", "register") == "register" and reg.get("password", DEFAULT_PASSWORD) ==
            scenario.password and "Connect" not in reg.get("faults", {}))


def licence_line(reg):
    faults = reg.get("faults", {})
    fault = faults.get("ReadFeatureLicenses")
    if fault in ("call-fails", "unknown"):
        return ["Предупреждение: команда ReadFeatureLicenses не выполнена, информация о лицензиях недоступна."]
    if fault is not None or "License" in reg.get("read_faults", []):
        return []
    text = reg.get("answers", {}).get("ReadFeatureLicenses", {}).get("License", "")
    if not isinstance(text, str) or text == "":
        return []
    term = subscription(text)
    if term:
        return [f"Информация о лицензии успешно расшифрована: {term}"]
    return [f"Не удалось распознать формат полученной лицензии: {text}"]


def poll_ok(name, config):
    """A register that gives all its data, polled with the parameters `config`."""
    def block(ctx):
        return [f"--- Опрашиваю устройство: {config} ---",
                "Подключение к ККТ успешно установлено.",
                *licence_line(ctx.reg(name)),
                "Запрос данных последней фискализации (FNGetFiscalizationResult)...",
                "Запрос данных ФН...",
                "Чтение данных из таблиц ККТ...",
                "Соединение с ККТ разорвано."]
    return block


def records_phase(names, donor=(), cleanup=None, donor_used=False, unwritable=()):
    """The records phase for the registers `names` (in polling order): the donor search's
    messages, the clean-up's (default: no directory yet), one record each, except for the
    registers `unwritable`, whose serial numbers are no file names."""
    def block(ctx):
        names_ = names(ctx) if callable(names) else names
        out = [f"--- Всего собрано данных с {len(names_)} устройств. Начинаю обработку файлов. ---",
               *flatten(donor, ctx), "Запуск очистки рабочей директории от временных файлов..."]
        out += flatten(cleanup, ctx) if cleanup is not None else ["Директория 'date' не найдена, очистка не требуется."]
        for n in names_:
            s = ctx.serial_of(n)
            if n in unwritable:
                out.append(Pattern(re.escape(f"Не удалось создать/перезаписать файл для ККТ {s}: ") + ".+"))
                continue
            if donor_used:
                out.append(f"Готовлю данные для ККТ {s}, используя информацию из файла-донора.")
            else:
                out.append(f"Готовлю данные для ККТ {s} с базовой информацией о рабочей станции (донор не найден).")
            out.append(f"Данные для ККТ {s} успешно сохранены в новый файл: {ctx.path('date', s + '.json')}")
        written = len([n for n in names_ if n not in unwritable])
        out.append(f"--- Обработка файлов завершена. Успешно создано/обновлено: {written} файлов. ---")
        return out
    return block


def _tcp_endpoint(reg):
    return reg["tcp"] if "tcp" in reg else None


def searched(ctx):
    """The search's messages and its finds (register names, serial ones first, network
    ones in the order they were polled) for the scenario's bench."""
    sc = ctx.scenario
    out = ["--- Начинаю поиск устройств на COM-портах ---"]
    serial_found = []
    if not sc.ports:
        out.append("В системе не найдено COM-портов.")
    else:
        numbers = sorted(sc.ports)
        out.append(f"Найдены COM-порты: [{' '.join(f'COM{n}' for n in numbers)}]. Начинаю проверку...")
        for n in numbers:
            out.append(f"Проверяю порт COM{n}...")
            name = sc.ports[n]
            if name is None:
                continue
            reg = sc.registers[name]
            bauds = reg["serial"]["bauds"]
            speed = 115200 if 115200 in bauds else 4800 if 4800 in bauds else None
            if speed and answers_connect(sc, reg):
                out.append(f"!!! Устройство найдено на порту COM{n}, скорость {speed}")
                serial_found.append((name, serial_config(f"COM{n}", speed)))
    out.append("--- Начинаю поиск устройств в RNDIS-сетях ---")
    sweep, chains, net_found = [], [], []
    for name, reg in sc.registers.items():
        ep = _tcp_endpoint(reg)
        if ep is None or not re.fullmatch(r"192\.168\.13[78]\.\d+:7778", ep) or ep.split(":")[0] in sc.shaped:
            continue
        opened = f"Найден открытый порт на {ep}. Проверяю совместимость..."
        if answers_connect(sc, reg):
            confirmed = f"!!! Найдено и подтверждено устройство по TCP/IP: {ep}"
            sweep += [opened, "Подключение к ККТ успешно установлено.", confirmed, "Соединение с ККТ разорвано."]
            chains.append([opened, confirmed])
            net_found.append((name, tcp_config(ep.split(":")[0])))
        else:
            sweep += [opened, "Соединение с ККТ разорвано."]
    def polled_at(found):
        ip = _tcp_endpoint(sc.registers[found[0]]).split(":")[0]
        return ctx.polled.index(ip) if ip in ctx.polled else len(ctx.polled)

    net_found.sort(key=polled_at)
    found = serial_found + net_found
    out += [AnyOrder(sweep, chains), f"--- Поиск завершен. Всего найдено устройств: {len(found)} ---"]
    return out, found


def discovery(found_log=None):
    """A whole discovery run after its start line: the search, and either the empty list
    written or the finds polled (each giving all its data), recorded and written to
    connect.json. `found_log(ctx, found)` replaces what follows the search."""
    def block(ctx):
        out, found = searched(ctx)
        if found_log is not None:
            return out + flatten(found_log(ctx, found), ctx)
        if not found:
            return out + ["В ходе сканирования не найдено ни одного устройства Штрих-М.",
                          "Сохраняю конфигурацию с пустым списком устройств Штрих-М в 'connect.json'...",
                          "Файл 'connect.json' успешно обновлен с отметкой об отсутствии устройств Штрих-М."]
        out.append(f"Найдено {len(found)} устройств. Начинаю сбор информации...")
        for name, config in found:
            out += poll_ok(name, config)(ctx)
        out += records_phase([n for n, _ in found])(ctx)
        out += [f"Сохранение {len(found)} найденных конфигураций в файл 'connect.json'...",
                "Конфигурация успешно сохранена в 'connect.json'."]
        return out
    return block


# ---------------------------------------------------------------------------------------
# Files.


def tree(root):
    """{relative path: bytes, DIR or a Link}."""
    out = {}
    for p in sorted(Path(root).rglob("*")):
        rel = p.relative_to(root).as_posix()
        if p.is_symlink():
            out[rel] = Link(os.readlink(p))
        else:
            out[rel] = DIR if p.is_dir() else p.read_bytes()
    return out


def place(root, files):
    for rel, content in files.items():
        p = Path(root) / rel
        if content is GONE:
            if p.is_dir():
                p.rmdir()
            elif p.exists():
                p.unlink()
        elif content is DIR:
            p.mkdir(parents=True, exist_ok=True)
        elif isinstance(content, Link):
            p.parent.mkdir(parents=True, exist_ok=True)
            p.symlink_to(content.target)
        else:
            p.parent.mkdir(parents=True, exist_ok=True)
            p.write_bytes(content if isinstance(content, bytes) else dump_bytes(content))


def as_read(value):
    """A parsed JSON value as the program reads it: the escape of a lone surrogate is
    U+FFFD."""
    if isinstance(value, str):
        return value.encode("utf-16", "surrogatepass").decode("utf-16", "replace")
    if isinstance(value, list):
        return [as_read(v) for v in value]
    if isinstance(value, dict):
        return {as_read(k): as_read(v) for k, v in value.items()}
    return value


def expected_file(want, ctx):
    if callable(want) and not isinstance(want, Rec):
        want = want(ctx)
    if isinstance(want, Rec):
        if want.donor is None:
            workstation = {"hostname": ctx.program.hostname}
        else:
            workstation = as_read(json.loads(ctx.before[want.donor].decode("utf-8"))) or {}
        return dump_bytes(record(ctx.reg(want.register), workstation, ctx.scenario.env.get("TZ")))
    if isinstance(want, (bytes, Link)) or want is DIR:
        return want
    return dump_bytes(want)


# ---------------------------------------------------------------------------------------
# Links whose TCP handshake comes late.


@contextlib.contextmanager
def late_handshake(addresses):
    """Slows every packet to these addresses on the loopback to about 0.75 s (a token
    bucket of 800 bit/s), so that a TCP handshake with them takes far longer than the
    collector's 200 ms time-out, while it still completes.

    The bucket is the kernel's HTB queueing discipline (sch_htb): built into some kernels,
    a module of distribution kernels, which tc has the kernel load when it asks for it. A
    kernel without it cannot delay the handshake: the case is then missing (a failure in
    CI)."""
    if not addresses:
        yield
        return
    tc = ["tc"]
    r = subprocess.run(tc + ["qdisc", "add", "dev", "lo", "root", "handle", "1:", "htb", "default", "10"],
                       capture_output=True, text=True)
    if r.returncode != 0:
        missing(f"no HTB queueing discipline in this kernel ({r.stderr.strip()}): a late handshake cannot be made")
    try:
        subprocess.run(tc + ["class", "add", "dev", "lo", "parent", "1:", "classid", "1:10", "htb", "rate",
                             "10gbit"], check=True)
        subprocess.run(tc + ["class", "add", "dev", "lo", "parent", "1:", "classid", "1:20", "htb", "rate", "800bit",
                             "ceil", "800bit", "burst", "1b", "cburst", "1b"], check=True, capture_output=True)
        for a in addresses:
            subprocess.run(tc + ["filter", "add", "dev", "lo", "parent", "1:", "protocol", "ip", "prio", "1", "u32",
                                 "match", "ip", "dst", f"{a}/32", "flowid", "1:20"], check=True)
        for a in addresses:
            # a connect with the collector's time-out on the fresh link does not get through ...
            with pytest.raises(OSError):
                socket.create_connection((a, 7778), timeout=0.2).close()
            # ... while a patient one does: the port answers, only late
            with socket.create_connection((a, 7778), timeout=60):
                pass
        yield
    finally:
        subprocess.run(tc + ["qdisc", "del", "dev", "lo", "root"], check=True)


# ---------------------------------------------------------------------------------------


def play(scenario, program, tmp_path, add_addresses):
    reason = scenario.skip.get(program.flavour) or (program.windows and scenario.skip.get("windows"))
    if reason:
        pytest.skip(reason)
    bench_dir = tmp_path / "bench"
    bench_dir.mkdir()
    registers = []
    for name, reg in scenario.registers.items():
        reg = json.loads(json.dumps(reg))
        if "serial" in reg:
            number = next(n for n, r in scenario.ports.items() if r == name)
            reg["serial"]["link"] = str(bench_dir / f"ttyS{number}")
        else:
            add_addresses(reg["tcp"].split(":")[0])
        registers.append(reg)
    program.set_ports({n: bench_dir / (f"ttyS{n}" if r else f"nothing{n}") for n, r in scenario.ports.items()},
                      tmp_path)
    workdir = tmp_path / "work"
    workdir.mkdir()
    place(workdir, scenario.files)
    settings = scenario.settings
    if isinstance(settings, LogFile):
        place(workdir, {"service.json": settings.content()})
    elif settings.content is not None:
        place(workdir, {"service.json": settings.content})
    journal = tmp_path / "journal.jsonl"
    seen_events = 0

    with (Bench(registers, bench_dir) if registers else contextlib.nullcontext()), late_handshake(scenario.shaped):
        for number, step in enumerate(scenario.steps, 1):
            where = f"{scenario.name}, run {number}"
            place(workdir, step.prepare)
            before = tree(workdir)
            env = dict(scenario.env)
            env.update(program.journal_env(journal))
            with contextlib.nullcontext({}) if step.driver else program.driver_absent() as driver_env:
                env.update(driver_env)
                run = program.run(workdir, env)
            err, out = run.err_messages, run.out_messages
            if isinstance(settings, LogFile):
                out = without_update_lines(out, VERSION, settings.url) if settings.url else out
            actual = err + out
            ctx = Ctx(program, scenario, before, actual)
            body = flatten(step.log, ctx)
            if isinstance(settings, LogFile):
                want_err = [BANNER, *settings.warnings]
                want_out = [f"Логирование настроено. Уровень: {settings.level}, ротация: "
                            f"{settings.days if settings.days > 0 else 7} дней. Файл: {ctx.path('logs', 'fiskarium.log')}",
                            *body]
            else:
                want_err = [BANNER, *settings.warnings, settings.setup, *body]
                want_out = []
            problem = match_log(err, want_err) or match_log(out, want_out)
            assert problem is None, f"{where}: {problem}\nstderr: {err!r}\nstdout: {out!r}"
            assert run.status == step.status, f"{where}: {run.report()}"

            # the working directory: what was there, changed as the step says
            files = step.files(ctx) if callable(step.files) else step.files
            want = dict(before)
            for rel, content in files.items():
                want[rel] = content
            got = tree(workdir)
            if isinstance(settings, LogFile):
                # the file grew by the loading's warnings (lines of their own time), then
                # by exactly what the console's standard output stream got
                want["logs"] = DIR
                earlier = before.get("logs/fiskarium.log", b"")
                log = got.get("logs/fiskarium.log", b"")
                head = b""
                if log.startswith(earlier) and log.endswith(run.stdout) and len(log) >= len(earlier) + len(run.stdout):
                    head = log[len(earlier):len(log) - len(run.stdout)]
                    problem = match_log(Run.messages(head), settings.warnings)
                    assert problem is None, f"{where}: the log file's head: {problem}\n{head!r}"
                want["logs/fiskarium.log"] = earlier + head + run.stdout
            want = {rel: expected_file(c, ctx) for rel, c in want.items() if c is not GONE}
            assert sorted(got) == sorted(want), f"{where}: files {sorted(got)} instead of {sorted(want)}"
            for rel, content in want.items():
                if isinstance(files.get(rel), Rec):
                    assert with_times_marked(got[rel]) == content, f"{where}: {rel}\n{got[rel].decode()}"
                else:
                    assert got[rel] == content, f"{where}: {rel}\n{got[rel]!r}\ninstead of\n{content!r}"

            # the emulator took every put, and was used exactly when a register was reached
            # or, when nothing was found, to see that the driver is there
            events = read_journal(journal)[seen_events:]
            seen_events += len(events)
            assert refused_puts(events) == [], f"{where}: refused puts {refused_puts(events)}"
            reached = step.driver and any(m.startswith((
                "--- Опрашиваю устройство", "Проверяю порт", "Найден открытый порт",
                "В ходе сканирования не найдено ни одного устройства Штрих-М.")) for m in actual)
            assert bool(events) == reached, f"{where}: {len(events)} journal events"

            for secret in ([str(scenario.password)] if scenario.password != DEFAULT_PASSWORD else []) + (
                    [scenario.secret] if scenario.secret else []):
                secret = secret.encode()
                leaks = [n for n, data in [("stdout", run.stdout), ("stderr", run.stderr)] if secret in data]
                leaks += [rel for rel, data in got.items()
                          if rel != "service.json" and isinstance(data, bytes) and secret in data]
                leaks += ["journal"] if journal.exists() and secret in journal.read_bytes() else []
                assert leaks == [], f"{where}: the register password shows in {leaks}"
