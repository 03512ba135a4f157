"""Requests and values on their way through the broker."""

import concurrent.futures
import contextlib
import itertools
import json
import socket

import pytest
import websocket

from dsa import LOCAL, TIMESTAMP, Device
from waiting import eventually


@pytest.mark.parametrize("url", ["url", "tls_url"])
def test_the_examples_meet_while_a_silent_client_holds_the_tls_port(site, url):
    broker = site.broker(tls=True).start()
    with socket.create_connection((LOCAL, broker.tls_port)):
        site.program("example_responder", "--broker", getattr(broker, url)).launch().await_log("connected")
        requester = site.program("example_requester", "--broker", getattr(broker, url)).launch()
        requester.await_log("setpoint")
        requester.await_log("hello")
        requester.await_log("counter: ", times=2)


def test_two_subscribers_share_one_subscription(site, broker, device, peer):
    other = site.peer("other").connect(broker.port)
    sids = {each: each.subscribe(device.path + "/x") for each in (peer, other)}
    device.publish("/x", 1)
    for each, sid in sids.items():
        assert each.await_value(sid, 1) == [1]

    peer.call("unsubscribe", sids=[sids[peer]])
    device.publish("/x", 2)
    other.await_value(sids[other], 2)
    assert len(device.asked("subscribe")) == 1 and not device.asked("unsubscribe")
    assert peer.values[sids[peer]] == [1]

    other.drop()
    device.wait(lambda: device.asked("unsubscribe"))


def test_requests_reach_the_responder_and_its_errors_come_back(device, peer):
    assert peer.list(device.path)["x"]["$type"] == "number"
    assert peer.invoke(device.path + "/echo", text="hi")["updates"] == [["hi"]]
    assert "error" not in peer.set(device.path + "/x", 5)
    assert [(request["path"], request["value"]) for request in device.asked("set")] == [("/x", 5)]
    assert peer.invoke(device.path + "/fail")["error"] == device.failure
    assert peer.set(device.path + "/fail", 1)["error"] == device.failure


def test_lists_and_subscriptions_resume_when_the_responder_returns(broker, device, peer):
    sid = peer.subscribe(device.path + "/x", qos=2)
    rid = peer.request("list", path=device.path)
    device.publish("/x", 1)
    peer.response(rid)

    device.drop()
    peer.response(rid, lambda response: response["updates"][0][0] == "$disconnectedTs")
    assert "error" in peer.invoke(device.path + "/echo", text="anybody?")
    seen = len(peer.responses[rid])

    device.connect(broker.port)
    device.publish("/x", 2)
    assert peer.await_value(sid, 2) == [1, 2]
    peer.wait(lambda: any(row[0] == "x" for response in peer.responses[rid][seen:] for row in response["updates"]))


def test_qos_3_loses_and_repeats_nothing_across_a_crash(broker, device, peer):
    path = device.path + "/x"
    sid = peer.subscribe(path, qos=3)
    device.publish("/x", *range(1, 41))
    peer.await_value(sid, 40)
    peer.list(device.path)  # passes through the mailboxes that the acknowledgement has
    peer.acknowledges = False
    device.publish("/x", *range(41, 51))
    peer.await_value(sid, 50)
    peer.drop()
    for first in range(51, 3001, 50):
        device.publish("/x", *range(first, first + 50))

    broker.kill()
    broker.start()
    device.connect(broker.port)
    peer.acknowledges = True
    peer.connect(broker.port)
    assert peer.await_value(peer.subscribe(path, qos=3), 3000) == list(range(41, 3001))


def test_qos_3_keeps_what_its_responder_sends_after_a_restart_before_the_subscriber_returns(broker, device, peer):
    path = device.path + "/x"
    sid = peer.subscribe(path, qos=3)
    device.publish("/x", 1)
    peer.await_value(sid, 1)
    peer.list(device.path)  # passes through the mailboxes that the acknowledgement has
    peer.drop()

    broker.stop()
    broker.start()
    device.connect(broker.port)
    device.publish("/x", 2, 3)
    peer.connect(broker.port)
    assert peer.await_value(peer.subscribe(path, qos=3), 3) == [2, 3]


def test_a_stop_in_the_midst_of_traffic_is_orderly(site, broker, device, peer):
    sid = peer.subscribe(device.path + "/x", qos=3)

    def until_the_broker_goes(work):
        with contextlib.suppress(Exception):
            for number in itertools.count():
                work(number)

    with concurrent.futures.ThreadPoolExecutor() as pool:
        pool.submit(until_the_broker_goes, lambda number: device.publish("/x", *[number] * 20))
        pool.submit(until_the_broker_goes, lambda _: peer.invoke(device.path + "/echo", text=""))
        pool.submit(until_the_broker_goes, lambda _: site.peer("visitor").connect(broker.port).drop())
        def registered():
            try:
                return len(broker.read_json("conns.json"))
            except json.JSONDecodeError:
                return 0  # caught between the two writes that add a link, which the next start would repair

        try:
            eventually(lambda: len(peer.values[sid]) > 1000 and registered() > 5)
        finally:
            broker.stop()


def test_a_request_with_an_unreadable_permit_is_refused_and_answered(device, peer):
    for permit in ["bogus", 4, None]:
        for method, members in [
            ("list", {"path": device.path}),
            ("invoke", {"path": device.path + "/echo", "params": {}}),
            ("set", {"path": device.path + "/x", "value": 1}),
            ("subscribe", {"paths": [{"path": device.path + "/x", "sid": 1}]}),
        ]:
            response = peer.call(method, permit=permit, **members)
            assert response["error"]["type"] == "permissionDenied", (permit, method)
    assert not device.asked("invoke") and not device.asked("set")


def test_a_burst_of_unknown_paths_below_a_link_leaves_the_broker_as_it_was(site, broker, peer):
    site.program("example_responder", "--broker", broker.url).launch().await_log("connected")
    link = next(name for name in peer.children("/downstream") if name.startswith("example"))
    def burst(first, count):
        """Lists, sets, invokes and subscriptions of paths that the link has never had."""
        last = None
        for number in range(first, first + count):
            path = f"/downstream/{link}/unknown{number}/x"
            kind = number % 4
            if kind == 0:
                last = peer.request("list", path=path)
            elif kind == 1:
                last = peer.request("set", path=path, value=number)
            elif kind == 2:
                last = peer.request("invoke", path=path, params={})
            else:
                sid = next(peer._sid)
                peer.request("subscribe", paths=[{"path": path, "sid": sid, "qos": 0}])
                last = peer.request("unsubscribe", sids=[sid])
            if number % 1000 == 999:
                peer.response(last, lambda response: response.get("stream") == "closed")
        peer.response(last, lambda response: response.get("stream") == "closed")
        assert peer.children(f"/downstream/{link}")  # passes behind what the burst has left in the mailboxes

    burst(0, 20000)
    before = broker.resident
    burst(20000, 100000)
    after = broker.resident
    print(f"resident bytes before {before}, after {after}")
    # Proxies that stayed cost about 2 KB a path, 200 MB here; what stays now is the room that tables keep.
    assert after < before * 1.1 + 8 * 2**20 or broker.sanitized


class Oversharer(Device):
    """A responder with a /counter whose values, and lists of whose root, are as long as a message may be, or longer
    once the broker has written them again."""

    nodes = Device.nodes | {"counter": {"$is": "node", "$type": "dynamic"}}

    def publish_frame(self, path, frame):
        """Sends `frame(msg, sid)` as the message that publishes a value of `path`, in a binary frame if it is bytes."""
        self.wait(lambda: path in self.sids, f"a subscription to {path}")
        with self._sending:
            msg = next(self._msg)
            data = frame(msg, self.sids[path])
            self._socket.send(data, websocket.ABNF.OPCODE_BINARY if isinstance(data, bytes) else 1)
        self.wait(lambda: self.acknowledged >= msg, "an acknowledgement")

    def publish_exactly(self, path, size):
        """Publishes a text whose message has exactly `size` bytes."""

        def frame(msg, sid, text=""):
            return json.dumps({"msg": msg, "responses": [{"rid": 0, "updates": [[sid, text, TIMESTAMP]]}]})

        self.publish_frame(path, lambda msg, sid: frame(msg, sid, "x" * (size - len(frame(msg, sid)))))

    def publish_invalid_utf8(self, path, size):
        """Publishes a text of `size` bytes that are no UTF-8, each of which the broker must write as three."""
        self.publish_frame(path, lambda msg, sid: (
            f'{{"msg":{msg},"responses":[{{"rid":0,"updates":[[{sid},"'.encode() + b"\xff" * size +
            f'","{TIMESTAMP}"]]}}]}}'.encode()))

    def update_root_list(self, *rows):
        """Sends each row as a further response to the broker's list of the root, in a message of its own."""
        rid = self.wait(lambda: [request["rid"] for request in self.asked("list") if request["path"] == "/"])[-1]
        for row in rows:
            msg = self.send(responses=[{"rid": rid, "stream": "open", "updates": [row]}])
            self.wait(lambda: self.acknowledged >= msg, "an acknowledgement")


def test_nothing_longer_than_a_peer_accepts_leaves_the_broker(site, broker):
    """The broker writes a value, a list or a row again, longer than it came; a link built on the SDK, which refuses
    any message of more than 16 MiB, stays connected all the same."""
    most = 16 * 1024 * 1024
    device = site.peer("example_responder", Oversharer).connect(broker.port)
    watcher = site.peer("watcher").connect(broker.port)
    watched = watcher.subscribe(device.path + "/counter")
    listed = watcher.request("list", path=device.path)
    requester = site.program("example_requester", "--broker", broker.url).launch()
    requester.await_log("echo: ")

    device.publish_exactly("/counter", most)
    device.publish_invalid_utf8("/counter", 6_000_000)
    device.update_root_list(["@first", "a" * 9_000_000], ["@second", "b" * 9_000_000])
    watcher.response(listed, lambda response: any(row[0] == "@second" for row in response["updates"]))
    device.publish("/counter", "the end")

    requester.await_log('counter: "the end"')
    watcher.await_value(watched, "the end")
    assert "disconnected" not in requester.log
    assert watcher.longest <= most
    # Each of the two values is refused once for each subscriber.
    broker.await_log("Too long for one message", times=4)
    assert broker.log.count(f"Too long for one message, {watcher.path}/@link, {device.path}/counter") == 2
    assert broker.log.count("Too long for one message") == 4
class Node:
    """A node that a test publishes to: a responder's, or one under /data."""

    def __init__(self, where, name, device, peer):
        self.path = f"{device.path}/{name}" if where == "proxy" else f"/data/{name}"
        self._publish = (lambda value: device.publish(f"/{name}", value)) if where == "proxy" else (
            lambda value: peer.outcome("/data/publish", Path=self.path, Value=value))

    def publish(self, *values):
        for value in values:
            self._publish(value)


def subscribe(peer, path, sid, qos):
    peer.call("subscribe", paths=[{"path": path, "sid": sid, "qos": qos}])


@pytest.mark.parametrize("where", ["proxy", "data"])
def test_a_link_subscribes_a_node_once_under_its_newest_sid(device, peer, where):
    up = Node(where, "up", device, peer)
    subscribe(peer, up.path, 105, qos=1)
    up.publish(1, 2)
    peer.await_value(105, 2)
    subscribe(peer, up.path, 105, qos=3)
    up.publish(3, 4)
    assert peer.await_value(105, 4) == [1, 2, 3, 4]

    down = Node(where, "down", device, peer)
    subscribe(peer, down.path, 106, qos=3)
    subscribe(peer, down.path, 107, qos=0)
    down.publish(1)
    peer.call("unsubscribe", sids=[106])  # replaced: it ends nothing
    down.publish(2)
    assert peer.await_value(107, 2) == [1, 2]
    peer.call("unsubscribe", sids=[107])
    subscribe(peer, down.path, 108, qos=0)
    down.publish(3)
    peer.await_value(108, 3)
    assert (peer.values[106], peer.values[107]) == ([], [1, 2])


def merged(responses):
    """The list that a requester has after applying each response in turn."""
    rows = {}
    for response in responses:
        for row in response.get("updates") or []:
            if isinstance(row, dict) and row.get("change") == "remove":
                rows.pop(row["name"], None)
            else:
                rows[row[0]] = row[1]
    return rows


def test_children_announced_one_at_a_time_cost_each_lister_what_the_link_sent(site, broker, peer):
    count = 4000

    class Announcer(Device):
        def serve(self, request):
            if request["method"] != "list" or request["path"] != "/many":
                return super().serve(request)
            announce = [[["$is", "node"], ["$unit", "m"]], *([[f"c{n}", {"$is": "node"}]] for n in range(count))]
            for updates in announce:
                self.send(responses=[{"rid": request["rid"], "stream": "open", "updates": updates}])

    device = site.peer("announcer", Announcer).connect(broker.port)
    other = site.peer("other").connect(broker.port)
    first = peer.request("list", path=device.path + "/many")
    peer.wait(lambda: len(peer.responses[first]) > count // 4, "a quarter of the children")
    second = other.request("list", path=device.path + "/many")
    for lister, rid in [(peer, first), (other, second)]:
        lister.wait(lambda: f"c{count - 1}" in merged(lister.responses[rid]), "the last child")

    final = merged(peer.responses[first])
    assert final == merged(other.responses[second])
    assert len(final) == count + 2 and final["$unit"] == "m"
    complete = len(json.dumps(list(final.items())))
    for lister, rid in [(peer, first), (other, second)]:
        assert sum(len(json.dumps(response)) for response in lister.responses[rid]) < 4 * complete


def test_a_fresh_answer_replaces_what_the_link_has_dropped(device, peer):
    sid = peer.subscribe(device.path + "/x")  # keeps the node's proxy between the lists
    device.nodes = Device.nodes | {"x": {"$is": "node", "$type": "number", "$foo": 1, "@bar": 2}}
    assert {"$foo", "@bar"} <= set(peer.list(device.path + "/x"))
    device.wait(lambda: device.asked("close"), "the list to close")
    device.nodes = Device.nodes
    assert not {"$foo", "@bar"} & set(peer.list(device.path + "/x"))
    peer.call("unsubscribe", sids=[sid])


def test_a_value_that_the_broker_no_longer_follows_is_not_served_as_present(device, peer):
    path = device.path + "/x"
    peer.request("list", path=path)  # keeps the node's proxy
    sid = peer.subscribe(path)
    device.publish("/x", 20)
    peer.await_value(sid, 20)
    peer.call("unsubscribe", sids=[sid])
    device.wait(lambda: device.asked("unsubscribe"), "the unsubscribe")

    fresh = peer.subscribe(path)
    device.publish("/x", 33)
    assert peer.await_value(fresh, 33) == [33]


def test_the_roots_own_subscriptions_outlast_its_responder(broker, device, peer):
    volatile, durable = peer.subscribe(device.path, qos=1), peer.subscribe(device.path + "/x", qos=2)
    device.publish("/", 1)
    peer.await_value(volatile, 1)
    device.drop()
    device.connect(broker.port)
    device.publish("/", 2)
    assert peer.await_value(volatile, 2) == [1, 2]
    device.wait(lambda: "/x" in device.sids, "the durable subscription again")
    assert durable not in peer.values


def test_a_request_to_a_link_that_serves_nothing_is_refused_at_once(site, broker, peer):
    quiet = site.peer("quiet").connect(broker.port)
    for method, members in [
        ("list", {"path": quiet.path}),
        ("list", {"path": quiet.path + "/a"}),
        ("invoke", {"path": quiet.path + "/a", "params": {}}),
        ("set", {"path": quiet.path + "/a", "value": 1}),
        ("set", {"path": quiet.path + "/a/$c", "value": 1}),
    ]:
        assert peer.call(method, **members)["error"]["type"] == "This link is not a responder", method
    assert quiet.requests == []


def test_an_answer_for_a_connection_that_has_gone_is_dropped(site, broker, peer):
    class Slow(Device):
        def serve(self, request):
            if request.get("path") == "/slow":
                self.held.append(request)
            else:
                super().serve(request)

    device = site.peer("slow", Slow)
    device.held = []
    device.connect(broker.port)
    for method, members in [("set", {"value": 1}), ("invoke", {"params": {}})]:
        peer.connect(broker.port)
        rid = peer.request(method, path=device.path + "/slow", **members)
        device.wait(lambda: device.held, "the request")
        peer.connect(broker.port)
        device.send(responses=[{"rid": device.held.pop()["rid"], "stream": "closed"}])
        assert peer.request("set", path=device.path + "/x", value=2) == rid  # the same rid, another request
        peer.list(device.path)  # passes behind the answers
        assert [response.get("error") for response in peer.responses[rid]] == [None], method


def test_early_and_late_listers_see_the_same_node_after_the_link_tells_it_anew(site, broker, device, peer):
    def view(responses):
        """The node as a lister that applies each row in turn holds it."""
        node = {}
        for response in responses:
            for row in response.get("updates", []):
                if isinstance(row, dict):
                    node.pop(row["name"], None)
                else:
                    node[row[0]] = row[1]
        return node

    early = peer.request("list", path=device.path + "/x")
    peer.response(early)
    theirs = device.wait(lambda: [r["rid"] for r in device.asked("list") if r["path"] == "/x"])[-1]
    msg = device.send(responses=[{"rid": theirs, "stream": "open", "updates": [["$is", "node"], ["$name", "X"]]}])
    device.wait(lambda: device.acknowledged >= msg, "an acknowledgement")
    peer.response(early, lambda response: ["$name", "X"] in response.get("updates", []))

    late = site.peer("late").connect(broker.port)
    listed = late.request("list", path=device.path + "/x")
    late.response(listed)
    assert view(peer.responses[early]) == view(late.responses[listed]) == {"$is": "node", "$name": "X"}
