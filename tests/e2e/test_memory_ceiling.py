"""What peers together can make the broker hold: streams and answers that push back on whoever asks for them, and one
memory ceiling for all the rest."""

import itertools
import json
import threading
import time

import pytest
import websocket

from dsa import STRANGER, Device, Pausing, Refused
from waiting import eventually

MEGABYTE = 1 << 20
ROW = "r" * 1000


class Streamer(Device):
    """A responder whose /rows streams frames of 100 rows of 1 KB to each invoke until the broker closes it, at about
    20 MB/s a stream."""

    nodes = {**Device.nodes, "rows": {"$is": "node", "$invokable": "read"}}

    def shake_hands(self, *arguments, **options):
        super().shake_hands(*arguments, **options)
        self.closed_rids = set()

    def serve(self, request):
        if request["method"] == "close":
            self.closed_rids.add(request["rid"])
        elif request["method"] == "invoke" and request["path"] == "/rows":
            threading.Thread(target=self._stream, args=(request["rid"],), daemon=True).start()
        else:
            super().serve(request)

    def _stream(self, rid):
        rows = json.dumps([[ROW]] * 100)
        try:
            while rid not in self.closed_rids and not self.closed:
                with self._sending:
                    self._socket.send(f'{{"msg":{next(self._msg)},"responses":[{{"rid":{rid},"stream":"open",'
                                      f'"updates":{rows}}}]}}')
                time.sleep(0.005)
        except (OSError, websocket.WebSocketException):
            pass


def test_a_stream_that_its_requester_does_not_take_ends_there_while_its_responder_serves_the_others(site):
    broker = site.broker().start()
    device = site.peer("device", Streamer).connect(broker.port)
    stalled = site.peer("stalled", Pausing).connect(broker.port)
    reader = site.peer("reader").connect(broker.port)
    idle = broker.resident

    stalled.pause()
    stalled_rid = stalled.request("invoke", path=device.path + "/rows", params={})
    device.wait(lambda: len(device.asked("invoke")) == 1, "the stalled requester's invoke")
    at_device = device.asked("invoke")[0]["rid"]
    reader_rid = reader.request("invoke", path=device.path + "/rows", params={})

    peak = idle
    def closed():
        nonlocal peak
        peak = max(peak, broker.resident)
        return at_device in device.closed_rids
    # Once the broker holds the stalled requester's budget (24 MB), and not after the slow-consumer rule's 30 s.
    eventually(closed, "the close of the stalled requester's stream")
    print(f"resident bytes grew by {(peak - idle) >> 20} MB")
    if not broker.sanitized:
        assert peak - idle < 150 * MEGABYTE  # it grew by 3.5 GB in 12 s

    # The other requester goes on being served, and the stalled one learns why its stream ended.
    served = len(reader.responses[reader_rid])
    reader.wait(lambda: len(reader.responses[reader_rid]) > served + 20, "more rows after the other stream ended")
    assert all("error" not in response for response in reader.responses[reader_rid])
    stalled.resume()
    ended = stalled.response(stalled_rid, lambda response: response.get("stream") == "closed")
    assert ended["error"]["type"].startswith("Stream ended: the requester does not take its rows")
    broker.await_log("Stream ended")
    assert not stalled.closed


def pipeline(peer, device, count):
    """Sends `count` echo invokes of 1 MiB, each in a frame of its own, from a thread; returns their rids. Meanwhile it
    acknowledges nothing: its acknowledgements would wait behind the sending, while its reading waited for them."""
    text = "e" * MEGABYTE
    rids = [next(peer._rid) for _ in range(count)]
    peer.acknowledges = False

    def send():
        try:
            for rid in rids:
                peer.send(requests=[{"rid": rid, "method": "invoke", "path": device.path + "/echo",
                                     "params": {"text": text}}])
        except (OSError, websocket.WebSocketException):
            pass  # dropped at the end of the test

    threading.Thread(target=send, daemon=True).start()
    return rids


def settled(device):
    """The invokes that the device has been asked, once no more come for a while."""
    counts = []

    def still():
        counts.append(len(device.asked("invoke")))
        return len(counts) > 50 and counts[-1] == counts[-50]

    eventually(still, "the broker to stop handing invokes on")
    return counts[-1]


@pytest.mark.parametrize("peers", [1, 4])
def test_peers_that_pipeline_large_invokes_are_held_back_before_their_answers_come(site, peers):
    budget = 20_000_000
    in_all = 2 * budget
    broker = site.broker(max_send_queue_bytes=budget, max_send_queue_bytes_in_all=in_all).start()
    device = site.device().connect(broker.port)
    pipelining = [site.peer(f"pipelining{number}", Pausing).connect(broker.port) for number in range(peers)]
    for peer in pipelining:
        peer.pause()
    rids = [pipeline(peer, device, 60) for peer in pipelining]

    # What they are owed and what they are yet to be answered stay within their budgets, and within what all may hold.
    # Answers still on their way did not count: every invoke was handed on at once, and one peer had 75 answers of
    # 1 MB held for it against its budget of 25 MB.
    # What the kernel's socket buffers take of their answers is not the broker's to hold.
    bound = min(peers * budget, in_all) // MEGABYTE + peers * 8
    handed_on = settled(device)
    print(f"{handed_on} invokes of 1 MB handed on for {peers} peers")
    assert handed_on <= bound

    # Read steadily, each gets all its answers, with what waits within the bounds all the while: none is dropped as a
    # slow consumer for what its budget should have held back.
    answered = 0
    for peer, asked in zip(pipelining, rids):
        peer.resume()
        for rid in asked:
            peer.response(rid)
            answered += 1
            assert len(device.asked("invoke")) - answered <= bound
    assert "Slow consumer" not in broker.log


class Anything(Device):
    """A responder with a node at every path, which keeps nothing of what it serves."""

    def serve(self, request):
        method = request["method"]
        if method == "list":
            self.send(responses=[{"rid": request["rid"], "stream": "open", "updates": [["$is", "node"]]}])
        elif method == "subscribe":
            self.sids |= {entry["path"]: entry["sid"] for entry in request["paths"]}
            self.send(responses=[{"rid": request["rid"], "stream": "closed"}])
        elif method in ("unsubscribe", "close"):
            if method == "unsubscribe":
                self.send(responses=[{"rid": request["rid"], "stream": "closed"}])
        else:
            super().serve(request)


def ceiling_site(site):
    """A broker with a ceiling of 160 MB, its device, and a subscriber that takes everything as it comes."""
    broker = site.broker(allowAllLinks=True, memory={"ceiling_bytes": 160 * MEGABYTE}).start()
    if broker.sanitized:
        pytest.skip("a sanitizer's allocator counts its shadow and quarantine too, so no ceiling fits them both")
    device = site.peer("device", Anything).connect(broker.port)
    reader = site.peer("reader").connect(broker.port)
    return broker, device, reader


def test_at_the_ceiling_strangers_take_nothing_new_while_the_operator_is_served_and_what_is_served_goes_on(site):
    broker = site.broker(allowAllLinks=True, memory={"ceiling_bytes": 160 * MEGABYTE},
                         serializer={"max_value_bytes": 0, "max_saved_bytes": 0,
                                     "serialization_frequency": 3_600_000}).start()
    if broker.sanitized:
        pytest.skip("a sanitizer's allocator counts its shadow and quarantine too, so no ceiling fits them both")
    device = site.peer("device", Anything).connect(broker.port)
    reader = site.peer("reader").connect(broker.port)
    reader.call("subscribe", paths=[{"path": device.path + "/kept", "sid": 0, "qos": 1}])
    known = site.peer("known", address=STRANGER).connect(broker.port)
    known.drop()
    stranger = site.peer("stranger", address=STRANGER).connect(broker.port)
    assert "error" not in stranger.call("subscribe", paths=[{"path": device.path + "/held", "sid": 0}])
    # Values under /data, which no peer's account holds, take the broker to its ceiling, where it stays.
    # Each value is small, so that its publisher, which holds one while it is on its way, never holds much for long.
    for number in itertools.count():
        assert number < 2000, "no ceiling"
        assert reader.outcome("/data/publish", Path=f"/data/v{number}", Value="v" * (MEGABYTE // 4)) == [[]]
        if "Memory ceiling reached" in broker.log:
            break

    # A stranger takes nothing new, and no new stranger is taken; one that the broker knows comes in again.
    full = "Memory ceiling reached: nothing new is taken until the broker holds less"
    assert stranger.call("subscribe", paths=[{"path": device.path + "/new", "sid": 1}])["error"]["type"] == full
    assert stranger.response(stranger.request("list", path="/sys"))["error"]["type"] == full
    assert stranger.outcome("/data/addValue", Name="new", Type="string") == full
    with pytest.raises(Refused):
        site.peer("newcomer", address=STRANGER).hello(broker.port)
    broker.await_log("Refused a connection, Memory ceiling reached")
    known.connect(broker.port)

    # A local link, new or known, is served in full; a stranger may still let go of what it holds.
    operator = site.peer("operator").connect(broker.port)
    for peer in (operator, reader):
        assert "error" not in peer.call("subscribe", paths=[{"path": device.path + "/seen", "sid": 7}])
        assert "version" in peer.list("/sys")
    assert "error" not in operator.invoke("/sys/clear_conns")
    assert "error" not in stranger.call("unsubscribe", sids=[0])

    # What exists goes on: the reader's subscription gets its values.
    device.publish_rounds(3, "k", ["/kept"])
    reader.wait(lambda: "2:k" in reader.values[0], "the reader's values")

    # The stranger's removals bring the broker below its ceiling, and it takes new things again.
    for node in range(number + 1):
        assert stranger.outcome(f"/data/v{node}/deleteNode") == [[]]
    broker.await_log("Memory below its ceiling again")
    eventually(lambda: "error" not in stranger.call("subscribe", paths=[{"path": device.path + "/after", "sid": 2}]),
               "a subscription once the broker holds less")


def test_at_the_ceiling_the_queues_of_subscribers_that_have_left_hold_little_and_one_that_reads_keeps_every_value(site):
    broker, device, reader = ceiling_site(site)
    rounds = 400

    def nodes(owner):
        return [f"/{owner}/q{n}" for n in range(8)]

    def subscribe(peer, owner):
        peer.call("subscribe", paths=[{"path": device.path + path, "sid": n, "qos": 2}
                                      for n, path in enumerate(nodes(owner))])

    subscribe(reader, "reader")
    # 16 identities subscribe 8 nodes each at QoS 2 and leave: each may keep 32 MB, 512 MB in all.
    for number in range(16):
        peer = site.peer(f"gone{number}").connect(broker.port)
        subscribe(peer, number)
        peer.drop()
    idle = broker.resident

    device.publish_rounds(rounds, "v" * 10_000, [path for owner in ["reader", *range(16)] for path in nodes(owner)])
    grown = broker.resident - idle
    print(f"resident bytes grew by {grown >> 20} MB")
    if not broker.sanitized:
        assert grown < 250 * MEGABYTE
    broker.await_log("Memory ceiling reached")
    reader.wait(lambda: all(len(reader.values[n]) == rounds for n in range(8)), "every value")
    assert all([int(value.split(":")[0]) for value in reader.values[n]] == list(range(rounds)) for n in range(8))


def test_a_stranger_that_subscribes_paths_without_nodes_is_shed_and_what_it_leaves_goes(site):
    broker, device, reader = ceiling_site(site)
    stranger = site.peer("hoarder", address=STRANGER).connect(broker.port)
    name = "n" * 3900
    refusal = None
    # Paths of 4 KB under no node at QoS 2, which outlast their subscriber's connection: 40,000 would take 160 MB.
    for first in range(0, 60_000, 500):
        paths = [{"path": f"/nowhere/{name}{n}", "sid": n, "qos": 2} for n in range(first, first + 500)]
        try:
            refusal = stranger.call("subscribe", paths=paths).get("error")
        except Exception:  # shed while it asked
            break
        if refusal:
            break
    assert refusal is None or refusal["type"].startswith("Memory ceiling reached")
    broker.await_log("Dropped at the memory ceiling: the peer held the most of what the broker holds, /downstream/hoarder")
    assert any("subscriptions" in line for line in broker.log.splitlines() if "WARNING(3080)" in line)

    # Once it has gone, the records of its subscriptions go too, and the broker leaves its ceiling.
    broker.await_log("Memory below its ceiling again")
    assert "error" not in reader.call("subscribe", paths=[{"path": device.path + "/after", "sid": 3}])
    assert "error" not in site.peer("late", address=STRANGER).connect(broker.port).call(
        "subscribe", paths=[{"path": device.path + "/late", "sid": 0}])


def test_at_the_ceiling_the_deaf_are_dropped_and_the_readers_keep_their_values(site):
    broker, device, reader = ceiling_site(site)
    reader.call("subscribe", paths=[{"path": device.path + "/kept", "sid": 0, "qos": 2}])
    deaf = [site.peer(f"deaf{number}", Pausing).connect(broker.port) for number in range(12)]
    text = "d" * (15 * MEGABYTE)
    # Each is owed one answer of 15 MB that it does not read: 180 MB against a ceiling of 160 MB.
    for peer in deaf:
        peer.pause()
        peer.request("invoke", path=device.path + "/echo", params={"text": text})
    broker.await_log("Memory ceiling reached")
    device.publish_rounds(50, "k", ["/kept"])
    broker.await_log("Memory below its ceiling again")

    drops = [line for line in broker.log.splitlines() if "WARNING(3080)" in line]
    assert drops and all("/downstream/deaf" in line for line in drops)
    reader.wait(lambda: len(reader.values[0]) == 50, "every value")
    assert [int(value.split(":")[0]) for value in reader.values[0]] == list(range(50))
    assert "error" not in reader.call("subscribe", paths=[{"path": device.path + "/after", "sid": 1}])


class DeafDevice(Pausing, Device):
    """A device that stops reading once paused."""


def test_requests_closed_before_their_responder_took_them_cost_nothing(site):
    broker = site.broker().start()
    device = site.peer("device", DeafDevice).connect(broker.port)
    asking = site.peer("asking").connect(broker.port)
    device.pause()
    idle = broker.resident
    # 500 invokes of 200 KB, each closed at once: 100 MB that the device never reads.
    text = "t" * 200_000
    peak = idle
    for number in range(500):
        asking.close(asking.request("invoke", path=device.path + "/echo", params={"text": text}))
        if number % 50 == 0:
            peak = max(peak, broker.resident)
    assert asking.list("/sys")
    peak = max(peak, broker.resident)
    print(f"resident bytes grew by {(peak - idle) >> 20} MB")
    if not broker.sanitized:
        assert peak - idle < 40 * MEGABYTE  # it held 483 MB for 2,350 of them

    # Once it reads again, it gets the few that went out before it stopped, and then serves as before.
    device.resume()
    assert asking.invoke(device.path + "/echo", text="after")["updates"] == [["after"]]
    assert len(device.asked("invoke")) < 100
