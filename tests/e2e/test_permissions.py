"""The actions that read and set permission lists."""

import json

import pytest

from dsa import STRANGER, Device

DENIED = "permissionDenied"
OPERATORS = [[":config", "config"], [":trustedLink", "config"]]


@pytest.fixture
def broker(site):
    return site.broker(allowAllLinks=True).start()


@pytest.fixture
def guest(site, broker):
    """A requester without a group."""
    return site.peer("guest", address=STRANGER).connect(broker.port)


def set_default(peer, entries):
    """`entries` as a list, or as the text itself."""
    return peer.outcome("/sys/updateDefaultPermission", Data=entries if isinstance(entries, str) else json.dumps(entries))


def set_list(peer, path, entries):
    return peer.outcome("/sys/updatePermissions", Path=path, Permissions=json.dumps(entries) if entries else "")


def restart(broker, *peers):
    broker.stop()
    broker.start()
    for peer in peers:
        peer.connect(broker.port)


@pytest.mark.parametrize("below", ["", "/x"])
def test_a_list_on_a_links_node_holds_until_it_is_removed(site, broker, peer, device, below):
    visitor = site.peer("visitor", token=peer.add_token(Group="visitors"), address=STRANGER).connect(broker.port)
    path, entries = device.path + below, [["default", "config"], ["visitors", "read"]]

    def may_set(requester):
        return requester.set(device.path + "/x", 1).get("error") != {"type": DENIED}

    assert may_set(visitor)
    obstacle = broker.folder / "conns.json.new"
    obstacle.mkdir()
    assert set_list(peer, path, entries) == "Internal error" and may_set(visitor)
    obstacle.rmdir()
    assert set_list(peer, path, entries) == [[]]
    assert may_set(peer) and not may_set(visitor)
    restart(broker, peer, device, visitor)
    assert may_set(peer) and not may_set(visitor)
    [[text]] = peer.outcome("/sys/getPermissions", Path=path)
    assert json.loads(text) == entries

    assert set_list(peer, path, []) == [[]]
    assert may_set(visitor)
    assert peer.outcome("/sys/getPermissions", Path=path) == [[""]]
    assert "?permissions" not in (broker.folder / "conns.json").read_text()


def test_a_default_list_is_no_wider_after_a_restart(broker, peer, guest):
    assert guest.outcome("/data/addNode", Name="a") == [[]]
    assert set_default(peer, OPERATORS) == [[]]
    assert json.loads(peer.list("/sys/updateDefaultPermission")["$params"][0]["default"]) == OPERATORS
    assert guest.outcome("/data/a/deleteNode") == DENIED
    restart(broker, peer, guest)
    assert guest.outcome("/data/a/deleteNode") == set_default(guest, []) == DENIED

    assert set_default(peer, []) == [[]]
    assert guest.outcome("/data/a/deleteNode") == [[]]


def test_a_default_list_that_cannot_be_saved_does_not_take_effect(broker, peer, guest):
    locked_out = [[":trustedLink", "config"]]
    obstacle = broker.folder / "broker.json.new"
    obstacle.mkdir()
    assert "broker.json" in set_default(peer, locked_out)
    assert guest.outcome("/data/addNode", Name="a") == [[]]

    obstacle.rmdir()
    assert set_default(peer, locked_out) == [[]]
    saved = broker.read_json("broker.json")
    assert set_default(peer, OPERATORS) == set_list(peer, "/data", OPERATORS) == "Permission denied"
    assert broker.read_json("broker.json") == saved


def test_only_nodes_of_links_and_of_data_take_a_list(peer, device):
    assert set_list(peer, "/data", OPERATORS) == set_list(peer, "/downstream", OPERATORS) == [[]]
    no_nodes = ["/data/missing", "/data/@subscription", "/@serializer", device.path + "/@link", device.path + "/$is"]
    for path in ["/sys", "/", "", *no_nodes]:
        assert set_list(peer, path, OPERATORS) == "Invalid path", path
    for path in no_nodes:
        assert peer.outcome("/sys/getPermissions", Path=path) == "Invalid path", path
    assert set_list(peer, "/data", [["staff", "all"]]) == "Error invoking method"


def test_only_an_operator_may_forget_the_links_that_are_away(peer, guest, device):
    assert set_default(peer, [*OPERATORS, ["default", "read"]]) == [[]]
    rid = peer.request("list", path=device.path)
    device.drop()
    peer.response(rid, lambda response: response["updates"][0][0] == "$disconnectedTs")

    assert guest.outcome("/sys/clear_conns") == DENIED
    assert "device" in peer.list("/downstream")
    assert "error" not in peer.invoke("/sys/clear_conns")
    assert "device" not in peer.list("/downstream")


def test_an_empty_default_list_leaves_a_node_to_the_groups_that_its_own_list_names(broker, peer, guest):
    assert peer.outcome("/data/addNode", Name="room") == [[]]
    assert set_list(peer, "/data/room", [["staff", "read"]]) == [[]]
    assert guest.outcome("/data/room/addNode", Name="a") == [[]]
    assert set_default(peer, "") == [[]]
    assert guest.outcome("/data/room/addNode", Name="b") == DENIED
    restart(broker, peer, guest)
    assert broker.read_json("broker.json")["defaultPermission"] == []
    assert guest.outcome("/data/addNode", Name="b") == [[]]
    assert set_list(peer, "/data/room", [["staff", "read"]]) == [[]]
    assert guest.outcome("/data/room/addNode", Name="b") == DENIED


def test_a_node_of_a_link_takes_a_list_before_any_request_has_reached_it(peer, device):
    path = device.path + "/fresh/deeper"
    assert peer.outcome("/sys/getPermissions", Path=path) == [[""]]
    assert set_list(peer, path, [["plant", "write"]]) == [[]]
    [[text]] = peer.outcome("/sys/getPermissions", Path=path)
    assert json.loads(text) == [["plant", "write"]]
    assert not device.asked("list")


def test_a_readers_right_to_invoke_is_the_actions_whatever_else_is_listed(site, broker, peer, guest):
    class Panel(Device):
        nodes = Device.nodes | {"reset": {"$is": "node", "$invokable": "config"}}

    device = site.peer("panel", Panel).connect(broker.port)
    assert set_default(peer, [["default", "read"], *OPERATORS]) == [[]]

    def outcomes():
        return guest.outcome(device.path + "/echo", text="hi"), guest.outcome(device.path + "/reset")

    expected = ([["hi"]], DENIED)
    assert outcomes() == expected
    listed = peer.request("list", path=device.path)
    peer.response(listed)
    assert outcomes() == expected
    peer.close(listed)
    peer.list("/sys")  # passes through the broker after the close
    assert outcomes() == expected
    assert outcomes() == expected


def test_a_subscription_that_its_subscriber_may_not_read_is_answered_with_an_error(peer, guest, device):
    assert peer.outcome("/data/addValue", Name="secret", Type="number") == [[]]
    assert set_default(peer, OPERATORS) == [[]]
    for path in ("/data/secret", device.path + "/x"):
        assert guest.call("subscribe", paths=[{"path": path, "sid": 3}]).get("error") == {"type": DENIED}
        assert "error" not in peer.call("subscribe", paths=[{"path": path, "sid": 4}])
