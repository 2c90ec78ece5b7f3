"""The program's entry: the run-mode table of a run's start and end."""
import os


def test_empty_list_polls_nothing_and_writes_nothing(program, workdir):
    (workdir / "connect.json").write_text('{"shtrih": []}')
    run = program.run(workdir)
    assert run.status == 0
    assert run.stdout == b""
    msgs = run.err_messages
    assert msgs[0] == "Запуск приложения для сбора данных с ККТ Штрих-М, версия: 0.1.5-dev"
    assert msgs[-3:] == [
        "Найден файл конфигурации 'connect.json'. Запускаю стационарный режим...",
        "Список устройств 'shtrih' в конфигурации пуст. Сканирование не требуется.",
        "Работа приложения завершена.",
    ]
    assert sorted(os.listdir(workdir)) == ["connect.json"]
    assert (workdir / "connect.json").read_text() == '{"shtrih": []}'


def test_unreadable_connection_list_is_the_one_fatal_exit(program, workdir):
    (workdir / "connect.json").mkdir()
    run = program.run(workdir)
    assert run.status == 1
    msgs = run.err_messages
    assert msgs[-1].startswith("Ошибка чтения файла конфигурации 'connect.json': ")
    assert "Работа приложения завершена." not in msgs
