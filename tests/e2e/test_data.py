"""The tree under /data and its file."""

import os
import pathlib

import pytest

from dsa import TIMESTAMP

NODE_ACTIONS = ["addNode", "addValue", "deleteNode"]
INVALID, EXISTS, THROWN = "Invalid parameter", "Node already exists", "Error invoking method"


def publish(peer, path, value, **more):
    return peer.outcome("/data/publish", Path=path, Value=value, **more)


def test_a_published_value_reaches_an_early_subscriber_and_outlives_a_restart(site):
    broker = site.broker(serializer={"serialization_frequency": 3_600_000}).start()
    peer = site.peer().connect(broker.port)
    sid = peer.subscribe("/data/x/y/z")
    assert publish(peer, "/data/x/y/z", {"a": 5}, Timestamp=TIMESTAMP) == [[]]
    peer.await_value(sid, {"a": 5})
    broker.stop()

    peer.connect(broker.start().port)
    assert peer.get("/data/x/y/z") == {"a": 5}
    assert peer.children("/data/x/y/z") == NODE_ACTIONS
    assert sorted(peer.children("/data")) == ["addNode", "addValue", "publish", "x"]
    assert peer.outcome("/data/x/y/deleteNode") == [[]]
    broker.stop()
    assert broker.read_json("data.json")["data"]["x"] == {"$is": "static", "$type": "dynamic"}


def test_values_keep_their_order_while_their_node_is_being_created(peer):
    path, values = "/data" + "/level" * 30, [*range(500)]
    sid = peer.subscribe(path, qos=2)
    peer.send(requests=[{"rid": 1000 + value, "method": "invoke", "path": "/data/publish",
                         "params": {"Path": path, "Value": value}} for value in values])
    peer.wait(lambda: len(peer.values[sid]) == len(values))
    assert peer.values[sid] == values


def test_nodes_and_values_are_added_and_deleted(peer):
    assert peer.outcome("/data/addNode", Name="room") == [[]]
    assert peer.outcome("/data/room/addValue", Name="pin", Type="string", Editor="password") == [[]]
    pin = peer.list("/data/room/pin")
    assert (pin["$type"], pin["$writable"], pin["$editor"]) == ("string", "write", "password")
    action = peer.list("/data/room/pin/addValue")
    assert (action["$invokable"], action["$actionGroup"], action["$actionGroupSubTitle"]) == ("read", "Add", "Value")
    assert "error" not in peer.set("/data/room/pin", "1234")
    assert peer.get("/data/room/pin") == "1234"

    assert peer.outcome("/data/room/deleteNode") == [[]]
    assert peer.outcome("/data/addNode", Name="room") == [[]]
    assert peer.children("/data/room") == NODE_ACTIONS


def test_bad_requests_are_answered_and_create_nothing(broker, peer):
    assert peer.outcome("/data/addValue", Name="n", Type="number") == [[]]
    for path in ["", "/", "/sys/x", "/datax/a", "data/a", "xdata/a", "/data/", "/data//a", "/data/a//b", "/data/a/",
                 "/data/a/$name", "/data/a/b?", "/data/a/b\0", "/data/@subscription", "/data/addNode/a",
                 "/data/a/deleteNode", "/data" + "/a" * 127, "/data" + "/a" * 1_000_000, "/data/\udc00",
                 "/data/a/\udc00b"]:
        assert publish(peer, path, 1) == INVALID, path[:40]

    refused = publish(peer, "/data/n", "text")
    assert isinstance(refused, str) and refused not in (INVALID, THROWN)
    assert publish(peer, "/data/a/b", None) == publish(peer, "/data/a/b", [1]) == refused
    assert publish(peer, "/data", 1) == publish(peer, "/data/publish", 1) != [[]]
    assert publish(peer, "/data/a", 1, Timestamp="noon") == publish(peer, 7, 1) == THROWN

    for name, answer in {"$name": INVALID, "@a": INVALID, "": THROWN, "a/b": THROWN, "\udc00": THROWN, "n": EXISTS,
                         "publish": EXISTS}.items():
        assert peer.outcome("/data/addNode", Name=name) == answer
        assert peer.outcome("/data/addValue", Name=name, Type="bool") == answer
    assert peer.outcome("/data/addValue", Name="a", Type="number", Editor="date") == THROWN
    for type_ in ["bogus", "", "enum"]:
        assert peer.outcome("/data/addValue", Name="a", Type=type_) == (
            "Type must be one of string,number,bool,array,map,binary,dynamic")
    assert peer.children("/data") == ["addNode", "addValue", "publish", "n"]


def test_the_deepest_node_is_restored_and_takes_no_children(broker, peer):
    deepest = "/data" + "/a" * 126  # its actions are a level deeper, at the deepest level that a path has
    assert publish(peer, deepest, 1) == [[]]
    broker.stop()
    peer.connect(broker.start().port)
    assert peer.get(deepest) == 1
    assert peer.outcome(deepest + "/addNode", Name="a") == INVALID


@pytest.mark.parametrize("text, backed_up, nodes", [
    ('{"data": {"a": {}}}', False, ["a"]),
    ('{"a": {}, "b": {}, "data": {"c": {}}}', True, ["a", "b"]),
    ("{broken", True, []),
    ("[1]", True, []),
])
def test_a_file_of_another_form_is_backed_up(site, text, backed_up, nodes):
    broker = site.broker()
    (broker.folder / "data.json").write_text(text)
    backup = broker.folder / "data.json.bak"
    backup.write_text("older")
    assert publish(site.peer().connect(broker.start().port), "/data/new", 1) == [[]]
    broker.stop()
    assert backup.read_text() == (text if backed_up else "older")
    assert [name for name in broker.read_json("data.json")["data"] if name[0] != "$"] == [*nodes, "new"]


def test_the_tree_and_its_values_stay_within_their_bounds_and_a_refusal_changes_nothing(site):
    broker = site.broker(data={"max_nodes": 4}, serializer={"max_value_bytes": 100}).start()
    peer = site.peer().connect(broker.port)
    assert publish(peer, "/data/a/b", "small") == [[]]
    assert peer.outcome("/data/addValue", Name="v", Type="string") == [[]]
    assert publish(peer, "/data/a/c/d", 1) == "Too many nodes"
    assert publish(peer, "/data/a/c", 1) == [[]]
    for refused in [lambda: publish(peer, "/data/x", 1), lambda: peer.outcome("/data/a/addNode", Name="x"),
                    lambda: peer.outcome("/data/addValue", Name="w", Type="string")]:
        assert refused() == "Too many nodes"
    assert peer.children("/data/a") == [*NODE_ACTIONS, "b", "c"]

    big = "x" * 200
    assert publish(peer, "/data/a/b", big) == "Value too large"
    # The bound is the length of the value's JSON text, to the byte, whatever the value holds.
    for value, refused in [("x" * 98, False), ("x" * 99, True), ([1] * 49, False), ([1] * 50, True),
                           ("\n" * 49, False), ("\n" * 50, True), ({"k": "x" * 92}, False), ({"k": "x" * 93}, True)]:
        assert (publish(peer, "/data/a/b", value) == "Value too large") == refused, value
    assert peer.set("/data/v", big)["error"] == {"type": "Value too large"}
    assert "error" not in peer.set("/data/v", "kept")

    assert peer.outcome("/data/a/deleteNode") == [[]]
    assert publish(peer, "/data/x/y", 2) == [[]]
    broker.stop()
    peer.connect(broker.start().port)
    assert (peer.get("/data/v"), peer.get("/data/x/y")) == ("kept", 2)
    assert peer.outcome("/data/addNode", Name="z") == [[]]
    assert peer.outcome("/data/addNode", Name="w") == "Too many nodes"


def test_persistent_subscriptions_to_many_nodes_hold_few_descriptors(site):
    broker = site.broker(redo_log={"max_open_files": 16}).start()
    peer = site.peer().connect(broker.port)

    def open_logs():
        """The files of its own folder that the broker holds open, besides its lock on the folder itself, each with
        whether it is open for writing."""
        pid = broker.process.pid
        folder = os.path.realpath(broker.folder) + "/"

        def opened(fd):
            try:
                path = os.readlink(f"/proc/{pid}/fd/{fd}")
                flags = pathlib.Path(f"/proc/{pid}/fdinfo/{fd}").read_text().split("flags:")[1].split()[0]
                return path, int(flags, 8) & (os.O_WRONLY | os.O_RDWR) != 0
            except (FileNotFoundError, IndexError):  # closed since the folder was read
                return "", False

        return [(path, writing) for path, writing in map(opened, os.listdir(f"/proc/{pid}/fd"))
                if path.startswith(folder)]

    def assert_few_open():
        # Logs that are written are bounded; one is read only while its values are fetched.
        logs = open_logs()
        assert sum(writing for _, writing in logs) <= 16 and len(logs) <= 16 + 4, logs

    paths = [f"/data/n{index}" for index in range(400)]

    def publish_all(value):
        rids = [peer.request("invoke", path="/data/publish", params={"Path": path, "Value": value}) for path in paths]
        for rid in rids:
            assert "error" not in peer.response(rid, lambda response: response.get("stream") == "closed")

    publish_all(0)
    sids = range(1, len(paths) + 1)
    peer.call("subscribe", paths=[{"path": path, "sid": sid, "qos": 3} for path, sid in zip(paths, sids)])
    publish_all(1)
    for sid in sids:
        peer.await_value(sid, 1)
    assert_few_open()

    broker.stop()
    broker.start()
    assert site.peer("other").connect(broker.port).list("/data/n399")["$is"] == "static"
    assert_few_open()


def test_the_values_under_data_together_stay_within_their_bound_also_after_a_restart(site):
    broker = site.broker(serializer={"max_value_bytes": 1000, "max_saved_bytes": 2000}).start()
    peer = site.peer().connect(broker.port)
    full = "The values under /data hold as many bytes as the broker keeps there"
    # Each value takes its length and two quotes of the bound's 2000 bytes.
    assert [publish(peer, f"/data/v{n}", "x" * 598) for n in range(3)] == [[[]]] * 3
    assert publish(peer, "/data/v3", "x" * 198) == [[]]
    assert publish(peer, "/data/v3", "x" * 199) == full
    assert publish(peer, "/data/v0", "x" * 599) == full
    assert publish(peer, "/data/v0", "small") == [[]]
    assert publish(peer, "/data/v3", "x" * 400) == [[]]
    assert peer.outcome("/data/v1/deleteNode") == [[]]
    assert publish(peer, "/data/v4", "x" * 598) == [[]]

    # What a start restores counts as it did before, and a set draws on the same bound.
    broker.stop()
    peer.connect(broker.start().port)
    assert peer.get("/data/v3") == "x" * 400
    assert peer.outcome("/data/addValue", Name="s", Type="string") == [[]]
    assert peer.set("/data/s", "x" * 400)["error"] == {"type": full}
    assert "error" not in peer.set("/data/s", "x" * 300)
    assert publish(peer, "/data/v0", "x" * 100) == full


def test_where_every_change_is_saved_at_once_an_answered_set_outlives_a_kill(site):
    broker = site.broker(serializer={"serialization_frequency": 0}).start()
    peer = site.peer().connect(broker.port)
    assert publish(peer, "/data/ballast", "b" * 1_000_000) == [[]]  # each save takes a while
    assert peer.outcome("/data/addValue", Name="v", Type="number") == [[]]
    for trial in range(5):
        values = range(trial * 10, trial * 10 + 10)
        rids = [peer.request("set", path="/data/v", value=value) for value in values]
        for rid in rids:
            assert "error" not in peer.response(rid, lambda response: response.get("stream") == "closed")
        broker.kill()
        peer.connect(broker.start().port)
        assert peer.get("/data/v") == values[-1], f"trial {trial}"


def test_subscriptions_to_a_deleted_node_go_on_when_a_node_of_its_path_comes_back(site, broker):
    peers = [site.peer().connect(broker.port) for _ in range(5)]
    assert peers[0].outcome("/data/addValue", Name="d", Type="number") == [[]]
    # A subscription waits for the node of its path below the node that is deleted, too.
    wanted = [("/data/d", 0), ("/data/d", 1), ("/data/d", 2), ("/data/d", 3), ("/data/d/e", 2)]
    sids = [peer.subscribe(path, qos) for peer, (path, qos) in zip(peers, wanted)]
    assert "error" not in peers[0].set("/data/d", 1)
    for peer, sid in zip(peers[:4], sids):
        peer.await_value(sid, 1)

    assert peers[0].outcome("/data/d/deleteNode") == [[]]
    assert peers[0].outcome("/data/addValue", Name="d", Type="number") == [[]]
    assert peers[0].outcome("/data/d/addValue", Name="e", Type="number") == [[]]
    for value in [2, 3]:
        assert "error" not in peers[0].set("/data/d", value)
    assert "error" not in peers[0].set("/data/d/e", 4)
    for qos, (peer, sid) in enumerate(zip(peers[:4], sids)):
        assert peer.await_value(sid, 3) == [1, 2, 3], f"level {qos}"
    assert peers[4].await_value(sids[4], 4) == [4]


def test_a_subscription_that_waits_for_a_deleted_node_ends_with_its_connection_at_level_0(site, broker):
    writer, peer = site.peer().connect(broker.port), site.peer().connect(broker.port)
    assert writer.outcome("/data/addValue", Name="d", Type="number") == [[]]
    peer.call("subscribe", paths=[{"path": "/data/d", "sid": 5, "qos": 0}])
    assert writer.outcome("/data/d/deleteNode") == [[]]
    peer.drop()

    peer.connect(broker.port)
    sid = peer.subscribe("/data/d/other")  # a request after the end of the last connection has come through
    assert writer.outcome("/data/addValue", Name="d", Type="number") == [[]]
    assert writer.outcome("/data/d/addValue", Name="other", Type="number") == [[]]
    assert "error" not in writer.set("/data/d", 1)
    assert "error" not in writer.set("/data/d/other", 2)
    peer.await_value(sid, 2)
    assert 5 not in peer.values, "a sid of the last connection"
