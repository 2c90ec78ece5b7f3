"""Service settings, the log file and the update check, seen from outside the program."""
import gzip
import os
import re
import stat
from datetime import datetime, timedelta, timezone

BANNER = "Запуск приложения для сбора данных с ККТ Штрих-М, версия: 0.1.5-dev"
NOT_FOUND = ("Предупреждение: файл настроек 'service.json' не найден или некорректен. "
             "Логирование продолжится в консоль.")
PARSE_WARNING = "Предупреждение: не удалось прочитать настройки из 'service.json' ("
UPDATE_LINES = [
    "Текущая версия: 0.1.5-dev. Проверка обновлений по адресу: https://u.example/fiskarium",
    "Функционал автообновления пока не реализован.",
]
END = "Работа приложения завершена."
BACKUP = re.compile(r"^fiskarium-(\d{4})-(\d{2})-(\d{2})T(\d{2})-(\d{2})-(\d{2})\.(\d{3})\.log(\.gz)?$")


def log_file(program):
    return "logs\\fiskarium.log" if program.windows else "logs/fiskarium.log"


def setup_line(program, level, days):
    return f"Логирование настроено. Уровень: {level}, ротация: {days} дней. Файл: {log_file(program)}"


def prepare(workdir, service=None):
    # an empty list: nothing is searched or polled, so the run is about the log alone
    (workdir / "connect.json").write_text('{"shtrih": []}', encoding="utf-8")
    if service is not None:
        (workdir / "service.json").write_text(service, encoding="utf-8")


def stamp(t):
    return t.strftime("%Y-%m-%dT%H-%M-%S.") + f"{t.microsecond // 1000:03d}"


def backup_text(i, size):
    line = f"2024/03/05 10:08:09 резервная копия {i}: строка журнала <&> \n"
    return (line * (size // len(line) + 1))[:size].encode("utf-8", "ignore")


def assert_clean_exit(program, run):
    assert run.status == 0, run.stderr[-2000:]
    assert b"Sanitizer" not in run.stderr and b"runtime error" not in run.stderr, run.stderr[-2000:]


def test_without_settings_one_warning_and_the_console_only(program, workdir):
    prepare(workdir)
    run = program.run(workdir)
    assert_clean_exit(program, run)
    assert run.stdout == b""
    msgs = run.err_messages
    assert msgs[0] == BANNER
    assert [m for m in msgs if m.startswith("Предупреждение")] == [NOT_FOUND]
    assert msgs[1] == NOT_FOUND
    assert msgs[-1] == END
    assert not any(m in msgs for m in UPDATE_LINES)
    assert not (workdir / "logs").exists()


def test_settings_switch_the_log_to_stdout_and_the_file(program, workdir):
    prepare(workdir, '{"service": {"log_days": 0}}')
    run = program.run(workdir)
    assert_clean_exit(program, run)
    assert run.err_messages == [BANNER]
    out = run.out_messages
    assert out[0] == setup_line(program, "", 7)
    assert out[-1] == END
    assert not any(m in out for m in UPDATE_LINES)  # no address: the check logs nothing
    # the file receives exactly what the standard output does, from the set-up line on
    assert (workdir / "logs" / "fiskarium.log").read_bytes() == run.stdout
    if program.flavour == "native":
        assert stat.S_IMODE(os.stat(workdir / "logs" / "fiskarium.log").st_mode) & 0o077 == 0
        assert stat.S_IMODE(os.stat(workdir / "logs").st_mode) & 0o700 == 0o700
    # a second run appends
    run2 = program.run(workdir)
    assert (workdir / "logs" / "fiskarium.log").read_bytes() == run.stdout + run2.stdout


def test_a_text_where_a_number_belongs_gives_both_warnings(program, workdir):
    prepare(workdir, '{"service": {"log_days": "14"}}')
    run = program.run(workdir)
    assert_clean_exit(program, run)
    assert run.stdout == b""
    msgs = run.err_messages
    assert msgs[1].startswith(PARSE_WARNING) and msgs[1].endswith(").")
    assert msgs[2] == NOT_FOUND
    assert not (workdir / "logs").exists()


def test_logs_blocked_by_a_file_keeps_the_console(program, workdir):
    prepare(workdir, '{"service": {"log_level": "info"}}')
    (workdir / "logs").write_bytes(b"in the way")
    run = program.run(workdir)
    assert_clean_exit(program, run)
    assert run.stdout == b""
    msgs = run.err_messages
    assert msgs[1].startswith("Ошибка создания директории для логов 'logs': ")
    assert msgs[1].endswith(". Логирование продолжится в консоль.")
    assert msgs[-1] == END
    assert (workdir / "logs").read_bytes() == b"in the way"


def test_update_lines_come_in_order(program, workdir):
    prepare(workdir, '{"service": {"update_url": "https://u.example/fiskarium"}}')
    run = program.run(workdir)
    assert_clean_exit(program, run)
    out = run.out_messages
    seen = [m for m in out if m in UPDATE_LINES]
    # the task may be cut off by the end of the run, never reordered
    assert seen == UPDATE_LINES[: len(seen)]
    assert (workdir / "logs" / "fiskarium.log").read_bytes() == run.stdout


def test_the_register_password_is_never_shown_or_written(program, workdir):
    for service in [
        '{"service": {"register_password": 73519, "update_url": "https://u.example/fiskarium"}}',
        '{"service": {"register_password": "73519"}}',
        '{"service": {"register_password": 73519.25}}',
        '{"service": {"register_password": 7351973519}}',
    ]:
        for p in workdir.iterdir():
            if p.is_dir():
                for q in p.iterdir():
                    q.unlink()
                p.rmdir()
            else:
                p.unlink()
        prepare(workdir, service)
        run = program.run(workdir)
        assert_clean_exit(program, run)
        assert b"73519" not in run.stdout and b"73519" not in run.stderr, service
        if (workdir / "logs").exists():
            for p in (workdir / "logs").iterdir():
                assert b"73519" not in p.read_bytes(), service
        else:
            msgs = run.err_messages
            assert msgs[1].startswith(PARSE_WARNING) and msgs[2] == NOT_FOUND


def test_an_oversized_log_is_rotated_to_a_utc_backup(program, workdir):
    prepare(workdir, "{}")
    logs = workdir / "logs"
    logs.mkdir()
    old = backup_text(0, 5 * 1048576 - 10)
    (logs / "fiskarium.log").write_bytes(old)
    os.sync()  # see the clean-up test below
    before = datetime.now(timezone.utc) - timedelta(seconds=1)
    run = program.run(workdir)
    after = datetime.now(timezone.utc) + timedelta(seconds=1)
    assert_clean_exit(program, run)
    assert (logs / "fiskarium.log").read_bytes() == run.stdout
    assert run.out_messages[0] == setup_line(program, "", 7)
    backups = [n for n in os.listdir(logs) if BACKUP.match(n)]
    stamps = {BACKUP.match(n).groups()[:7] for n in backups}
    assert len(stamps) == 1, backups
    y, mo, d, h, mi, s, ms = (int(x) for x in stamps.pop())
    when = datetime(y, mo, d, h, mi, s, ms * 1000, tzinfo=timezone.utc)
    assert before <= when <= after
    # compressed or not yet, depending on how far the clean-up got before the end
    for name in backups:
        data = (logs / name).read_bytes()
        assert (gzip.decompress(data) if name.endswith(".gz") else data) == old


def test_a_run_that_ends_during_the_clean_up_loses_nothing(program, workdir):
    prepare(workdir, '{"service": {"log_days": 3}}')
    logs = workdir / "logs"
    logs.mkdir()
    now = datetime.now(timezone.utc)
    originals = {}
    for i in range(12):
        name = f"fiskarium-{stamp(now - timedelta(hours=1, minutes=i))}.log"
        originals[name] = backup_text(i, 2 * 1048576)
        (logs / name).write_bytes(originals[name])
    too_old = f"fiskarium-{stamp(now - timedelta(days=3, hours=1))}.log.gz"
    (logs / too_old).write_bytes(gzip.compress(b"old\n"))
    foreign = {"fiskarium.log.bak": b"a copy\n", "notes.txt": b"notes\n"}
    for name, data in foreign.items():
        (logs / name).write_bytes(data)
    # On disk before the run: the clean-up's own flushes then need not wait for these
    # megabytes (Wine kills a process whose exit hangs on a long flush with SIGKILL).
    os.sync()

    for _ in range(2):
        run = program.run(workdir)
        assert_clean_exit(program, run)
        names = set(os.listdir(logs))
        for name, data in foreign.items():
            assert (logs / name).read_bytes() == data
        for i, (name, data) in enumerate(originals.items()):
            # the ten newest stay; a compressed copy appears only when it is complete
            if i < 10:
                assert name in names or name + ".gz" in names, name
            if name + ".gz" in names:
                assert gzip.decompress((logs / (name + ".gz")).read_bytes()) == data, name
        leftovers = names - set(originals) - {n + ".gz" for n in originals} - set(foreign) - {"fiskarium.log", too_old}
        assert all(re.match(r"^fiskarium-.*\.log\.gz\.tmp-\d+$", n) for n in leftovers), leftovers
