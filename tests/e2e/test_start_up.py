"""The broker as a program, and the nodes that it offers itself."""

import json
import signal
import socket
import subprocess

import pytest

from dsa import STRANGER, Refused
from programs import Port, write_certificate
from waiting import PATIENCE, eventually


@pytest.mark.parametrize("spoil, reason", [
    (lambda broker: (broker.folder / "server.pem").unlink(), "server.pem"),
    (lambda broker: socket.create_server(("", broker.port)),
     "bind failed - Address already in use - 0.0.0.0:{broker.port} (IPv4-only): the port is set by `http.port`"),
    (lambda broker: (broker.folder / "conns.json").write_text("{broken"),
     "JSON parse error: 1, Missing a name for object member.: in {broker.folder}/conns.json, which the broker never"),
    (lambda broker: (broker.folder / "conns.json").mkdir(), "Not a regular file"),
    (lambda broker: (broker.folder / "tokens").touch(), "is not a directory"),
], ids=["certificate", "port", "broken-conns", "unreadable-conns", "tokens"])
def test_a_failed_start_is_fatal(site, spoil, reason):
    broker = site.broker(tls=True)
    _obstacle = spoil(broker)
    assert broker.launch().exit_code() == 1
    [fatal] = [line for line in broker.log.splitlines() if "FATAL" in line]
    assert "(3060)" in fatal and reason.format(broker=broker) in fatal


def test_a_broker_without_its_certificate_says_how_to_make_one(site):
    broker = site.broker(tls=True)
    for name in ("server.pem", "key.pem"):
        (broker.folder / name).unlink()
    assert broker.launch().exit_code() == 1
    [fatal] = [line for line in broker.log.splitlines() if "FATAL" in line]
    assert f"{broker.folder}/server.pem and {broker.folder}/key.pem - No such file or directory" in fatal
    command = fatal.split("`")[1]
    subprocess.run(command.split(), cwd="/", capture_output=True, check=True, timeout=PATIENCE)
    broker.start()
    assert site.peer().connect(broker.tls_port, tls=True).get("/sys/dist") == "Corvel"


def test_a_fresh_broker_lets_a_link_of_another_host_in_only_with_a_token(site):
    port = Port()
    broker = site.program("corvel", "--port_s", port.number)
    write_certificate(broker.folder / "server.pem", broker.folder / "key.pem")
    (broker.folder / "manager.json").write_text(json.dumps({"offline": True}))
    try:
        broker.launch()
        eventually(lambda: port.is_listening() or not broker.running, "the broker to listen")
        assert json.loads((broker.folder / "broker.json").read_text())["allowAllLinks"] is False
        with pytest.raises(Refused):  # no stranger may come in, and with the default level config install links
            site.peer("stranger", address=STRANGER).hello(port.number, tls=True)
        operator = site.peer("operator").connect(port.number, tls=True)  # a local link needs no token
        token = operator.add_token()
        site.peer("invited", token=token, address=STRANGER).connect(port.number, tls=True)
        assert "(2008)" not in broker.log

        # An operator who opens the door keeps it open, and is told once what it lets in.
        broker.stop()
        settings = json.loads((broker.folder / "broker.json").read_text())
        (broker.folder / "broker.json").write_text(json.dumps(settings | {"allowAllLinks": True}))
        broker.launch()
        eventually(lambda: port.is_listening() or not broker.running, "the broker to listen")
        site.peer("stranger", address=STRANGER).connect(port.number, tls=True)
        assert json.loads((broker.folder / "broker.json").read_text())["allowAllLinks"] is True
        [warning] = [line for line in broker.log.splitlines() if "(2008)" in line]
        assert ("WARNING(2008): New links from any host are admitted without a token, allowAllLinks is true in "
                "broker.json, they get the default permission level config, which lets them install and start "
                "programs through /sys/links, set allowAllLinks to false") in warning
    finally:
        port.release()


@pytest.mark.parametrize("scheme", ["http", "https"])
def test_a_link_names_the_broker_that_it_cannot_reach(site, scheme):
    unused = Port()
    url = f"{scheme}://127.0.0.1:{unused.number}"
    link = site.program("example_responder", "--broker", f"{url}/conn").launch()
    link.await_log(url)
    [line] = {line.split("] ", 1)[1] for line in link.log.splitlines() if url in line}
    assert line.startswith("ERROR(1002): Cannot connect via HTTP to host, system:111, Connection refused, ")
    # Only a TLS handshake would accept a self-signed broker, so a link that speaks HTTP does not warn of it.
    assert "Self signed TLS certificates are allowed" not in link.log
    unused.release()


@pytest.mark.parametrize("settings, arguments, code, text", [
    ({}, ["--version"], 0, "Corvel Broker version: 1.1.2.62e4a0a\nSylvan SDK version: 1.0.15.62e4a0a\n"),
    ({}, ["--help"], 0, "allowed options:"),
    ({}, ["--port=-1"], 1, "Error when parsing option"),
    ({}, ["--workers=0"], 1, "Invalid number of worker"),
    ({"workers": "many"}, [], 1, "(3059)"),
    ({"allowAllLink": False}, [], 1, "`allowAllLink` is no setting, but one edit from `allowAllLinks`"),
])
def test_the_program_says_why_it_does_not_run(site, settings, arguments, code, text):
    broker = site.broker(**settings).launch(*arguments)
    assert broker.exit_code() == code
    assert text in broker.log


@pytest.mark.parametrize("program", ["corvel", "example_responder", "example_requester"])
def test_help_and_version_go_to_standard_output_and_create_nothing(site, tmp_path, program):
    folder = tmp_path / "empty"
    folder.mkdir()
    for arguments in (["--help"], ["-h"], ["--version"]):
        done = subprocess.run([site.programs / program, *arguments], cwd=folder, capture_output=True, timeout=PATIENCE)
        assert (done.returncode, done.stderr) == (0, b""), arguments
        assert done.stdout.strip(), arguments
    assert not list(folder.iterdir())


def test_one_worker_serves_logs_to_a_file_and_stops_on_an_interrupt(site):
    broker = site.broker(workers=1).start("--log_file", "broker.log")
    assert site.peer().connect(broker.port).get("/sys/dist") == "Corvel"
    broker.process.send_signal(signal.SIGINT)
    assert broker.exit_code() == 0
    assert f"(1002): Started listening on port, {broker.port}, IPv4-only" in (broker.folder / "broker.log").read_text()
    assert "data" in broker.read_json("data.json")


def test_a_hangup_only_opens_the_log_file_again(site):
    broker = site.broker().start("--log_file", "broker.log")
    peer = site.peer().connect(broker.port)
    (broker.folder / "broker.log").rename(broker.folder / "broker.log.1")
    broker.process.send_signal(signal.SIGHUP)
    eventually(lambda: (broker.folder / "broker.log").exists(), "a new log file")
    assert "error" not in peer.invoke("/sys/set_log_level", Level="warning")
    eventually(lambda: "(3054)" in (broker.folder / "broker.log").read_text(), "the new file to be written")
    assert "(3054)" not in (broker.folder / "broker.log.1").read_text()
    broker.stop()


def test_the_broker_describes_itself(peer):
    root = peer.list("/")
    assert (root["$is"], root["$downstream"], len(root["$uid"])) == ("dsa/broker", "/downstream", 58)
    assert [name for name in root if name[0] != "$"] == ["defs", "downstream", "upstream", "sys", "data"]

    own = ["tokens", "clear_conns", "broker version", "build_number", "sdk version", "startTime", "version",
           "dataOutPerSecond", "dataInPerSecond", "messagesInPerSecond", "messagesOutPerSecond", "dist",
           "set_log_level"]
    assert [name for name in peer.list("/sys") if name in own] == own
    assert peer.get("/sys/version") == "1.1.2"

    sid = peer.subscribe("/sys/messagesInPerSecond")
    peer.wait(lambda: any(peer.values[sid]), "a rate above zero")


def test_the_log_level_changes_at_run_time(broker, peer):
    [level] = peer.list("/sys/set_log_level")["$params"]
    assert (level["default"], level["editor"]) == ("info", "enum[fatal,error,warning,info,debug]")
    assert "error" in peer.invoke("/sys/set_log_level")
    for bogus in ["bogus", "", "l5"]:
        assert peer.outcome("/sys/set_log_level", Level=bogus) == "Level must be one of fatal,error,warning,info,debug"
    assert "DEBUG" not in broker.log and "(3054)" not in broker.log
    for _ in range(2):
        assert "error" not in peer.invoke("/sys/set_log_level", Level="debug")
    broker.await_log("Log level is still: debug")
    broker.await_log("(3054): Log level changed by user, debug")
    assert broker.log.count("(3054): Log level changed by user, debug") == 1


def test_the_log_tells_how_each_link_ended(site):
    broker = site.broker().start()
    responder = site.program("example_responder", "--broker", broker.url)
    ends = [(responder.stop, "The WebSocket stream was gracefully closed"), (responder.kill, "End of file"),
            (broker.stop, "the broker stopped")]
    for times, (end, reason) in enumerate(ends, 1):
        responder.launch().await_log("responder: connected")
        broker.await_log("INFO(1004): Link connected, /downstream/example_responder", times)
        end()
        if end == broker.stop:
            break
        broker.await_log("INFO(1005): Link disconnected, /downstream/example_responder", times)
    lines = [line for line in broker.log.splitlines() if "(1005)" in line]
    assert len(lines) == len(ends) and all(reason in line for line, (_, reason) in zip(lines, ends)), lines


def test_a_link_told_the_wrong_scheme_for_a_port_says_which_it_needs(site):
    broker = site.broker(tls=True).start()
    for url, hint in [(f"http://localhost:{broker.tls_port}/conn", "if that port serves HTTPS, the URL needs https://"),
                      (f"https://localhost:{broker.port}/conn", "if that port serves plain HTTP, the URL needs http://")]:
        site.program("example_responder", "--broker", url).launch().await_log(hint)
    # A self-signed broker that the link does not take on trust.
    site.program("example_responder", "--broker", broker.tls_url, "--ssl-self-signed", "0").launch().await_log(
        "the server's certificate is not trusted here: give --ssl-ca-file the server's certificate")
