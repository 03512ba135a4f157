"""Brokers that connect to other brokers."""

import json
import random
import select
import socket

import pytest

from dsa import LOCAL, TIMESTAMP
from waiting import PATIENCE, eventually

ADD = "/sys/upstream/add_connection"
DEBUG = {"logging": {"debug_level": "l5"}}
CONNECTED = "UpstreamConnection: on_connect_handler"


def add(peer, url, **changes):
    return peer.outcome(ADD, **{"Name": "hub", "Url": url, "Broker Name": "edge", "Group": "default"} | changes)


def is_up(peer, path):
    return "$disconnectedTs" not in peer.list(path)


def files(broker):
    return sorted(file.name for file in (broker.folder / "upstream").iterdir())


@pytest.fixture
def silent_hub():
    """A listener whose connections get no answer, and its URL."""
    with socket.create_server((LOCAL, 0)) as listener:
        listener.settimeout(PATIENCE)
        yield listener, f"http://{LOCAL}:{listener.getsockname()[1]}/conn"


def await_end(connection):
    with connection:
        connection.settimeout(25)  # before the broker's own limit for a handshake
        try:
            while connection.recv(4096):
                pass
        except ConnectionResetError:
            pass


def test_two_brokers_share_their_trees(site):
    hub, edge = site.broker(tls=True).start(), site.broker(**DEBUG).start()
    at_hub, at_edge = site.peer().connect(hub.port), site.peer().connect(edge.port)
    token = at_hub.add_token(Group="plant")
    assert add(at_edge, hub.tls_url, Token=token) == [[]]
    edge.await_log(CONNECTED)
    assert hub.read_json("conns.json")["edge"]["$group"] == "plant"

    hub_device, edge_device = site.device().connect(hub.port), site.device().connect(edge.port)
    down = at_edge.subscribe("/upstream/hub/downstream/device/x", qos=2)
    up = at_hub.subscribe("/downstream/edge/downstream/device/x")
    hub_device.publish("/x", 1)
    edge_device.publish("/x", 2)
    assert (at_edge.await_value(down, 1), at_hub.await_value(up, 2)) == ([1], [2])
    assert at_hub.outcome("/downstream/edge/downstream/device/echo", text="hi") == [["hi"]]

    hub.stop()
    hub_device.connect(hub.start().port).publish("/x", 3)
    at_edge.await_value(down, 3)

    # A hub that has forgotten the edge sees the token again, which the edge now has to read from its file.
    assert at_edge.get("/sys/upstream/hub/token") == "***"
    edge.stop()
    hub.stop()
    (hub.folder / "conns.json").unlink()
    hub.start()
    edge.start().await_log(CONNECTED, times=3)
    assert hub.read_json("conns.json")["edge"]["$group"] == "plant"
    assert token[16:] not in (edge.folder / "upstream/hub.json").read_text() + edge.log


def test_an_upstream_is_switched_and_deleted(site, broker, peer):
    hub = site.broker().start()
    at_hub = site.peer().connect(hub.port)
    assert add(peer, hub.url, Group="guests") == [[]]
    eventually(lambda: "edge" in at_hub.children("/downstream") and is_up(at_hub, "/downstream/edge"))
    assert peer.outcome("/sys/updateDefaultPermission", Data='[["default", "config"], ["guests", "list"]]') == [[]]
    assert at_hub.outcome("/downstream/edge/data/addNode", Name="a") == "permissionDenied"

    for enabled in [False, True, False, True, False]:
        peer.set("/sys/upstream/hub/enabled", enabled)
    eventually(lambda: not is_up(at_hub, "/downstream/edge"))
    assert broker.read_json("upstream/hub.json")["enabled"]
    peer.set("/sys/upstream/hub/enabled", True)
    eventually(lambda: is_up(peer, "/upstream/hub"))

    assert peer.outcome("/sys/upstream/hub/delete") == [[]]
    eventually(lambda: not files(broker) and not is_up(at_hub, "/downstream/edge"))
    assert (peer.children("/upstream"), peer.children("/sys/upstream")) == ([], ["add_connection"])
    assert add(peer, hub.url) == [[]]
    eventually(lambda: at_hub.outcome("/downstream/edge/data/addNode", Name="a") == [[]])


def test_the_log_tells_of_each_connect_and_disconnect_of_an_upstream(site, broker, peer):
    hub = site.broker().start()
    assert add(peer, hub.url) == [[]]
    broker.await_log("INFO(1006): Upstream broker connected, /upstream/hub, edge-")
    [connected] = [line for line in broker.log.splitlines() if "INFO(1006)" in line]
    dsid = connected.split(", ")[2]
    assert connected.endswith(f"/upstream/hub, {dsid}, address {hub.url}")
    hub.await_log(f"INFO(1004): Link connected, /downstream/edge, {dsid}")

    hub.stop()
    broker.await_log(f"INFO(1007): Upstream broker disconnected, /upstream/hub, {dsid}, address {hub.url}, ")
    hub.start()
    broker.await_log(connected.partition("INFO")[2], times=2)
    assert peer.outcome("/sys/upstream/hub/delete") == [[]]
    broker.await_log("INFO(1007)", times=2)
    eventually(lambda: not files(broker))
    assert [broker.log.count(f"INFO({code})") for code in (1006, 1007)] == [2, 2]


def test_disabling_or_deleting_ends_an_attempt_or_a_wait(site, silent_hub):
    listener, url = silent_hub
    edge = site.broker(**DEBUG).start()
    peer = site.peer().connect(edge.port)
    assert add(peer, url) == [[]]
    attempt, _ = listener.accept()
    peer.set("/sys/upstream/hub/enabled", False)
    await_end(attempt)

    peer.set("/sys/upstream/hub/enabled", True)
    listener.accept()[0].close()
    edge.await_log("waiting 1s til re-connect")
    peer.set("/sys/upstream/hub/enabled", False)
    # An upstream that is refused serves as the clock: its third wait begins three seconds from now.
    assert add(peer, site.broker().url, Name="clock") == [[]]
    edge.await_log("waiting 2s til re-connect")
    while select.select([listener], [], [], 0)[0]:
        await_end(listener.accept()[0])  # the wait was over before the switch
    edge.await_log("waiting 3s til re-connect")
    assert not select.select([listener], [], [], 0)[0]

    peer.set("/sys/upstream/hub/enabled", True)
    attempt, _ = listener.accept()
    assert peer.outcome("/sys/upstream/hub/delete") == [[]]
    await_end(attempt)
    eventually(lambda: files(edge) == ["clock.json"])


def test_a_refused_upstream_leaves_nothing_behind(broker, peer, silent_hub):
    _, url = silent_hub
    (broker.folder / "upstream/foreign.json").write_text("not ours")
    (broker.folder / "upstream/unwritable.json.new").mkdir()
    assert add(peer, url, Name="taken") == [[]]
    names = ["", "a/b", "@a", "$a", ".a", "add_connection", "a" * 100, 5, "taken", "foreign", "unwritable"]
    urls = [5, "", "http://no-port/conn", "http://host:70000/conn"]
    for change in [*({"Name": name} for name in names), *({"Url": bad} for bad in urls),
                   {"Token": 5}, {"Group": None}, {"Broker Name": []}, {"Broker Name": "a" * 100}]:
        [[added, text]] = add(peer, url, **change)
        assert added is False and text.startswith("Error creating upstream connection to:"), change

    assert (peer.children("/upstream"), peer.children("/sys/upstream")) == (["taken"], ["add_connection", "taken"])
    assert files(broker) == ["foreign.json", "taken.json", "unwritable.json.new"]
    assert (broker.folder / "upstream/foreign.json").read_text() == "not ours"


def test_files_written_by_hand_are_read_and_the_right_one_is_deleted(site, silent_hub):
    def config(name, **changes):
        return json.dumps({"name": name, "brokerName": "edge", "url": silent_hub[1], "enabled": False} | changes)

    broker = site.broker()
    (broker.folder / "upstream/folder").mkdir(parents=True)
    texts = {"central.txt": config("hub", token="plain"), "hub.json": config("other"), "twin.json": config("hub"),
             ".hidden": config("hidden"), "cut.json.new": config("cut"), "array.json": "[]", "broken.json": "{",
             "lacking.json": '{"name": "lacking"}', "typed.json": config("typed", enabled="yes"),
             "url.json": config("url", url="nowhere")}
    for name, text in texts.items():
        (broker.folder / "upstream" / name).write_text(text)
    peer = site.peer().connect(broker.start().port)
    assert sorted(peer.children("/upstream")) == ["hub", "other"]
    assert broker.log.count("Error on creating upstream connection:") == 7
    assert [peer.get("/sys/upstream/" + path) for path in ["hub/token", "other/token", "hub/group", "hub/enabled"]] == [
        "***", "", "default", False]
    assert peer.children("/sys")[:5] == [
        "upstream", "updatePermissions", "getPermissions", "updateDefaultPermission", "tokens"]

    assert peer.outcome("/sys/upstream/hub/delete") == [[]]
    eventually(lambda: "central.txt" not in files(broker))
    assert "hub.json" in files(broker)


def test_values_resume_at_the_hub_once_an_edge_at_its_ceiling_holds_less(site):
    hub = site.broker().start()
    edge = site.broker(memory={"ceiling_bytes": 160 << 20}, serializer={
        "max_value_bytes": 0, "max_saved_bytes": 0, "serialization_frequency": 3_600_000}).start()
    if edge.sanitized:
        pytest.skip("a sanitizer's allocator counts its shadow and quarantine too, so no ceiling fits them both")
    at_hub, at_edge = site.peer().connect(hub.port), site.peer().connect(edge.port)
    assert add(at_edge, hub.url) == [[]]
    eventually(lambda: "edge" in at_hub.children("/downstream") and is_up(at_hub, "/downstream/edge"))
    device = site.device().connect(edge.port)
    sid = at_hub.subscribe("/downstream/edge/downstream/device/x", qos=1)
    device.publish("/x", 1)
    at_hub.await_value(sid, 1)

    # Values under /data, which no peer holds, keep the edge at its ceiling while its upstream goes off and on: the
    # hub's subscription comes back to an edge that takes nothing new.
    # Each value is small, so that the edge reaches its ceiling step by step and its publisher, which holds a value
    # while it is on its way, never holds much for long.
    for number in range(2000):
        assert at_edge.outcome("/data/publish", Path=f"/data/v{number}", Value="v" * (256 << 10)) == [[]]
        if "Memory ceiling reached" in edge.log:
            break
    at_edge.set("/sys/upstream/hub/enabled", False)
    eventually(lambda: not is_up(at_hub, "/downstream/edge"))
    at_edge.set("/sys/upstream/hub/enabled", True)
    eventually(lambda: is_up(at_hub, "/downstream/edge"))
    device.wait(lambda: "/x" not in device.sids, "the end of the edge's subscription")

    for node in range(number + 1):
        assert at_edge.outcome(f"/data/v{node}/deleteNode") == [[]]
    edge.await_log("Memory below its ceiling again")
    device.publish("/x", 2)
    at_hub.await_value(sid, 2)


class Chain:
    """A hub, an edge whose upstream is the hub, a device on one of them and a QoS 3 subscriber on the other."""

    def __init__(self, site, device_at_edge):
        self.hub, self.edge = site.broker().start(), site.broker().start()
        self.operator = site.peer()
        self.operator.connect(self.edge.port)
        assert add(self.operator, self.hub.url) == [[]]
        self.edge.await_log("Upstream broker connected")
        self.device_at_edge = device_at_edge
        self.device, self.subscriber = site.device(), site.peer()
        self.device.connect(self.publisher_broker.port)
        self.subscriber.connect(self.subscriber_broker.port)
        prefix = "/downstream/edge" if device_at_edge else "/upstream/hub"
        self.path = prefix + self.device.path + "/x"
        self.numbers = iter(range(1, 1 << 30))
        self.acknowledged = []  # what the device's broker has taken, and so promised
        self.sid = self.subscribe()

    @property
    def publisher_broker(self):
        return self.edge if self.device_at_edge else self.hub

    @property
    def subscriber_broker(self):
        return self.hub if self.device_at_edge else self.edge

    def subscribe(self):
        return self.subscriber.subscribe(self.path, qos=3)

    def publish(self, dice):
        """Sends a few bursts and waits for the broker to take one of them."""
        self.device.wait(lambda: "/x" in self.device.sids, "a subscription of the device")
        messages = {}
        for _ in range(dice.randint(1, 8)):
            values = [next(self.numbers) for _ in range(dice.randint(1, 60))]
            sid = self.device.sids["/x"]
            msg = self.device.send(responses=[{"rid": 0, "updates": [[sid, value, TIMESTAMP] for value in values]}])
            messages[msg] = values
        some = dice.choice(list(messages))
        self.device.wait(lambda: self.device.acknowledged >= some, "an acknowledgement")
        self.acknowledged += [value for msg, values in messages.items() if msg <= some for value in values]
        # The edge is then in the midst of handing values on.
        self.subscriber.await_value(self.sid, dice.choice(messages[some]))

    def kill_edge(self):
        self.edge.kill()
        if self.device_at_edge:
            self.device.drop()
        else:
            self.received = getattr(self, "received", []) + [list(self.subscriber.values[self.sid])]
            self.subscriber.drop()
        self.edge.start()
        if self.device_at_edge:
            self.device.connect(self.edge.port)
        else:
            self.subscriber.connect(self.edge.port)
            self.sid = self.subscribe()

    def finish(self):
        """Returns the values of each connection of the subscriber, once the last value has come."""
        self.device.wait(lambda: "/x" in self.device.sids, "a subscription of the device")
        last = next(self.numbers)
        self.device.publish("/x", last)
        self.acknowledged.append(last)
        self.subscriber.await_value(self.sid, last)
        return getattr(self, "received", []) + [list(self.subscriber.values[self.sid])]


@pytest.mark.parametrize("device_at_edge", [True, False], ids=["publisher-on-edge", "subscriber-on-edge"])
def test_a_chain_of_brokers_hands_on_each_value_once_and_in_order_across_kills(request, site, device_at_edge):
    dice = random.Random(request.config.getoption("fault_seed"))
    chain = Chain(site, device_at_edge)
    for _ in range(max(3, request.config.getoption("fault_rounds") // 3)):
        chain.publish(dice)
        chain.kill_edge()
    connections = chain.finish()
    for values in connections:
        assert values == sorted(set(values)), "a value again, after newer ones, on one connection"
    assert not set(chain.acknowledged) - {value for values in connections for value in values}
