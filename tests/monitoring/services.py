"""Debian's monitoring programs as the tests (and tools/bench/zabbix_bench.py) run them:
each in a private directory, listening on loopback only, started in a session of its own
and stopped with everything it started.

    with Services(root) as s:                # root: a fresh directory, removed by the caller
        pg = s.postgres(cache=DIR)           # PostgreSQL with Zabbix's schema loaded
        server = s.zabbix_server(pg)
        api = s.zabbix_frontend(pg, server)  # PHP's web server, for the API only
        agent = s.zabbix_agent(user_parameters)

Services.__exit__ stops them all, the last started first (also after a failure), and
checks that no process of theirs is left. Everything here must run inside a private
network namespace (netns-run): the servers listen on 127.0.0.1 of that namespace.
"""
import json
import os
import random
import shutil
import signal
import socket
import subprocess
import time
import urllib.request
from pathlib import Path

PG_BIN = Path("/usr/lib/postgresql/15/bin")
ZABBIX_SQL = Path("/usr/share/zabbix-server-pgsql")
FRONTEND = Path("/usr/share/zabbix")


class ServiceError(Exception):
    pass


def free_port():
    """A free TCP port on 127.0.0.1 below 32768 (Zabbix takes no higher ListenPort)."""
    for _ in range(200):
        port = random.randrange(20000, 32000)
        with socket.socket() as s:
            try:
                s.bind(("127.0.0.1", port))
                return port
            except OSError:
                continue
    raise ServiceError("no free port")


def wait_for(what, check, timeout, interval=0.2):
    """check() until it gives something true; that value. ServiceError after `timeout` s."""
    deadline = time.monotonic() + timeout
    while True:
        value = check()
        if value:
            return value
        if time.monotonic() > deadline:
            raise ServiceError(f"{what}: not within {timeout} s")
        time.sleep(interval)


def listening(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=1):
            return True
    except OSError:
        return False


def zabbix_version():
    out = subprocess.run(["zabbix_server", "-V"], capture_output=True, text=True).stdout
    return out.splitlines()[0].split()[-1] if out else "unknown"


class Process:
    """One program in a session of its own (its process group): stop() ends the group."""

    def __init__(self, name, args, log, stop_signal=signal.SIGTERM, **popen):
        self.name = name
        self.log = Path(log)
        self.stop_signal = stop_signal
        with open(self.log, "ab") as out:
            self.popen = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT,
                                          start_new_session=True, **popen)
        self.pgid = self.popen.pid

    def alive(self):
        return self.popen.poll() is None

    def group_left(self):
        try:
            os.killpg(self.pgid, 0)
            return True
        except ProcessLookupError:
            return False
        except PermissionError:
            return True

    def stop(self, timeout=20):
        if self.alive():
            self.popen.send_signal(self.stop_signal)
            try:
                self.popen.wait(timeout)
            except subprocess.TimeoutExpired:
                pass
        # whatever it started ends with it
        deadline = time.monotonic() + timeout
        while self.group_left() and time.monotonic() < deadline:
            time.sleep(0.1)
        if self.group_left():
            os.killpg(self.pgid, signal.SIGKILL)
            self.popen.wait(5)
            raise ServiceError(f"{self.name}: processes left after stopping it; killed (log: {self.log})")
        self.popen.wait(5)

    def tail(self, lines=30):
        try:
            return "\n".join(self.log.read_text(errors="replace").splitlines()[-lines:])
        except OSError:
            return ""


class Postgres:
    def __init__(self, process, port):
        self.process = process
        self.port = port

    def psql(self, sql, db="zabbix"):
        r = subprocess.run(["psql", "-h", "127.0.0.1", "-p", str(self.port), "-U", "postgres", "-d", db, "-X", "-q",
                            "-t", "-A", "-v", "ON_ERROR_STOP=1", "-c", sql], capture_output=True, text=True)
        if r.returncode != 0:
            raise ServiceError(f"psql: {r.stderr}")
        return r.stdout


class Api:
    """Zabbix's JSON-RPC API (6.0: the token goes in each request as "auth")."""

    def __init__(self, url):
        self.url = url
        self.token = None
        self.next_id = 1

    def call(self, method, params):
        body = {"jsonrpc": "2.0", "method": method, "params": params, "id": self.next_id}
        self.next_id += 1
        if self.token and method not in ("user.login", "apiinfo.version"):
            body["auth"] = self.token
        req = urllib.request.Request(self.url, data=json.dumps(body).encode(),
                                     headers={"Content-Type": "application/json-rpc"})
        with urllib.request.urlopen(req, timeout=120) as r:
            answer = json.loads(r.read())
        if "error" in answer:
            raise ServiceError(f"{method}: {answer['error']}")
        return answer["result"]

    def login(self, user="Admin", password="zabbix"):
        self.token = self.call("user.login", {"user": user, "password": password})

    def import_template(self, yaml_text):
        """configuration.import of a template in YAML, creating and updating what it holds."""
        both = {"createMissing": True, "updateExisting": True}
        return self.call("configuration.import", {"format": "yaml", "source": yaml_text, "rules": {
            "groups": {"createMissing": True}, "templates": both, "items": both, "discoveryRules": both,
            "triggers": both, "graphs": both, "valueMaps": both, "templateLinkage": {"createMissing": True}}})


class Services:
    def __init__(self, root):
        self.root = Path(root)
        self.root.mkdir(parents=True, exist_ok=True)
        os.chmod(self.root, 0o755)  # PostgreSQL's server, as user postgres, goes through it
        self.processes = []

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        errors = []
        for p in reversed(self.processes):
            try:
                p.stop()
            except Exception as e:  # every one is stopped; the first failure is raised
                errors.append(e)
        self.processes = []
        if errors and exc[0] is None:
            raise errors[0]

    def start(self, name, args, stop_signal=signal.SIGTERM, **popen):
        p = Process(name, args, self.root / f"{name}.out", stop_signal, **popen)
        self.processes.append(p)
        return p

    def dir(self, name, owner=None):
        d = self.root / name
        d.mkdir(parents=True, exist_ok=True)
        if owner:
            shutil.chown(d, owner, owner)
        return d

    # PostgreSQL -------------------------------------------------------------------

    def postgres(self, cache=None):
        """PostgreSQL 15 as user postgres (it refuses root), with a database "zabbix" that
        holds Zabbix's schema, images and data. The loaded data directory is kept in
        `cache` (per Zabbix version) and copied from there next time."""
        base = self.dir("pg", owner="postgres")
        data = base / "data"
        run = self.dir("pg/run", owner="postgres")
        cached = Path(cache) / f"pgdata-zabbix-{zabbix_version()}" if cache else None
        fresh = not (cached and (cached / "PG_VERSION").is_file())
        if fresh:
            r = subprocess.run([str(PG_BIN / "initdb"), "-D", str(data), "-A", "trust", "-U", "postgres", "-E", "UTF8",
                                "--locale", "C.UTF-8"], user="postgres", group="postgres", capture_output=True, text=True)
            if r.returncode != 0:
                raise ServiceError(f"initdb: {r.stdout}{r.stderr}")
        else:
            subprocess.run(["cp", "-a", str(cached), str(data)], check=True)
        port = free_port()
        pg = Postgres(self._start_postgres(data, run, port), port)
        if fresh:
            pg.psql("CREATE DATABASE zabbix ENCODING 'UTF8' TEMPLATE template0", db="postgres")
            for part in ("schema", "images", "data"):
                load = subprocess.run(f"zcat {ZABBIX_SQL / part}.sql.gz | psql -h 127.0.0.1 -p {port} -U postgres "
                                      "-d zabbix -X -q -v ON_ERROR_STOP=1 >/dev/null", shell=True,
                                      capture_output=True, text=True)
                if load.returncode != 0:
                    raise ServiceError(f"loading {part}.sql: {load.stderr}")
            # without statistics the planner scans: linking a template to a host took a minute
            pg.psql("VACUUM ANALYZE")
            if cached:
                pg.process.stop()
                self.processes.remove(pg.process)
                tmp = cached.with_name(cached.name + ".tmp")
                shutil.rmtree(tmp, ignore_errors=True)
                tmp.parent.mkdir(parents=True, exist_ok=True)
                subprocess.run(["cp", "-a", str(data), str(tmp)], check=True)
                tmp.rename(cached)
                pg = Postgres(self._start_postgres(data, run, port), port)
        return pg

    def _start_postgres(self, data, run, port):
        p = self.start("postgres", [str(PG_BIN / "postgres"), "-D", str(data), "-k", str(run),
                                    "-c", "listen_addresses=127.0.0.1", "-p", str(port), "-c", "fsync=off",
                                    "-c", "synchronous_commit=off", "-c", "full_page_writes=off"],
                       stop_signal=signal.SIGINT, user="postgres", group="postgres", cwd=str(data.parent))
        wait_for("PostgreSQL", lambda: subprocess.run([str(PG_BIN / "pg_isready"), "-q", "-h", "127.0.0.1", "-p",
                                                        str(port)]).returncode == 0 or not p.alive(), 60)
        if not p.alive():
            raise ServiceError(f"PostgreSQL did not start:\n{p.tail()}")
        return p

    # Zabbix -----------------------------------------------------------------------

    def zabbix_server(self, pg, settings=None):
        """zabbix_server on loopback with few processes of each kind (the tests need few);
        `settings` adds to or replaces entries of its configuration."""
        d = self.dir("zabbix-server")
        port = free_port()
        conf = d / "zabbix_server.conf"
        entries = {
            "LogFile": d / "zabbix_server.log", "LogFileSize": 0, "PidFile": d / "zabbix_server.pid",
            "SocketDir": d, "DBHost": "127.0.0.1", "DBPort": pg.port, "DBName": "zabbix", "DBUser": "postgres",
            "ListenIP": "127.0.0.1", "ListenPort": port, "AllowRoot": 1, "CacheUpdateFrequency": 1,
            "StartPollers": 2, "StartPollersUnreachable": 1, "StartTrappers": 1, "StartPingers": 0,
            "StartDiscoverers": 0, "StartHTTPPollers": 0, "StartTimers": 1, "StartEscalators": 1, "StartAlerters": 1,
            "StartPreprocessors": 2, "StartLLDProcessors": 2, "StartHistoryPollers": 1, "StartReportWriters": 0,
            "StartODBCPollers": 0, "HousekeepingFrequency": 0, "Timeout": 30, "LogSlowQueries": 0, "DebugLevel": 3,
            **(settings or {})}
        conf.write_text("".join(f"{k}={v}\n" for k, v in entries.items()))
        p = self.start("zabbix-server", ["zabbix_server", "-f", "-c", str(conf)])
        p.port, p.log_file, p.conf = port, d / "zabbix_server.log", conf
        wait_for("Zabbix server", lambda: listening(port) or not p.alive(), 60)
        if not p.alive():
            raise ServiceError(f"Zabbix server did not start:\n{p.tail()}\n{tail(p.log_file)}")
        return p

    def zabbix_agent(self, user_parameters, timeout=30):
        """zabbix_agentd with these UserParameter lines (key, command)."""
        d = self.dir("zabbix-agent")
        port = free_port()
        conf = d / "zabbix_agentd.conf"
        conf.write_text("\n".join([
            f"LogFile={d / 'zabbix_agentd.log'}", "LogFileSize=0", f"PidFile={d / 'zabbix_agentd.pid'}",
            "AllowRoot=1", "Server=127.0.0.1", "ListenIP=127.0.0.1", f"ListenPort={port}", "StartAgents=3",
            f"Timeout={timeout}", *[f"UserParameter={k},{c}" for k, c in user_parameters], ""]))
        p = self.start("zabbix-agent", ["zabbix_agentd", "-f", "-c", str(conf)])
        p.port, p.log_file = port, d / "zabbix_agentd.log"
        wait_for("Zabbix agent", lambda: listening(port) or not p.alive(), 30)
        if not p.alive():
            raise ServiceError(f"Zabbix agent did not start:\n{p.tail()}\n{tail(p.log_file)}")
        return p

    def zabbix_frontend(self, pg, server):
        """The frontend's API through PHP's built-in web server. Debian's frontend reads
        /etc/zabbix/zabbix.conf.php (a fixed path): the server runs in a mount namespace of
        its own in which a private directory holding ours is bind-mounted over /etc/zabbix;
        the system's file is never touched."""
        d = self.dir("zabbix-frontend")
        conf_dir = self.dir("zabbix-frontend/etc-zabbix")
        (conf_dir / "zabbix.conf.php").write_text(f"""<?php
$DB['TYPE'] = 'POSTGRESQL';
$DB['SERVER'] = '127.0.0.1';
$DB['PORT'] = '{pg.port}';
$DB['DATABASE'] = 'zabbix';
$DB['USER'] = 'postgres';
$DB['PASSWORD'] = '';
$DB['SCHEMA'] = '';
$DB['ENCRYPTION'] = false;
$DB['KEY_FILE'] = '';
$DB['CERT_FILE'] = '';
$DB['CA_FILE'] = '';
$DB['VERIFY_HOST'] = false;
$DB['CIPHER_LIST'] = '';
$DB['VAULT_URL'] = '';
$DB['VAULT_DB_PATH'] = '';
$DB['VAULT_TOKEN'] = '';
$DB['DOUBLE_IEEE754'] = true;
$ZBX_SERVER = '127.0.0.1';
$ZBX_SERVER_PORT = '{server.port}';
$ZBX_SERVER_NAME = 'fiskarium test';
$IMAGE_FORMAT_DEFAULT = IMAGE_FORMAT_PNG;
""")
        port = free_port()
        script = 'mount --bind "$1" /etc/zabbix && shift && exec "$@"'
        p = self.start("php", ["unshare", "--mount", "--propagation", "private", "sh", "-c", script, "sh",
                               str(conf_dir), "php", "-d", "memory_limit=1G", "-d", "max_execution_time=600",
                               "-S", f"127.0.0.1:{port}", "-t", str(FRONTEND)], cwd=str(d))
        wait_for("PHP's web server", lambda: listening(port) or not p.alive(), 30)
        if not p.alive():
            raise ServiceError(f"PHP's web server did not start:\n{p.tail()}")
        api = Api(f"http://127.0.0.1:{port}/api_jsonrpc.php")
        api.login()
        return api


def tail(path, lines=30):
    try:
        return "\n".join(Path(path).read_text(errors="replace").splitlines()[-lines:])
    except OSError:
        return ""
