"""Stationary mode: the entries of connect.json, their polling, and what the run leaves."""
import json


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


def test_entries_none_of_them_usable(program, workdir):
    content = json.dumps({"shtrih": [
        {"type_connect": 0, "com_port": "COM3a", "com_baudrate": "115200"},
        {"type_connect": 6, "ip": "127.0.0.1", "ip_port": "77a"},
    ], "workplace": {"b": 1, "a": 2}}).encode()
    (workdir / "connect.json").write_bytes(content)
    run = program.run(workdir)
    assert run.status == 0
    msgs = run.err_messages
    assert msgs[-6:] == [
        "Найден файл конфигурации 'connect.json'. Запускаю стационарный режим...",
        "Найдено 2 конфигураций для Штрих-М. Начинаю опрос...",
        "Некорректное имя COM-порта 'COM3a' в конфигурации, пропуск.",
        "Некорректный TCP-порт '77a' для IP '127.0.0.1', пропуск.",
        "Не удалось создать ни одной валидной конфигурации из файла. Проверьте данные в connect.json.",
        "Работа приложения завершена.",
    ]
    assert sorted(p.name for p in workdir.iterdir()) == ["connect.json"]
    assert (workdir / "connect.json").read_bytes() == content


def test_registers_that_give_no_data_leave_every_file_alone(program, workdir):
    content = json.dumps({"shtrih": [
        {"type_connect": 0, "com_port": "COM3", "com_baudrate": "115200"},
        {"type_connect": 1},
        {"type_connect": 6, "ip": "127.0.0.1", "ip_port": "7778"},
    ]}).encode()
    (workdir / "connect.json").write_bytes(content)
    (workdir / "date").mkdir()
    (workdir / "date" / "stray.json").write_bytes(b'{"hostname": "ws"}')
    run = program.run(workdir)
    assert run.status == 0
    msgs = run.err_messages
    assert _in_order(msgs, [
        "Найдено 3 конфигураций для Штрих-М. Начинаю опрос...",
        "Неизвестный тип подключения '1', пропуск.",
        "--- Опрашиваю устройство: {ConnectionType:0 IPAddress: TCPPort:0 ComName:COM3 ComNumber:3 BaudRate:6} ---",
        "Не удалось подключиться к устройству: *",
        "--- Опрашиваю устройство: {ConnectionType:6 IPAddress:127.0.0.1 TCPPort:7778 ComName: ComNumber:0 BaudRate:0} ---",
        "Не удалось подключиться к устройству: *",
        "--- Не удалось собрать данные ни с одного устройства. Завершение. ---",
        "Работа приложения завершена.",
    ]), msgs
    # stationary mode never writes the list; without data the records directory is not touched
    assert (workdir / "connect.json").read_bytes() == content
    assert sorted(p.name for p in workdir.iterdir()) == ["connect.json", "date"]
    assert sorted(p.name for p in (workdir / "date").iterdir()) == ["stray.json"]
