"""Discovery mode when the search finds nothing: the serial phase, the sweep of both
RNDIS networks (black holes inside the suite's namespace) and the empty list it leaves."""
import json

import pytest


def _in_order(messages, wanted):
    """True when every wanted message (a text, or a prefix ending in "*") appears in
    this order among the messages; other messages may come between them."""
    pos = 0
    for want in wanted:
        while pos < len(messages):
            m = messages[pos]
            pos += 1
            if (want.endswith("*") and m.startswith(want[:-1])) or m == want:
                break
        else:
            return False
    return True


def test_nothing_found_writes_the_empty_list_and_the_next_run_does_not_search(program, workdir):
    run = program.run(workdir)
    assert run.status == 0
    msgs = run.err_messages
    assert _in_order(msgs, [
        "Файл конфигурации 'connect.json' не найден. Запускаю режим автопоиска...",
        "--- Начинаю поиск устройств на COM-портах ---",
        "--- Начинаю поиск устройств в RNDIS-сетях ---",
        "--- Поиск завершен. Всего найдено устройств: 0 ---",
        "В ходе сканирования не найдено ни одного устройства Штрих-М.",
        "Работа приложения завершена.",
    ]), msgs
    # no address answered: no probe got past its bare connect
    assert not [m for m in msgs if m.startswith("Найден открытый порт на ")], msgs
    assert json.loads((workdir / "connect.json").read_bytes()) == {"shtrih": []}

    again = program.run(workdir)
    assert again.status == 0
    msgs = again.err_messages
    assert msgs[-2:] == [
        "Список устройств 'shtrih' в конфигурации пуст. Сканирование не требуется.",
        "Работа приложения завершена.",
    ]
    assert "--- Начинаю поиск устройств в RNDIS-сетях ---" not in msgs


def test_listed_serial_ports_are_probed_in_order(program, workdir, tmp_path):
    if program.flavour != "native":
        pytest.skip("the port list of the Linux stand-in")
    devices = tmp_path / "dosdevices"
    devices.mkdir()
    for name in ("com12", "com3", "lpt1"):
        (devices / name).symlink_to("/nonexistent/" + name)
    run = program.run(workdir, env={"FISKARIUM_DOSDEVICES": str(devices)})
    assert run.status == 0
    msgs = run.err_messages
    start = msgs.index("--- Начинаю поиск устройств на COM-портах ---")
    assert msgs[start:start + 5] == [
        "--- Начинаю поиск устройств на COM-портах ---",
        "Найдены COM-порты: [COM3 COM12]. Начинаю проверку...",
        "Проверяю порт COM3...",
        "Проверяю порт COM12...",
        "--- Начинаю поиск устройств в RNDIS-сетях ---",
    ]
