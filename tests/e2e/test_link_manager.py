"""The link manager: installing, running, updating and exporting links through /sys/links."""

import base64
import contextlib
import http.server
import io
import json
import os
import pathlib
import shutil
import signal
import socket
import ssl
import subprocess
import threading
import time
import zipfile

import pytest

from dsa import LOCAL, to_base64url
from programs import write_certificate
from waiting import PATIENCE, eventually

EXAMPLES = pathlib.Path(__file__).parents[2] / "examples"
LINKS = "/sys/links"
ACTIONS = {"rescan", "start_all", "install_repo", "install_url", "file_install"}
BYTES = "\x1bbytes:"


class Failed:
    """The row of an action that failed: false, and a message that gives the failure and, after it, why."""

    def __init__(self, failure, why=""):
        self.failure, self.why = failure, why

    def __eq__(self, row):
        return (isinstance(row, list) and len(row) == 2 and row[0] is False
                and row[1].startswith(f"{self.failure}: ") and self.why in row[1][len(self.failure) + 2:])

    def __repr__(self):
        return f"[False, '{self.failure}: ...{self.why}...']"


INSTALLED, NOT_INSTALLED = [True, "Success"], Failed("install link failed")
UPDATED, NOT_UPDATED = [True, "link updated"], Failed("update link failed")
IDLE = "#!/bin/sh\nexec sleep 600\n"


def manifest(configs={}, **members):
    return json.dumps({"name": "dslink-c-demo", "version": "1", "description": "A demo", "main": "run",
                       "configs": {"name": {"default": "demo"}, "broker": {}, **configs}, **members})


def zipped(files):
    archive = io.BytesIO()
    with zipfile.ZipFile(archive, "w") as writer:
        for name, content in files.items():
            writer.writestr(name, content)
    return archive.getvalue()


def link_archive(program=IDLE, **members):
    return zipped({"dslink.json": manifest(**members), "run": program})


def as_value(archive):
    return BYTES + to_base64url(archive)


def is_running(pid):
    try:
        return pathlib.Path(f"/proc/{pid}/stat").read_text().rpartition(") ")[2][0] != "Z"
    except OSError:
        return False


class Manager:
    """A broker's link manager as an operator sees it."""

    def __init__(self, site, workers=4, **settings):
        self.site = site
        self.broker = site.broker(workers=workers)
        self.folder = self.broker.folder
        (self.folder / "manager.json").write_text(json.dumps({"offline": True, **settings}))

    def start(self, *arguments):
        self.peer = self.site.peer().connect(self.broker.start(*arguments).port)
        self.await_node("file_install")
        return self

    def put(self, name, files):
        """Makes a link's folder by hand."""
        folder = self.folder / "dslinks" / name
        folder.mkdir(parents=True)
        for file, content in files.items():
            (folder / file).write_text(content)
            (folder / file).chmod(0o755)
        return folder

    def act(self, action, **params):
        """Returns the one row of the answer."""
        row, = self.peer.invoke(f"{LINKS}/{action}", **params)["updates"]
        return row

    def install(self, name, archive):
        return self.act("file_install", name=name, zip=as_value(archive))

    def get(self, path):
        return self.peer.get(f"{LINKS}/{path}")

    def children(self, path=""):
        return {name for name in self.peer.list(f"{LINKS}/{path}".rstrip("/")) if name[0] not in "$@"}

    def await_node(self, path, present=True):
        parent, _, name = path.rpartition("/")
        eventually(lambda: (name in self.children(parent)) == present, f"{path} to come or go")

    def await_value(self, path, value):
        eventually(lambda: self.get(path) == value, f"{path} to be {value}")

    def pids(self):
        stored = self.broker.read_json(".pids") if (self.folder / ".pids").exists() else {}
        return {name: int(pid) for pid, name in stored.items()}

    def run(self, name):
        """Starts a link and returns its pid."""
        assert self.act(f"{name}/start") == []
        return eventually(lambda: self.pids().get(name), f"the pid of {name}")


@pytest.fixture
def manager(site):
    return Manager(site).start()


@pytest.fixture
def responder(site):
    return (site.programs / "example_responder").read_bytes()


class Repository(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        if self.path == "/trickle.zip":
            return self.trickle()
        body = self.server.files.get(self.path)
        self.send_response(200 if body else 404)
        self.send_header("Content-Length", len(body or b""))
        self.end_headers()
        self.wfile.write(body or b"")


    def trickle(self):
        """A byte now and then, for ever."""
        self.server.trickling.set()
        self.send_response(200)
        self.send_header("Content-Length", 1 << 30)
        self.end_headers()
        with contextlib.suppress(OSError):
            while not self.server.ended.wait(0.1):
                self.wfile.write(b"x")
                self.wfile.flush()


@pytest.fixture
def repository(tmp_path):
    """A TLS server for `files`, under a certificate of its own making."""
    with http.server.ThreadingHTTPServer((LOCAL, 0), Repository) as server:
        server.certificate = tmp_path / "repository.pem"
        write_certificate(server.certificate, tmp_path / "repository.key")
        tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        tls.load_cert_chain(server.certificate, tmp_path / "repository.key")
        server.socket = tls.wrap_socket(server.socket, server_side=True)
        server.url = f"https://localhost:{server.server_port}"
        server.files = {"/demo.zip": link_archive(version="2"), "/links.json": json.dumps([
            {"name": "demo", "displayName": "Demo", "zip": f"{server.url}/demo.zip"}, {"displayName": "Another"}, 5,
        ]).encode()}
        server.ended, server.trickling = threading.Event(), threading.Event()
        threading.Thread(target=server.serve_forever, args=[0.01], daemon=True).start()
        yield server
        server.ended.set()
        server.shutdown()


def test_an_installed_link_runs_and_outlives_the_removal_of_its_copy(manager, responder):
    assert manager.install("first", link_archive(responder)) == INSTALLED
    assert manager.get("first/state") == "stopped"
    pid = manager.run("first")
    manager.await_node("first/path")
    assert manager.get("first/state") == "connected"
    counter = manager.peer.subscribe(manager.get("first/path") + "/counter")

    message, export = manager.act("first/download")
    assert message == "Success!"
    export = base64.urlsafe_b64decode(export.removeprefix(BYTES) + "==")
    assert {"dslink.json", "run", ".key"} <= set(zipfile.ZipFile(io.BytesIO(export)).namelist())
    for copy in ("a_copy", "the_copy"):
        assert manager.install(copy, export) == INSTALLED
        manager.act(f"{copy}/uninstall")
        manager.await_node(copy, present=False)
    assert os.listdir(manager.folder / "dslinks") == ["first"]
    assert manager.broker.read_json("manager.json")["enabled_links"] == {"first": True}

    seen = len(manager.peer.values[counter])
    manager.peer.wait(lambda: len(manager.peer.values[counter]) > seen, "the counter to go on")
    assert manager.act("first/get_log", lines=1000)[0].count("responder: connected") == 1
    manager.act("first/stop")
    manager.await_node("first/path", present=False)
    assert manager.get("first/state") == "stopped" and not is_running(pid)


def test_an_export_refuses_what_is_no_file_without_waiting_for_it(manager):
    manager.install("demo", link_archive())
    os.mkfifo(manager.folder / "dslinks/demo/pipe")
    assert manager.act("demo/download") == ["", ""]
    assert manager.act("demo/get_log", lines=1) == [""]
    manager.broker.await_log("Archive creation failure, file_size")
    asked = time.monotonic()
    manager.broker.stop()
    assert time.monotonic() - asked < 5


def test_a_link_told_to_use_a_key_file_of_its_own_is_known_by_it(manager, responder):
    manager.install("demo", link_archive(responder, configs={"key": {"type": "string", "default": "own.key"}}))
    manager.run("demo")
    manager.await_value("demo/state", "connected")
    folder = manager.folder / "dslinks/demo"
    assert (folder / "own.key").exists() and not (folder / ".key").exists() and not (folder / ".dslink.key").exists()


def test_only_a_good_update_replaces_a_link(manager, responder):
    manager.install("demo", link_archive(responder))
    manager.run("demo")
    good = link_archive(responder, version="2", configs={"log": {"type": "enum[info,debug]", "default": "info"}})
    unpacked = Failed("update link failed", "the archive could not be unpacked")
    for bad, answer in [(b"garbage", unpacked), (good.replace(b"A demo", b"A dem0"), unpacked),
                        (zipped({"run": IDLE}), Failed("update link failed: cannot load from directory",
                                                       "dslink.json not found"))]:
        assert manager.act("demo/update_file", zip=as_value(bad)) == answer
    assert manager.get("demo/version") == "1"
    manager.run("demo")
    manager.await_value("demo/state", "connected")

    assert manager.act("demo/update_file", zip=as_value(good)) == UPDATED
    manager.await_value("demo/version", "2")
    manager.await_node("demo/configs/log")
    assert manager.peer.list(f"{LINKS}/demo/configs/log")["$type"] == "enum[info,debug]"
    manager.await_node("demo/path", present=False)
    manager.run("demo")
    manager.await_value("demo/state", "connected")


def test_the_examples_start_under_a_new_manager_without_an_error(site):
    manager = Manager(site)
    (manager.folder / "manager.json").unlink()
    for role in ("responder", "requester"):
        folder = manager.put(role, {"dslink.json": (EXAMPLES / role / "dslink.json").read_text()})
        shutil.copy(site.programs / f"example_{role}", folder)
    manager.start()
    for role in ("responder", "requester"):
        manager.run(role)
        manager.await_value(f"{role}/state", "connected")
    manager.broker.stop()
    manager.start()
    for role in ("responder", "requester"):
        manager.await_value(f"{role}/state", "connected")
    # The probe that waits for the broker to listen leaves an HTTP connection that ends unread.
    errors = [line for line in manager.broker.log.splitlines() if "ERROR" in line and "HTTP" not in line]
    assert errors == []


def test_hostile_names_and_archives_leave_nothing_behind(manager, tmp_path):
    manager.install("taken", link_archive())
    manager.peer.set(f"{LINKS}/taken/enabled", False)
    before = set(tmp_path.rglob("*"))
    for name in ["../x", "/x", "a.b", "a?", "a*", "a|", 'a"', "a\n", "a\0", "@lcm"]:
        assert manager.install(name, link_archive()) == [False, "parameter 'name' has invalid characters"], name
    for name, why in [("", "cannot name a link"), ("rescan", "cannot name a link"), ("broker", "cannot name a link"),
                      ("x" * 300, "File name too long")]:
        assert manager.install(name, link_archive()) == Failed("install link failed", why), name
    assert manager.install("taken", link_archive()) == Failed("install link failed", "'taken' is installed already")
    unpacked = "the archive could not be unpacked"
    for files, why in [({"dslink.json": manifest(), "../../../x": ""}, unpacked), ({str(tmp_path / "x"): ""}, "dslink.json not found"),
                       ({"run": IDLE}, "dslink.json not found"), ({}, unpacked),
                       ({"dslink.json": manifest()}, "main, 'run', that is no file"),
                       ({"dslink.json": manifest(), "run/x": ""}, "main, 'run', that is no file"),
                       ({"dslink.json": manifest(main="../../../bin/true")}, "outside the link's folder"),
                       ({"dslink.json": "[" * 100_000}, "dslink.json is invalid")]:
        assert manager.install("x", zipped(files)) == Failed("install link failed", why), files
    assert manager.act("file_install", name="x", zip=BYTES + "!") == Failed("install link failed",
                                                                     "the zip's base64 cannot be read")
    assert {path.name for path in set(tmp_path.rglob("*")) - before} <= {"data.json", "data.json.new"}
    assert manager.broker.read_json("manager.json")["enabled_links"] == {"taken": False}

    manager.broker.stop()
    assert manager.start().children() == ACTIONS | {"taken"}


def test_an_archive_leaves_nothing_that_others_may_change_and_only_its_program_runnable(manager):
    archive = io.BytesIO()
    with zipfile.ZipFile(archive, "w") as writer:
        for name, content in {"dslink.json": manifest(), "run": IDLE, "tool": IDLE, "notes": ""}.items():
            entry = zipfile.ZipInfo(name)
            entry.external_attr = 0o100777 << 16
            writer.writestr(entry, content)
    assert manager.install("demo", archive.getvalue()) == INSTALLED
    folder = manager.folder / "dslinks" / "demo"
    modes = {name: (folder / name).stat().st_mode & 0o777 for name in ["dslink.json", "run", "tool", "notes"]}
    assert modes == {"dslink.json": 0o640, "run": 0o750, "tool": 0o640, "notes": 0o640}
    assert is_running(manager.run("demo"))


def test_the_files_of_a_running_broker_are_for_its_user_and_group_only(manager, responder):
    manager.install("meter", link_archive(responder))
    manager.run("meter")
    manager.await_node("meter/path")
    manager.peer.add_token()
    sid = manager.peer.subscribe(manager.get("meter/path") + "/counter", qos=3)
    manager.peer.wait(lambda: manager.peer.values[sid], "a counter value")
    manager.peer.outcome("/data/addNode", Name="a")
    manager.peer.outcome("/sys/updateDefaultPermission", Data='[["default", "config"]]')  # the broker's broker.json
    wider = {str(path.relative_to(manager.folder)): oct(path.stat().st_mode & 0o777)
             for path in manager.folder.rglob("*")
             if path.stat().st_mode & (0o027 if path.is_dir() else 0o137) and path.name != "run"}
    assert wider == {}


def test_bad_folders_do_not_keep_the_others_from_loading(site):
    manager = Manager(site)
    for name in ("a?b", "start_all", ".staging-1"):
        manager.put(name, {"dslink.json": manifest()})
    manager.put("array", {"dslink.json": "[]"})
    (manager.put("unreadable", {}) / "dslink.json").mkdir()
    manager.put("odd", {"dslink.json": manifest(version=1, configs={
        "a/b": {}, "number": {"type": 5, "default": 7}, "url": {"type": "url", "default": "u", "value": "v"}}),
        "run": IDLE})

    assert manager.start().children() == ACTIONS | {"odd"}
    assert manager.children("odd/configs") == {"get_nodes", "set_nodes", "name", "broker", "number", "url"}
    values = [manager.get(f"odd/{path}") for path in ("version", "configs/number", "configs/url", "configs/broker")]
    assert values == ["", 7, "v", manager.broker.url]
    assert not (manager.folder / "dslinks/.staging-1").exists()


def test_a_scan_starts_new_links_and_stops_those_that_have_gone(site):
    manager = Manager(site, enabled_links={"renamed": True}).start()
    manager.install("demo", link_archive())
    pid = manager.run("demo")
    (manager.folder / "dslinks/demo").rename(manager.folder / "dslinks/renamed")
    manager.act("rescan")
    eventually(lambda: set(manager.pids()) == {"renamed"})
    assert not is_running(pid)
    manager.await_node("demo", present=False)

    killed = manager.pids()["renamed"]
    os.kill(killed, signal.SIGKILL)
    eventually(lambda: not manager.pids(), "the dead link to be noticed")
    manager.broker.await_log(f"(10003): Process SIGNALLED: , renamed, {killed}, SIGKILL (9)")
    manager.await_value("renamed/state", "stopped")
    manager.act("start_all")
    manager.await_value("renamed/state", "started")


def test_a_restarted_broker_adopts_its_links_and_nothing_else(manager, responder):
    manager.install("demo", link_archive(responder))
    manager.install("other", link_archive())
    pid = manager.run("demo")
    manager.broker.kill()
    with contextlib.ExitStack() as cleanup:
        cleanup.callback(lambda: is_running(pid) and os.kill(pid, signal.SIGKILL))
        stranger = cleanup.enter_context(subprocess.Popen(["sleep", "600"]))
        cleanup.callback(stranger.kill)
        (manager.folder / ".pids").write_text(json.dumps({pid: "demo", stranger.pid: "other"}))

        manager.start().await_value("demo/state", "connected")
        other = eventually(lambda: manager.pids().get("other"), "the enabled link to be started")
        assert manager.pids()["demo"] == pid and other != stranger.pid
        manager.broker.stop()
        assert not is_running(pid) and not is_running(other) and manager.pids() == {}
        assert stranger.poll() is None


def test_a_second_broker_in_the_same_folder_ends_at_once_and_changes_nothing(manager):
    manager.install("demo", link_archive())
    pid = manager.run("demo")
    before = {path: path.read_bytes() for path in manager.folder.rglob("*") if path.is_file()}
    second = subprocess.run([manager.site.programs / "corvel"], cwd=manager.folder, capture_output=True,
                            timeout=PATIENCE)
    assert second.returncode == 1
    assert f"{manager.folder}\" is in use by another broker" in second.stderr.decode()
    assert {path: path.read_bytes() for path in manager.folder.rglob("*") if path.is_file()} == before
    assert is_running(pid) and manager.pids() == {"demo": pid}


def test_values_flow_on_one_worker_while_a_stubborn_link_is_stopped(site):
    manager = Manager(site, workers=1).start()
    manager.install("demo", link_archive("#!/bin/sh\ntrap '' TERM\necho ready\nexec sleep 600\n"))
    device = site.device().connect(manager.broker.port)
    sid = manager.peer.subscribe(device.path + "/x")

    def a_value_overtakes_the_stop(run):
        pid = manager.run("demo")
        eventually(lambda: manager.act("demo/get_log", lines=run) == ["ready\n" * run])
        asked = time.monotonic()
        manager.peer.set(f"{LINKS}/demo/enabled", False)
        manager.broker.await_log("Stopping DSLink demo", times=run)
        device.publish("/x", run)
        manager.peer.await_value(sid, run)
        overtaken = is_running(pid)
        eventually(lambda: not manager.pids(), "the link to be killed")
        assert time.monotonic() - asked >= 4.5 and not is_running(pid) and manager.get("demo/state") == "stopped"
        return overtaken

    # A busy machine may miss the grace of SIGTERM once; a worker that waited for the link would miss it every time.
    assert any(map(a_value_overtakes_the_stop, [1, 2, 3]))


def test_stubborn_links_are_stopped_together(site):
    manager = Manager(site).start()
    names = [f"stubborn{index}" for index in range(10)]
    for name in names:
        manager.install(name, link_archive("#!/bin/sh\ntrap '' TERM\necho ready\nexec sleep 600\n"))
        manager.run(name)
    for name in names:
        eventually(lambda: manager.act(f"{name}/get_log", lines=1) == ["ready\n"], f"{name} to trap SIGTERM")
    pids = manager.pids().values()
    manager.broker.stop()
    lines = manager.broker.log.splitlines()
    stopping = [index for index, line in enumerate(lines) if "Stopping DSLink stubborn" in line]
    killed = [index for index, line in enumerate(lines) if "ignored SIGTERM and is killed" in line]
    assert len(stopping) == len(killed) == len(names)
    assert max(stopping) < min(killed)  # every link had its SIGTERM before any was killed
    assert not any(map(is_running, pids))


def test_a_stop_ends_a_stubborn_link_with_all_that_it_started_within_five_seconds(site):
    manager = Manager(site).start()
    manager.install("demo", link_archive("#!/bin/sh\ntrap '' TERM\nsleep 1234 &\necho $! > child\necho ready\n"
                                         "exec sleep 600\n"))
    pid = manager.run("demo")
    eventually(lambda: manager.act("demo/get_log", lines=1) == ["ready\n"], "the link to trap SIGTERM")
    child = int((manager.folder / "dslinks/demo/child").read_text())
    sanitized = manager.broker.sanitized  # whose own stop takes longer
    asked = time.monotonic()
    manager.broker.stop()
    if not sanitized:
        assert time.monotonic() - asked < 6  # the five seconds of the page, and a margin for a busy machine
    assert not is_running(pid) and not is_running(child)


def test_enabled_links_start_side_by_side_and_show_started_at_once(site):
    names = [f"link{index}" for index in range(20)]
    manager = Manager(site, enabled_links=dict.fromkeys(names, True))
    for name in names:
        manager.put(name, {"dslink.json": manifest(), "run": IDLE})
    manager.start()
    asked = time.monotonic()
    assert manager.install("late", link_archive()) == INSTALLED
    assert time.monotonic() - asked < 10  # one start after another would take twenty seconds
    eventually(lambda: len(manager.pids()) == len(names), "every enabled link to run")
    # A pid is recorded as its process starts, just before its node is told.
    eventually(lambda: {manager.get(f"{name}/state") for name in names} == {"started"}, "every link shown started")
    pid = manager.run("late")
    eventually(lambda: manager.get("late/state") == "started", "the late link shown started")
    assert is_running(pid)


def test_a_link_renamed_under_its_configs_is_shown_connected_with_its_path(manager, responder):
    manager.install("demo", link_archive(responder, configs={"name": {"type": "string", "default": "demo"}}))
    manager.peer.set(f"{LINKS}/demo/configs/name", "renamed")
    manager.run("demo")
    manager.await_value("demo/state", "connected")
    assert manager.get("demo/path") == "/downstream/renamed"
    manager.broker.stop()
    manager.start()
    manager.await_value("demo/state", "connected")
    assert manager.get("demo/path") == "/downstream/renamed"


def test_a_link_that_is_disabled_before_its_turn_to_start_stays_off(site):
    names = ["a", "b", "c"]  # each start takes a second
    manager = Manager(site, enabled_links=dict.fromkeys(names, True))
    for name in names:
        manager.put(name, {"dslink.json": manifest(), "run": IDLE})
    manager.start()
    for name in names:
        manager.peer.set(f"{LINKS}/{name}/enabled", False)
    manager.act("a/get_log", lines=1)  # waits its turn behind the starts and the stops
    assert manager.pids() == {}
    assert manager.broker.read_json("manager.json")["enabled_links"] == dict.fromkeys(names, False)


def test_links_come_from_a_trusted_repository(site, repository):
    manager = Manager(site, offline=False, link_repository_url=f"{repository.url}/links.json",
                      ca_file=str(repository.certificate))
    manager.put("demo", {"dslink.json": manifest(), "run": IDLE})
    manager.start().await_node("install_repo")
    assert manager.peer.list(f"{LINKS}/install_repo")["$params"][1]["type"] == "enum[Another,Demo]"
    assert manager.act("install_repo", name="listed", link="Demo") == INSTALLED
    assert manager.act("install_repo", name="unlisted", link="Another") == Failed(
        "install link failed", "the repository lists no link with the displayName Another")
    assert manager.act("install_url", name="fetched", url=f"{repository.url}/demo.zip") == INSTALLED
    assert "update_repo" not in manager.children("fetched")
    plain = repository.url.replace("https://", "http://") + "/demo.zip"
    assert manager.act("install_url", name="plain", url=plain) == Failed(
        "install link failed", f"the address {plain} does not begin with https://, and links are downloaded only over TLS")

    assert manager.act("fetched/update_url", url=f"{repository.url}/missing.zip") == Failed(
        "update link failed", "HTTP status code not 'OK': 404")
    assert manager.act("fetched/update_url", url=f"{repository.url}/demo.zip") == UPDATED
    assert manager.act("demo/update_repo") == UPDATED
    manager.await_value("demo/version", "2")


@pytest.mark.parametrize("settings, answer", [
    ({}, NOT_INSTALLED), ({"certs_path": "missing", "ca_file": "missing"}, NOT_INSTALLED),
    ({"ssl_verify_peer": False}, INSTALLED)])
def test_an_untrusted_server_is_used_only_if_checks_are_switched_off(site, repository, settings, answer):
    assert Manager(site, **settings).start().act("install_url", name="x", url=f"{repository.url}/demo.zip") == answer


def test_a_download_that_is_too_slow_or_too_large_fails_within_its_bounds(site, repository):
    repository.files["/large.zip"] = link_archive() + b"\0" * (2 << 20)
    manager = Manager(site, ca_file=str(repository.certificate), download_time_limit_seconds=2,
                      download_size_limit_bytes=1 << 20).start()
    manager.install("demo", link_archive())
    for path in ("/trickle.zip", "/large.zip"):
        rid = manager.peer.request("invoke", path=f"{LINKS}/install_url", params={"name": "x", "url": repository.url + path})
        assert manager.act("demo/get_log", lines=1) == [""]  # beside the download
        assert manager.peer.response(rid)["updates"] == [NOT_INSTALLED]
    assert not list(manager.folder.glob("????-????-*")) and not (manager.folder / "dslinks/x").exists()
    manager.broker.await_log("body limit exceeded")


def test_a_trickling_download_holds_up_no_other_install_or_update(site, repository):
    manager = Manager(site, ca_file=str(repository.certificate), download_size_limit_bytes=2 << 30).start()
    manager.install("demo", link_archive())
    slow = manager.peer.request("invoke", path=f"{LINKS}/install_url",
                                params={"name": "slow", "url": f"{repository.url}/trickle.zip"})
    assert repository.trickling.wait(PATIENCE)
    assert manager.act("install_url", name="quick", url=f"{repository.url}/demo.zip") == INSTALLED
    assert manager.act("demo/update_url", url=f"{repository.url}/demo.zip") == UPDATED
    assert not manager.peer.responses[slow]
    repository.ended.set()
    assert manager.peer.response(slow)["updates"] == [NOT_INSTALLED]
    assert not list(manager.folder.glob("????-????-*")) and not (manager.folder / "dslinks/slow").exists()


def test_an_archive_that_unpacks_beyond_its_bounds_leaves_nothing(site):
    manager = Manager(site, unpack_size_limit_bytes=1 << 20).start()
    bomb = io.BytesIO()
    with zipfile.ZipFile(bomb, "w", zipfile.ZIP_DEFLATED) as writer:
        writer.writestr("dslink.json", manifest())
        writer.writestr("run", b"\0" * (64 << 20))
    assert len(bomb.getvalue()) < 1 << 20
    assert manager.install("bomb", bomb.getvalue()) == NOT_INSTALLED
    assert os.listdir(manager.folder / "dslinks") == [] and not list(manager.folder.glob("????-????-*"))
    assert manager.install("small", link_archive()) == INSTALLED


def test_without_its_ca_file_a_download_trusts_what_the_system_trusts(site, repository, monkeypatch):
    monkeypatch.setenv("SSL_CERT_FILE", str(repository.certificate))
    manager = Manager(site, ca_file="missing.crt", certs_path="missing").start()
    for name in ("a", "b"):
        assert manager.act("install_url", name=name, url=f"{repository.url}/demo.zip") == INSTALLED
    manager.broker.await_log("The CA file missing.crt does not exist")
    assert manager.broker.log.count("The CA file missing.crt does not exist") == 1


def test_an_oversized_list_counts_as_empty(site, repository):
    repository.files["/links.json"] += b" " * (9 << 20)
    manager = Manager(site, offline=False, link_repository_url=f"{repository.url}/links.json", ssl_verify_peer=False)
    manager.start().await_node("install_repo")
    assert manager.act("install_repo", name="x", link="Demo") == NOT_INSTALLED


def test_a_silent_server_holds_up_neither_the_manager_nor_its_end(site):
    with socket.create_server((LOCAL, 0)) as server:
        server.settimeout(PATIENCE)
        url = f"https://{LOCAL}:{server.getsockname()[1]}/"
        manager = Manager(site, workers=1, offline=False, link_repository_url=url).start()
        assert manager.install("demo", link_archive()) == INSTALLED
        manager.peer.request("invoke", path=f"{LINKS}/install_url", params={"name": "x", "url": url})
        with server.accept()[0], server.accept()[0]:
            manager.broker.stop()
    assert manager.broker.log.count("Operation canceled") == 2
    assert not list(manager.folder.glob("????-????-*"))


def test_the_download_of_a_killed_broker_is_cleared_away_at_the_next_start(site):
    with socket.create_server((LOCAL, 0)) as server:
        server.settimeout(PATIENCE)
        manager = Manager(site).start()
        url = f"https://{LOCAL}:{server.getsockname()[1]}/"
        manager.peer.request("invoke", path=f"{LINKS}/install_url", params={"name": "x", "url": url})
        with server.accept()[0]:
            download, = eventually(lambda: list(manager.folder.glob("????-????-????-????")), "the download")
            manager.broker.kill()
    kept = [manager.folder / name for name in ("0123-4567-89ab-cdef.zip", "0123-4567-89AB-CDEF")]
    for path in kept:
        path.write_text("not the manager's")
    manager.start()
    assert not download.exists() and all(path.exists() for path in kept)


def test_secrets_reach_the_link_but_neither_readers_nor_the_log(site):
    manager = Manager(site, environment_variables={"c": {"API_KEY": "env-secret"}})
    (manager.folder / "logs").mkdir()
    manager.start("--log_file", "logs/broker.log", "--debug_level", "l5")
    configs = {"token": {"default": "old-secret"}, "db_password": {"default": "db-secret"},
               "pin": {"type": "password", "default": "pin-secret"}}
    manager.install("demo", link_archive('#!/bin/sh\necho "$API_KEY $*"\n', configs=configs))
    shown = {name: manager.peer.subscribe(f"{LINKS}/demo/configs/{name}", qos=1) for name in configs}
    for name in ("token", "db_password"):
        for value in ("new-secret", "***"):
            assert "error" not in manager.peer.set(f"{LINKS}/demo/configs/{name}", value)
    manager.act("demo/start")
    # Read from the file: at debug level 5 the reply of get_log would log what the link printed.
    link_log = manager.folder / "logs/demo.log"
    printed = eventually(lambda: link_log.exists() and link_log.read_text())
    assert printed == (f"env-secret --name demo --broker {manager.broker.url} --token new-secret"
                       " --db_password new-secret --pin pin-secret\n")
    for name, sid in shown.items():
        assert set(manager.peer.values[sid]) == {"***"}, name

    (log,), = manager.peer.invoke("/sys/get_server_log", lines=1000)["updates"]
    assert "--token *** --db_password *** --pin ***" in log and "API_KEY" in log and "-secret" not in log
    assert manager.peer.invoke("/sys/clear_server_log")["updates"] == [[True]]
    manager.act("demo/uninstall")
    manager.await_node("demo", present=False)
    stored = manager.broker.read_json("manager.json")
    assert "demo" not in stored["configs"] and "demo" not in stored["enabled_links"]
    log = (manager.folder / "logs/broker.log").read_text()
    assert "Execute" not in log and "\0" not in log and "-secret" not in log


def test_a_log_too_long_for_one_message_comes_as_its_last_lines_that_fit(manager):
    manager.install("demo", link_archive())
    line = '"quoted" ' * 11 + "\n"  # half as long again in JSON
    (manager.folder / "logs/demo.log").write_text(line * ((20 << 20) // len(line)) + "last\n")
    log, = manager.act("demo/get_log", lines=2**31 - 1)
    assert log.endswith(line + "last\n") and log.startswith('"quoted"')
    assert 15 << 20 < len(json.dumps(log)) < 16 << 20


def test_parameters_are_checked(manager):
    manager.install("demo", link_archive())
    invalid_lines = ["Cannot return logs for invalid input!"]
    for action, params, answer in [
        ("install_url", {"name": 5}, [False, "parameter 'name' is required"]),
        ("install_url", {"name": "x"}, [False, "parameter 'url' is required"]),
        ("install_repo", {"name": "x"}, [False, "parameter 'link' is required"]),
        ("file_install", {"name": "x", "zip": "text"}, [False, "parameter 'zip' is not valid binary data"]),
        ("demo/update_file", {}, [False, "parameter 'zip' is required"]),
        ("demo/get_log", {"lines": 0}, [""]),
        ("demo/get_log", {"lines": -1}, invalid_lines),
        ("demo/get_log", {"lines": 2.5}, invalid_lines),
        ("demo/get_log", {"lines": 2**31}, ["Unknown exception"]),
        ("demo/clear_log", {}, [False]),
        ("demo/configs/get_nodes", {}, ["", False]),
        ("demo/configs/set_nodes", {"nodes": " {} "}, [True]),
        ("demo/configs/set_nodes", {"nodes": "{} x"}, [False]),
        ("demo/configs/set_nodes", {"nodes": "[" * 100_000}, [False]),
        ("demo/configs/get_nodes", {}, [" {} ", True]),
    ]:
        assert manager.act(action, **params) == answer, action
    assert manager.peer.invoke("/sys/get_server_log", lines=0)["updates"] == [invalid_lines]
    assert "error" in manager.peer.invoke("/sys/get_server_log", lines=2**31)
