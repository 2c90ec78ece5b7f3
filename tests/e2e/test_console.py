"""The Windows program on a console window rather than redirected: under Wine, a
pseudo-terminal (tmux) gives it a console whose code page is not UTF-8, so Russian text
shows correctly only when it is written as Unicode through the wide console API."""
import re
import subprocess

import pytest

from conftest import LINE
from scenario import BANNER, NO_SETTINGS


def test_russian_text_on_a_console_window(flavour, program, tmp_path):
    if flavour == "native":
        pytest.skip("the console window of the Windows program")
    work = tmp_path / "work"
    work.mkdir()
    (work / "connect.json").write_bytes(b'{"shtrih": []}')
    sock = tmp_path / "tmux.sock"
    tmux = ["tmux", "-S", str(sock)]
    wine_run = program.wine.wine_run
    script = (f"cd '{work}' && '{wine_run}' cmd /c chcp && '{wine_run}' '{program.exe}'; echo \"[status $?]\"; "
              f"tmux -S '{sock}' wait-for -S fiskarium-done; sleep 600")
    env = dict(program.wine.env, LANG="C.UTF-8")
    subprocess.run(tmux + ["new-session", "-d", "-x", "220", "-y", "50", "sh", "-c", script], env=env, check=True)
    try:
        subprocess.run(tmux + ["wait-for", "fiskarium-done"], check=True, timeout=300)
        screen = subprocess.run(tmux + ["capture-pane", "-p", "-J"], capture_output=True, text=True,
                                check=True).stdout
    finally:
        subprocess.run(tmux + ["kill-server"], capture_output=True)
    lines = [line.rstrip() for line in screen.splitlines() if line.strip()]

    page = re.fullmatch(r"Active code page: (\d+)", lines[0])
    assert page and page.group(1) != "65001", lines[0]  # a console that does not take UTF-8 bytes as text
    assert lines[-1] == "[status 0]"
    messages = []
    for line in lines[1:-1]:
        m = LINE.match(line)
        assert m, f"not a log line on the screen: {line!r}"
        messages.append(m.group(7))
    assert messages == [
        BANNER, NO_SETTINGS,
        "Найден файл конфигурации 'connect.json'. Запускаю стационарный режим...",
        "Список устройств 'shtrih' в конфигурации пуст. Сканирование не требуется.",
        "Работа приложения завершена.",
    ]
