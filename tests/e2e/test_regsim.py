"""regsim as a program, through bench.py: ready only when every register is open, the
protocol on TCP and on a pseudo-terminal, SIGTERM ends it cleanly, mistakes end it at once."""
import json
import os
import socket
import subprocess
import termios

import pytest

from bench import Bench, find_regsim, serial_register, tcp_register


@pytest.fixture
def native(program):
    if program.flavour != "native":
        pytest.skip("regsim is a Linux program; checked with the native build")
    return program


def free_port(host="127.0.0.1"):
    with socket.socket() as s:
        s.bind((host, 0))
        return s.getsockname()[1]


def exchange(send, receive, request):
    send((json.dumps(request) + "\n").encode())
    line = b""
    while not line.endswith(b"\n"):
        chunk = receive()
        assert chunk, "the register closed the line"
        line += chunk
    return json.loads(line)


def test_registers_answer_over_tcp_and_serial(native, tmp_path):
    port = free_port()
    link = tmp_path / "ttyS7"
    registers = [
        tcp_register(f"127.0.0.1:{port}", password=30, answers={"FNGetSerial": {"SerialNumber": "ФН-7"}}),
        serial_register(link, bauds=[4800], tables={"18.1.1": " 42 "}),
    ]
    with Bench(registers, tmp_path, regsim=find_regsim(native.build_dir)):
        with socket.create_connection(("127.0.0.1", port), timeout=10) as s:
            rx = lambda: s.recv(4096)  # noqa: E731
            assert exchange(s.sendall, rx, {"id": 1, "op": "hello", "password": 47})["code"] == 10
            assert exchange(s.sendall, rx, {"id": 2, "op": "call", "method": "FNGetSerial"})["code"] == 12
            hello = exchange(s.sendall, rx, {"id": 3, "op": "hello", "password": 30})
            assert (hello["id"], hello["code"]) == (3, 0)
            answer = exchange(s.sendall, rx, {"id": 4, "op": "call", "method": "FNGetSerial", "inputs": {}})
            assert answer["outputs"] == {"SerialNumber": {"vt": 8, "value": "ФН-7"}}

        assert os.path.realpath(link).startswith("/dev/pts/")
        fd = os.open(link, os.O_RDWR | os.O_NOCTTY)
        try:
            attrs = termios.tcgetattr(fd)
            attrs[3] &= ~(termios.ECHO | termios.ICANON)
            attrs[4] = attrs[5] = termios.B4800
            termios.tcsetattr(fd, termios.TCSANOW, attrs)
            rx = lambda: os.read(fd, 4096)  # noqa: E731
            tx = lambda b: os.write(fd, b)  # noqa: E731
            assert exchange(tx, rx, {"id": 1, "op": "hello", "password": 47})["code"] == 0
            request = {"id": 2, "op": "call", "method": "ReadTable",
                       "inputs": {"TableNumber": {"vt": 3, "value": 18}, "RowNumber": {"vt": 3, "value": 1},
                                  "FieldNumber": {"vt": 3, "value": 1}}}
            assert exchange(tx, rx, request)["outputs"] == {"ValueOfFieldString": {"vt": 8, "value": " 42 "}}
        finally:
            os.close(fd)
    assert not os.path.lexists(link), "the link goes with regsim"


@pytest.mark.parametrize("registers, status, message", [
    ([{"tcp": "127.0.0.1:7778", "behaviour": "mute"}], 2, "registers[0].behaviour"),
    ([{"serial": {"link": "/nonexistent-dir/ttyS0", "bauds": [4800]}}], 1, "/nonexistent-dir/ttyS0"),
])
def test_mistakes_end_regsim_before_ready(native, tmp_path, registers, status, message):
    bench = Bench(registers, tmp_path, regsim=find_regsim(native.build_dir))
    with pytest.raises(RuntimeError) as e:
        bench.start()
    assert f"status {status}" in str(e.value) and message in str(e.value)


def test_an_address_in_use_ends_regsim(native, tmp_path):
    with socket.socket() as taken:
        taken.bind(("127.0.0.1", 0))
        taken.listen()
        port = taken.getsockname()[1]
        bench = Bench([tcp_register(f"127.0.0.1:{port}")], tmp_path, regsim=find_regsim(native.build_dir))
        with pytest.raises(RuntimeError) as e:
            bench.start()
        assert "status 1" in str(e.value) and "bind" in str(e.value)


def test_usage(native):
    r = subprocess.run([str(find_regsim(native.build_dir))], capture_output=True)
    assert r.returncode == 2 and b"usage" in r.stderr
