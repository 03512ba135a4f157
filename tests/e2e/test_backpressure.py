"""What peers that flood the broker, or read slowly or not at all, cost it and the peers beside them."""

import json
import multiprocessing
import threading
import time

import pytest
import websocket

from dsa import TIMESTAMP, Device, Peer
from waiting import PATIENCE, eventually

MEGABYTE = 1 << 20


class Deaf(Peer):
    """Never reads its socket."""

    def _read(self):
        pass


class Mute(Peer):
    """Reads everything, as fast as it comes, and acknowledges nothing."""

    def _read(self):
        try:
            while self._socket.recv_data():
                pass
        except (OSError, websocket.WebSocketException):
            pass


def flood(kind, port, until):
    """In a process of its own: sends frames of 2,000 lists and closes of /sys as fast as the broker takes them."""
    peer = kind("flooder")
    peer.shake_hands(port)
    rids = iter(range(1, 1 << 31))
    try:
        while time.monotonic() < until:
            requests = []
            for rid in (next(rids) for _ in range(2000)):
                requests += [{"rid": rid, "method": "list", "path": "/sys"}, {"rid": rid, "method": "close"}]
            peer.send_text(json.dumps({"msg": 1, "requests": requests}))
    except (OSError, websocket.WebSocketException):
        pass
    threading.Event().wait()  # until the test ends it


@pytest.mark.parametrize("kind", [Deaf, Mute])
def test_a_peer_that_floods_requests_without_reading_or_acknowledging_costs_little_and_stalls_nobody(
        site, broker, device, peer, kind):
    sid = peer.subscribe(device.path + "/x")
    device.publish("/x", 0)
    peer.await_value(sid, 0)
    idle = broker.resident

    until = time.monotonic() + 10
    flooder = multiprocessing.get_context("fork").Process(target=flood, args=(kind, broker.port, until), daemon=True)
    flooder.start()

    # Meanwhile the device's values go on reaching their subscriber, one after another.
    peak, published = idle, 0
    while time.monotonic() < until:
        published += 1
        device.publish("/x", published)
        peer.wait(lambda: published in peer.values[sid], f"value {published}")
        peak = max(peak, broker.resident)
    print(f"resident bytes idle {idle}, peak {peak - idle} over idle, {published} values relayed")
    assert published >= 20
    # A frame of small requests asks for far more than it weighs: while the requests of the frames already read all went
    # on after reading had stopped, a deaf peer cost some 650 MB. A mute one that takes all the broker writes, at some
    # 100 MB/s, cost 100 to 120 MB while the broker let a budget's worth of responses wait for it.
    if not broker.sanitized:
        assert peak - idle < 50 * MEGABYTE

    # Peers that leave while the broker holds their reading are noticed at once, and what they cost goes with them.
    flooder.kill()
    flooder.join()
    eventually(lambda: broker.sanitized or broker.resident < idle + 20 * MEGABYTE, "the flooder's memory to be freed")
    assert peer.children("/sys")

class Silent(Device):
    """Never answers an invoke."""

    def serve(self, request):
        if request["method"] != "invoke":
            super().serve(request)


def test_a_peer_holds_no_more_streams_and_subscriptions_than_its_bounds(site):
    bound = 100
    broker = site.broker(max_streams_per_link=bound, max_subscriptions_per_link=bound).start()
    device = site.peer("device", Silent).connect(broker.port)
    peer = site.peer().connect(broker.port)

    def first_answer(method, **members):
        return peer.response(peer.request(method, **members))

    def settled():
        """Once answered, whatever came before has reached the broker's count."""
        peer.call("unsubscribe", sids=[])

    def refusal(response):
        return response.get("stream") == "closed" and response.get("error", {}).get("type")

    lists = [first_answer("list", path="/sys") for _ in range(bound - 1)]
    assert all(response["stream"] == "open" for response in lists)
    peer.request("invoke", path=device.path + "/silent", params={})  # the device never answers it
    settled()
    too_many_streams = "Too many open streams on this link"
    assert refusal(first_answer("list", path="/sys")) == too_many_streams
    assert refusal(first_answer("invoke", path=device.path + "/silent", params={})) == too_many_streams
    peer.close(lists[0]["rid"])
    settled()
    assert first_answer("list", path="/sys")["stream"] == "open"

    paths = [{"path": f"{device.path}/n{number}", "sid": number} for number in range(bound + 1)]
    assert "error" not in peer.call("subscribe", paths=paths[:bound])
    assert refusal(peer.call("subscribe", paths=paths[bound:])) == "Too many subscriptions on this link"
    peer.call("unsubscribe", sids=[0])
    assert "error" not in peer.call("subscribe", paths=paths[bound:])
    device.wait(lambda: paths[bound]["path"][len(device.path):] in device.sids, "the last subscription")
    assert len(device.sids) == bound


class Fanned(Device):
    """A responder with a node for each QoS level, to which it publishes the same value at once."""

    nodes = {f"q{level}": {"$is": "node", "$type": "string"} for level in range(4)}

    def publish_round(self, value):
        self.wait(lambda: len(self.sids) == len(self.nodes), "subscriptions to every node")
        msg = self.send(responses=[{"rid": 0, "updates": [[sid, value, TIMESTAMP] for sid in self.sids.values()]}])
        self.wait(lambda: self.acknowledged >= msg, "an acknowledgement")


def round_of(value):
    return int(value.split(":", 1)[0]) if isinstance(value, str) else -1


class Board:
    """What the processes of one fan-out share: the newest round that each subscriber has of level 3. The fast ones
    come first, then the one at half their rate, then the one that stops reading."""

    def __init__(self, fast):
        self.fast = fast
        self.rounds = multiprocessing.get_context("fork").Array("l", [-1] * (fast + 2), lock=False)

    def slowest_fast(self):
        return min(self.rounds[:self.fast])

    def await_condition(self, condition):
        """Polls without an error, for a reader that a failing test will end anyway."""
        deadline = time.monotonic() + PATIENCE
        while not condition() and time.monotonic() < deadline:
            time.sleep(0.001)


class Subscriber(Peer):
    """Reports the newest round it has of level 3 on the board; `pace`, once set, is asked before each read."""

    def __init__(self, name, board, slot):
        super().__init__(name)
        self.board, self.slot, self.pace, self.sid_of = board, slot, None, {}

    def before_reading(self):
        if self.pace:
            self.pace()

    def _receive(self, message):
        super()._receive(message)
        if 3 in self.sid_of and (values := self.values[self.sid_of[3]]):
            self.board.rounds[self.slot] = round_of(values[-1])

    def rounds(self, level):
        return [round_of(value) for value in self.values[self.sid_of[level]] if round_of(value) >= 0]


def subscribe_and_receive(port, device_path, board, slot, kind, last, results):
    """In a process of its own: subscribes each node at its level, receives until it has round `last` of every one,
    and reports all that it had."""
    peer = Subscriber(f"{kind}{slot}", board, slot).connect(port)
    for level in range(4):
        peer.sid_of[level] = peer.subscribe(f"{device_path}/q{level}", level)
    if kind == "stopped":
        peer.pace = lambda: board.await_condition(lambda: board.slowest_fast() >= last)
    elif kind == "half":
        # It reads the round r only once every fast one has had the round 2r.
        peer.pace = lambda: board.await_condition(
            lambda: board.slowest_fast() >= min(last, 2 * max(board.rounds[slot], 1)))
    board.rounds[slot] = max(board.rounds[slot], 0)
    # The slow ones get their last rounds only after the fast ones, however long publishing takes.
    board.await_condition(lambda: board.slowest_fast() >= last)
    for level in range(4):
        peer.wait(lambda: last in peer.rounds(level), f"round {last} at level {level}")
    results.put((slot, kind, {level: peer.rounds(level) for level in range(4)}))
    peer.drop()


def newest_run(rounds):
    """How many rounds the consecutive ones at the end hold."""
    run = 1
    while run < len(rounds) and rounds[-run - 1] == rounds[-run] - 1:
        run += 1
    return run


@pytest.mark.parametrize("size, rounds, kept", [(1000, 400, 8), (1_000_000, 32, 3)], ids=["1KB", "1MB"])
def test_a_stopped_and_a_slow_subscriber_among_twenty_get_what_their_level_keeps_and_hold_up_nobody(
        site, size, rounds, kept):
    queue_bytes = 3_500_000  # room for three values of a megabyte
    broker = site.broker(qos={"default_queue_length": 8, "max_queue_bytes": queue_bytes}).start()
    device = site.peer("device", Fanned).connect(broker.port)
    board = Board(4 if broker.sanitized else 20)
    kinds = ["fast"] * board.fast + ["half", "stopped"]
    context = multiprocessing.get_context("fork")
    results = context.Queue()
    processes = [context.Process(target=subscribe_and_receive, daemon=True,
                                 args=(broker.port, device.path, board, slot, kind, rounds - 1, results))
                 for slot, kind in enumerate(kinds)]
    for process in processes:
        process.start()
    eventually(lambda: min(board.rounds) >= 0, "every subscriber to have subscribed")

    idle = peak = broker.resident
    padding = "x" * (size - 8)
    for number in range(rounds):
        # Two rounds ahead of the slowest fast subscriber at most: a slow one that held up the fan-out stalls this.
        eventually(lambda: board.slowest_fast() >= number - 2, f"every fast subscriber to have round {number - 2}")
        device.publish_round(f"{number}:{padding}")
        peak = max(peak, broker.resident)
    outcomes = sorted(results.get(timeout=PATIENCE) for _ in kinds)
    for process in processes:
        process.join(PATIENCE)
    print(f"{size} B values: peak {(peak - idle) >> 20} MB over idle")

    everything = list(range(rounds))
    for slot, kind, received in outcomes:
        for level, got in received.items():
            assert got == sorted(set(got)) and got[-1] == rounds - 1, (kind, level, got)
        assert received[3] == everything, kind
        if kind == "fast":
            assert received[1] == received[2] == everything
        elif kind == "half":
            assert len(received[0]) < rounds and len(received[1]) < rounds and len(received[2]) < rounds
        else:
            # Before it stopped some went out; of the rest a queue kept the newest that its length and bytes hold.
            assert newest_run(received[0]) == 1
            assert newest_run(received[1]) == newest_run(received[2]) == kept, received
    budgets = len(kinds) * 24 * MEGABYTE + 3 * queue_bytes
    if not broker.sanitized:
        assert peak - idle < budgets
