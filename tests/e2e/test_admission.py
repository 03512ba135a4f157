"""The handshake, and the register of links."""

import base64
import concurrent.futures
import contextlib
import json
import os
import pathlib
import socket
import threading
import time
import unicodedata

import pytest
import websocket

from dsa import LOCAL, STRANGER, Pausing, Refused, digest, to_base64url
from waiting import PATIENCE, eventually


def refusal(attempt, *args, **kwargs):
    """The HTTP status with which the broker refuses; None if it only closes the connection."""
    with pytest.raises(Refused) as refused:
        attempt(*args, **kwargs)
    return refused.value.status


def exchange(port, request_line, fields=""):
    """All that the broker answers to one request."""
    with socket.create_connection((LOCAL, port), PATIENCE) as connection:
        connection.sendall(f"{request_line}\r\nHost: {LOCAL}\r\n{fields}\r\n".encode())
        return connection.makefile(encoding="ascii").read()


def in_parallel(work, items):
    with concurrent.futures.ThreadPoolExecutor(len(items)) as pool:
        return list(pool.map(work, items))


def test_a_refused_request_registers_nothing(site, broker, peer):
    registered = (broker.folder / "conns.json").read_bytes()
    for name in ["a/b", "a?b", "$is", "@link", "a\0b", "a\nb"]:
        assert refusal(site.peer(name).hello, broker.port) == 500, name
    assert refusal(site.peer().hello, broker.port, publicKey=to_base64url(peer.point)) == 500
    for body in ["[[[", "[" * 2**20, "{}", "null"]:
        assert refusal(site.peer().hello, broker.port, body=body) == 500, body[:8]
    for field, value in [("isRequester", "yes"), ("isResponder", "yes"), ("publicKey", 1), ("publicKey", None)]:
        assert refusal(site.peer().hello, broker.port, **{field: value}) == 500, field
    assert refusal(site.peer(address=STRANGER).hello, broker.port) == 500
    for point in [b"short", b"\x04" + bytes(64)]:
        owner = site.peer()
        owner.point, owner.dsid = point, f"peer-{digest(point)}"
        assert refusal(owner.hello, broker.port) == 500
    assert (broker.folder / "conns.json").read_bytes() == registered

    broker.stop()
    assert peer.connect(broker.start().port).list("/downstream").keys() == {"$is", "peer"}


def test_a_new_name_that_would_pass_for_another_is_refused_naming_the_character(site, broker):
    site.peer("meter").connect(broker.port)
    for number, character in enumerate("\u200b\u200d\u202e\u2066\u2028\u2029\u0085\u00ad\ufeff\U000e0041"):
        assert unicodedata.category(character) in {"Cc", "Cf", "Zl", "Zp"}
        # From addresses of their own, whose lines the log limits apart; the name is checked before any token.
        named = site.peer(f"me{character}ter", address=f"127.0.0.{10 + number}")
        assert refusal(named.hello, broker.port) == 500
        broker.await_log(f"the name holds U+{ord(character):04X}, a control or format character")
    site.peer("m\u00e9ter \u65e5\u672c").connect(broker.port)  # letters of any script are names like any
    assert broker.read_json("conns.json").keys() == {"meter", "m\u00e9ter \u65e5\u672c"}


def test_malformed_requests_get_their_error_codes(site, broker):
    upgrade = "Connection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Key: a2V5\r\nSec-WebSocket-Version: 13\r\n"
    known, unknown = site.peer(), site.peer()
    known.hello(broker.port)
    for request_line, fields, code in [
        ("POST /conn HTTP/1.1", "", None),
        ("POST /other?dsId=x HTTP/1.1", "", None),
        (f"POST /conn?dsId={known.dsid} HTTP/1.0", "", None),
        ("POST /conn? HTTP/1.1", "", 1032),
        ("POST /conn?dsId=short HTTP/1.1", "", 5005),
        (f"POST /conn?dsId=%FF{known.dsid} HTTP/1.1", "", 5005),
        (f"POST /conn?dsId=%zz{known.dsid} HTTP/1.1", "", 3031),
        (f"GET /ws?dsId={known.dsid}&auth=x HTTP/1.1", "", 1021),
        ("GET /ws?auth=x HTTP/1.1", upgrade, 1009),
        (f"GET /ws?dsId={unknown.dsid}&auth=x HTTP/1.1", upgrade, 1021),
        (f"GET /ws?dsId={known.dsid} HTTP/1.1", upgrade, 1031),
        (f"GET /ws?dsId={known.dsid}&auth=x HTTP/1.1", upgrade, 1030),
        (f"GET /ws?dsId={known.dsid}&auth=x HTTP/1.1", upgrade, 1030),  # a wrong auth leaves the attempt
    ]:
        answer = exchange(broker.port, request_line, fields)
        assert answer.startswith("HTTP/1.1 500") and f"({code})" in answer if code else not answer, request_line


@pytest.mark.parametrize("tls", [False, True], ids=["http", "https"])
def test_a_stranger_who_guesses_auth_values_cannot_lock_a_link_out(site, tls):
    broker = site.broker(tls=tls).start()
    port = broker.tls_port if tls else broker.port
    device, stranger = site.device(), site.peer(address=STRANGER)

    def guess():
        with pytest.raises(websocket.WebSocketBadStatusException) as refused:
            websocket.create_connection(f"ws://{LOCAL}:{port}/ws?dsId={device.dsid}&auth={'A' * 43}",
                                        socket=stranger._open(port, tls))
        assert refused.value.status_code == 500

    answer = device.hello(port, tls)
    for _ in range(20):
        guess()
    # It sees none of the link's attempts; the first few of its refusals are logged, the rest counted.
    broker.await_log("does not exist in connection attempts", times=5)
    assert broker.log.count("does not exist in connection attempts") == 5
    device.shake_hands(port, tls, answer=answer)

    guessing = threading.Event()

    def flood():
        while not guessing.is_set():
            guess()

    with concurrent.futures.ThreadPoolExecutor(4) as pool:
        guessers = [pool.submit(flood) for _ in range(4)]
        try:
            for _ in range(5):
                device.connect(port, tls)
        finally:
            guessing.set()
        for guesser in guessers:
            guesser.result()


def test_only_the_owner_of_the_key_connects_and_only_once(site, broker, device, peer):
    assert refusal(site.peer().shake_hands, broker.port, auth="A" * 43) == 500

    twin = site.twin(device)
    twin.await_turn()
    twin.shake_hands(broker.port)
    twin.wait(lambda: twin.closed)
    broker.await_log("is already connected - dropping new connection")
    assert peer.invoke(device.path + "/echo", text="first")["updates"] == [["first"]]


def test_a_link_that_leaves_while_far_behind_can_come_back_at_once(site):
    """The broker's goodbye waits behind what the peer has not read: a return that came meanwhile was turned away as
    a second connection of a link still connected, though the first had left."""
    broker = site.broker(max_send_queue_bytes=20 << 20).start()
    device = site.device().connect(broker.port)
    peer = site.peer(kind=Pausing).connect(broker.port)
    peer.pause()
    peer.request("close")  # its acknowledgement wakes the reader, which then pauses
    # Answers of some 30 MB wait for the peer, past its budget: its later frames wait with their requests.
    for _ in range(30):
        peer.request("invoke", path=device.path + "/echo", params={"text": "e" * (1 << 20)})
    device.wait(lambda: len(device.asked("invoke")) >= 20, "the invokes that pass the budget")
    for _ in range(20):
        peer.request("list", path="/sys")
    peer._socket.send_close()
    socket.socket.shutdown(peer._socket.sock, socket.SHUT_WR)

    twin = site.twin(peer)
    twin.await_turn()
    twin.shake_hands(broker.port)
    twin.request("close")
    assert twin.wait(lambda: twin.acknowledged or twin.closed) and twin.acknowledged, "the return was turned away"
    assert "already connected" not in broker.log
    ended = broker.log.index(f"Link disconnected, {peer.path}")
    assert f"Link connected, {peer.path}" in broker.log[ended:], "the new connection was bound before the old ended"


def test_a_link_that_breaks_the_websocket_protocol_can_connect_again_at_once(site, broker):
    violations = {  # each a frame masked with the key 0, and the broker's reason for closing
        b"\x81\x82\0\0\0\0\xC3\x28": "payload was not valid utf8",
        b"\xC1\x80\0\0\0\0": "illegal reserved bits",
        b"\x81\x01x": "frame was unmasked",
        b"\x83\x80\0\0\0\0": "illegal opcode",
    }

    def break_and_return(frame):
        device = site.device().connect(broker.port)
        device._socket.send_close = lambda *args, **kwargs: None  # it keeps its socket open and says nothing
        device._socket.sock.sendall(frame)
        twin = site.twin(device)
        started = time.monotonic()
        twin.connect(broker.port)
        return time.monotonic() - started

    assert max(in_parallel(break_and_return, list(violations))) < 6
    for reason in violations.values():
        broker.await_log(reason)
        assert broker.log.count(reason) == 1, reason


def test_strangers_need_no_token_if_all_links_are_allowed(site):
    broker = site.broker(allowAllLinks=True).start()
    site.peer("local").connect(broker.port)
    site.peer("far", address=STRANGER).connect(broker.port)
    site.peer("guessing", address=STRANGER, token="x" * 48).connect(broker.port)
    groups = {name: entry["$group"] for name, entry in broker.read_json("conns.json").items()}
    assert groups == {"local": ":trustedLink", "far": "", "guessing": ""}


def test_links_of_one_name_get_paths_of_their_own_and_keep_them(site, broker):
    links = [site.peer("thermo") for _ in range(20)] + [site.peer("")]
    paths = in_parallel(lambda link: link.connect(broker.port).path, links)
    assert len(set(paths)) == len(links)
    assert {"/downstream/thermo", "/downstream/thermo-", "/downstream/-"} < set(paths)

    broker.stop()
    broker.start()
    assert in_parallel(lambda link: link.hello(broker.port)["path"], links) == paths


def test_clear_conns_drops_the_links_that_are_away(site, broker, device, peer):
    second = site.device().connect(broker.port)
    rid = peer.request("list", path=device.path)
    device.drop()
    peer.response(rid, lambda response: response["updates"][0][0] == "$disconnectedTs")

    (broker.folder / "conns.json.new").mkdir()
    assert "error" in peer.invoke("/sys/clear_conns")
    assert "device" in peer.list("/downstream")
    (broker.folder / "conns.json.new").rmdir()

    assert "error" not in peer.invoke("/sys/clear_conns")
    assert broker.read_json("conns.json").keys() == {"device-", "peer"}
    assert "device" not in peer.list("/downstream")
    for link, path in [(site.device().connect(broker.port), device.path), (second, "/downstream/device-")]:
        assert link.path == path
        assert peer.invoke(path + "/echo", text="here")["updates"] == [["here"]]


def test_stored_links_return_with_their_groups_and_permissions(site):
    broker = site.broker(defaultPermission=[["default", "read"]])
    device = site.device(address=STRANGER)
    operator, guest = site.peer(address=STRANGER), site.peer(address=STRANGER)
    entry = lambda link, **members: {"$is": "dsa/link", "$$dsId": link.dsid, **members}
    (broker.folder / "conns.json").write_text(json.dumps({
        "a/b": entry(site.peer()),
        "device-": entry(device, x={"?permissions": [["operators", "write"]]}),
        "guest": entry(guest),
        "guest-again": entry(guest),
        "operator": entry(operator, **{"$group": "operators"})}))
    broker.start()

    paths = [link.connect(broker.port).path for link in (device, guest, operator)]
    assert paths == ["/downstream/device-", "/downstream/guest", "/downstream/operator"]
    assert "error" not in operator.set(device.path + "/x", 1)
    assert guest.set(device.path + "/x", 2)["error"]["type"] == "permissionDenied"


def test_many_links_connect_at_once_while_values_flow(site, broker, device, peer):
    sid = peer.subscribe(device.path + "/x", qos=2)
    links = [site.peer(f"link{number}") for number in range(200)]
    connecting = threading.Thread(target=in_parallel, args=(lambda link: link.connect(broker.port), links))
    connecting.start()
    sent = []
    while not sent or connecting.is_alive():
        sent.append(len(sent))
        device.publish("/x", sent[-1])
        peer.await_value(sid, sent[-1])
    assert peer.values[sid] == sent
    assert {link.path for link in links} == {f"/downstream/link{number}" for number in range(200)}
    assert len(broker.read_json("conns.json")) == 202


def test_connections_that_never_finish_their_handshake_cannot_crowd_a_link_out(site):
    bound = 32
    broker = site.broker(tls=True, admission={"max_pending": 4 * bound, "max_pending_per_address": bound}).start()
    descriptors = lambda: len(list(pathlib.Path(f"/proc/{broker.process.pid}/fd").iterdir()))
    idle = []
    for number in range(1000):
        idle.append(socket.create_connection((LOCAL, (broker.port, broker.tls_port)[number % 2]), PATIENCE,
                                             (STRANGER, 0)))
    for _ in range(200):  # and some that drip requests that it refuses
        with socket.create_connection((LOCAL, broker.port), PATIENCE, (STRANGER, 0)) as refused:
            refused.sendall(b"POST /conn HTTP/1.1\r\nHost: x\r\n\r\n")
            refused.makefile().read()
    assert descriptors() < 2 * bound + 64

    # Both get in while the crowd is still there: long before its handshakes could run out of their 30 s.
    started = time.monotonic()
    site.device().connect(broker.tls_port, tls=True)
    site.device().connect(broker.port)
    assert time.monotonic() - started < 10
    for connection in idle:
        connection.close()
    assert broker.log.count("HTTP target is invalid") <= 5


def test_a_hello_stores_nothing_and_new_identities_stop_at_the_bound(site):
    bound = 40
    broker = site.broker(allowAllLinks=True, admission={"max_links": bound}).start()
    peer = site.peer().connect(broker.port)
    strangers = [site.peer(f"s{number}", address=STRANGER) for number in range(bound - 1)]
    answers = in_parallel(lambda stranger: stranger.hello(broker.port), strangers)
    assert broker.read_json("conns.json").keys() == {"peer"}
    assert peer.list("/downstream").keys() == {"$is", "peer"}

    # Each hello holds its link's place until its salt expires: the next new identity finds no room.
    late = site.peer("late", address=STRANGER)
    assert refusal(late.hello, broker.port) == 500
    broker.await_log("Refused a connection, Too many links, address 127.0.0.2, DsId late-")
    strangers[0].shake_hands(broker.port, answer=answers[0])
    assert broker.read_json("conns.json").keys() == {"peer", "s0"}
    assert refusal(late.hello, broker.port) == 500
    for link in (peer, strangers[0]):
        link.drop()
        link.connect(broker.port)


class Flood:
    """Hellos in the name of a link, with its public key, which travels in the clear: as fast as one peer sends them,
    until the end of the block, and for a minute at most. Refusals do not stop it."""

    def __init__(self, port, flooder):
        self._port, self._flooder = port, flooder
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run)
        self.sent = 0

    def _run(self):
        deadline = time.monotonic() + PATIENCE
        while not self._stop.is_set() and time.monotonic() < deadline:
            with contextlib.suppress(Refused):  # as too soon after the link's own hello
                self.sent += 1
                self._flooder.hello(self._port)

    def __enter__(self):
        self._thread.start()
        return self

    def __exit__(self, *failure):
        self._stop.set()
        self._thread.join()


@pytest.mark.parametrize("flooder_address", [STRANGER, LOCAL], ids=["another address", "the link's own address"])
def test_hellos_in_a_links_name_without_its_key_cannot_keep_it_out(site, broker, flooder_address):
    device = site.device().connect(broker.port)
    device.drop()
    flooder = site.twin(device)
    flooder.address = flooder_address
    with Flood(broker.port, flooder) as flood:
        for _ in range(4):
            device.await_turn()
            device.shake_hands(broker.port)  # neither turned away as too soon nor its salt replaced
            device.drop()
    assert flood.sent > 200
    device.connect(broker.port)


def test_a_link_program_comes_in_through_a_flood_of_hellos_in_its_name_from_its_own_address(site, broker):
    link = site.program("example_responder", "--broker", broker.url).launch()
    broker.await_log("Link connected, /downstream/example_responder")
    key_file = next(path for path in link.folder.iterdir() if path.name.endswith("key"))
    flooder = site.peer("example_responder", address=LOCAL)
    flooder.point = base64.urlsafe_b64decode(key_file.read_text().split()[1] + "==")
    flooder.dsid = f"example_responder-{digest(flooder.point)}"
    time.sleep(1)  # the link's hello, which came before it was connected, is then a second old: its turn has come
    with Flood(broker.port, flooder) as flood:
        eventually(lambda: flood.sent > 256, "a flood under way")  # past what the address may hold
        link.stop()
        broker.await_log("Link disconnected, /downstream/example_responder")
        link.launch()
        broker.await_log("Link connected, /downstream/example_responder", times=2)
    assert "refused" not in link.log


def test_a_newcomer_is_refused_when_all_that_could_make_room_are_being_admitted(site):
    broker = site.broker(allowAllLinks=True, admission={"max_pending_per_address": 2})
    broker.start("--debug_level", "l1")
    local = site.peer("local").connect(broker.port)
    conns = broker.folder / "conns.json"
    conns.unlink()
    os.mkfifo(conns)  # which holds up whoever writes it until it is opened for reading
    admitted = [site.peer(f"admitted{number}", address=STRANGER) for number in range(2)]
    with concurrent.futures.ThreadPoolExecutor(2) as pool:
        handshakes = [pool.submit(link.shake_hands, broker.port) for link in admitted]
        try:
            broker.await_log("creating downstream", times=3)
            assert refusal(site.peer("newcomer", address=STRANGER).hello, broker.port) is None
            broker.await_log("all connections that could make room are being admitted")
            local.drop()
            local.connect(broker.port)  # another address has room
        finally:
            os.close(os.open(conns, os.O_RDONLY | os.O_NONBLOCK))
        for handshake in handshakes:
            with contextlib.suppress(Refused):
                handshake.result()
    assert site.peer("newcomer", address=STRANGER).connect(broker.port).path == "/downstream/newcomer"


def test_a_broker_killed_during_its_first_admission_starts_again(site):
    broker = site.broker()
    link = site.peer("first")
    entry = json.dumps({"first": {"$is": "dsa/link", "$$dsId": link.dsid, "$group": ""}}, separators=(",", ":"))
    # The addition writes all but its first byte after the old text, then that byte over the old closing brace.
    (broker.folder / "conns.json").write_text("{}" + entry[2:30])
    broker.start()
    broker.await_log("Dropping an addition that a crash cut short")
    assert broker.read_json("conns.json") == {}
    assert link.connect(broker.port).path == "/downstream/first"


def test_links_admitted_one_after_another_are_added_to_the_file_in_place(site, request):
    broker = site.broker(allowAllLinks=True).start()
    count = 20_000 if request.config.getoption("soak_seconds") else 2_000
    conns = broker.folder / "conns.json"
    inode = os.stat(conns).st_ino  # a whole rewrite renames a new file over it
    paths, started = [], time.monotonic()
    for number in range(count):
        last = site.peer(f"link{number}")
        last.shake_hands(broker.port)
        last.drop()
        paths.append(last.path)
        if (number + 1) % 1000 == 0:
            print(f"links {number - 998} to {number + 1} in {time.monotonic() - started:.2f} s")
            started = time.monotonic()
    assert os.stat(conns).st_ino == inode
    assert paths == [f"/downstream/link{number}" for number in range(count)]

    broker.kill()  # whatever an answer promised is on the disk
    assert len(broker.read_json("conns.json")) == count
    broker.start()
    assert last.hello(broker.port)["path"] == paths[-1]


def test_the_log_tells_of_each_arrival_refusal_and_departure(site, broker):
    peer = site.peer("arrival").connect(broker.port)
    broker.await_log(f"INFO(1004): Link connected, /downstream/arrival, {peer.dsid}, address {LOCAL}")

    stranger = site.peer("stranger", address=STRANGER)
    assert refusal(stranger.connect, broker.port) == 500
    broker.await_log(f"address {STRANGER}, DsId {stranger.dsid}")
    [refused] = [line for line in broker.log.splitlines() if stranger.dsid in line]
    assert "WARNING(1037): Refused a connection, Token not provided, address" in refused

    peer.drop()
    broker.await_log(f"INFO(1005): Link disconnected, /downstream/arrival, {peer.dsid}, address {LOCAL}")
    # The probe that waits for the broker to listen leaves an HTTP connection that ends unread.
    assert [line for line in broker.log.splitlines() if "ERROR" in line and "HTTP" not in line] == []


def test_a_second_copy_of_a_link_program_says_once_that_the_broker_turns_it_away(site, broker):
    first = site.program("example_responder", "--broker", broker.url).launch()
    first.await_log("responder: connected")
    copy = site.program("example_responder", "--broker", broker.url)
    for key_file in first.folder.iterdir():
        if key_file.name.endswith("key"):
            (copy.folder / key_file.name).write_bytes(key_file.read_bytes())
    copy.launch()
    broker.await_log("is already connected - dropping new connection", times=3)
    [line] = [line for line in copy.log.splitlines() if "(1038)" in line and "it ended" in line]
    assert line.split("] ", 1)[1].startswith(
        f"WARNING(1038): The broker refused the connection, {broker.url}, it ended the connection as soon as it had "
        "taken it, as it does while another connection of this link (the same key) is there, its log tells why, in a "
        "line that names the DsId example_responder-")
    assert broker.log.count("Link connected, /downstream/example_responder") == 1
