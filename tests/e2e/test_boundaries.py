"""Answers at the edges: the longest item that a message can carry, and requests that make no sense."""

import json

import pytest

from dsa import Device

MOST = 16 * 1024 * 1024
# What a message may add to the one item that it carries: its ids and the name of its list.
ENVELOPE = 64


def compact(value):
    return json.dumps(value, separators=(",", ":"))


class Table(Device):
    """A responder whose action /table opens a stream and leaves the answering to the test."""

    nodes = Device.nodes | {"table": {"$is": "node", "$invokable": "read"}}

    def serve(self, request):
        if request["method"] == "invoke" and request["path"] == "/table":
            return
        super().serve(request)

    def opened(self):
        """The rid of the newest invoke of /table."""
        return self.wait(lambda: [r["rid"] for r in self.asked("invoke") if r["path"] == "/table"])[-1]

    def answer(self, rid, *rows, stream="open"):
        msg = self.send(responses=[{"rid": rid, "stream": stream, "updates": [*rows]}])
        self.wait(lambda: self.acknowledged >= msg, "an acknowledgement")


@pytest.mark.parametrize("over", [-1, 0, 1])
def test_a_row_that_fills_a_message_to_the_byte_goes_whole_and_one_more_ends_the_stream(site, broker, peer, over):
    device = site.peer("table", Table).connect(broker.port)
    rid = peer.request("invoke", path=device.path + "/table", params={})
    theirs = device.opened()
    # The relayed response with one row of `length` characters takes the largest item's room, plus `over`.
    shell = len(compact({"rid": rid, "stream": "open", "updates": [[""]]}))
    length = MOST - ENVELOPE - shell + over
    device.answer(theirs, ["x" * length])

    if over <= 0:
        response = peer.response(rid)
        assert len(response["updates"][0][0]) == length and "error" not in response
        device.answer(theirs, ["after"], stream="closed")
        assert peer.response(rid, lambda r: r.get("stream") == "closed")["updates"] == [["after"]]
        return
    closing = peer.response(rid)
    assert closing == {"rid": rid, "stream": "closed", "error": {"type": "Too long for one message"}}
    # The stream ends at its source too, and what its source still sends goes nowhere.
    device.wait(lambda: any(r["rid"] == theirs for r in device.asked("close")), "the close of the stream")
    device.answer(theirs, ["after"])
    peer.list(device.path)
    assert peer.responses[rid] == [closing]
    assert peer.invoke(device.path + "/echo", text="still here")["updates"] == [["still here"]]


@pytest.mark.parametrize("path", [
    "/sys/nonexistent", "/sys/clear_conns/", "/sys//clear_conns", "/%73ys/clear_conns", "/downstream/nolink/echo",
    "/sys/./x",
])
def test_an_invoke_of_a_path_that_is_no_action_is_refused(peer, path):
    assert peer.invoke(path)["error"]["type"] == "Path not found"


@pytest.mark.parametrize("request_", [
    {"method": "list", "path": 5},
    {"method": "list", "path": None},
    {"method": "invoke", "path": ["/sys"], "params": {}},
    {"method": "invoke", "path": {"at": "/sys"}, "params": {}},
    {"method": 7, "path": "/sys"},
    {"method": "subscribe", "paths": "/sys/version"},
    {"method": "set", "path": "/data/x"},
], ids=repr)
def test_a_request_with_fields_of_the_wrong_kind_is_answered_with_an_error(peer, request_):
    rid = 40
    # A close whose rid cannot be read has nobody to answer; the rest of its message stands.
    peer.send(requests=[{"rid": "40", "method": "close"}, {"rid": rid, **request_}])
    response = peer.response(rid)
    assert response["stream"] == "closed" and response["error"]["type"]
    assert peer.list("/sys")


@pytest.mark.parametrize("path, error", [
    ("/", "Regular nodes are not supported by 'remove' method"),
    ("/sys", "Regular nodes are not supported by 'remove' method"),
    ("/data", "Regular nodes are not supported by 'remove' method"),
    ("/downstream", "Regular nodes are not supported by 'remove' method"),
    ("/sys/$is", "Reserved config key cannot be modified by 'remove' method"),
    ("/sys/@x", "Attributes are not supported by 'remove' method"),
    ("/nowhere/$x", "Path not found"),
])
def test_a_remove_that_cannot_be_done_is_answered_with_an_error_and_changes_nothing(peer, path, error):
    response = peer.call("remove", path=path)
    assert response["stream"] == "closed" and response.get("error") == {"type": error}
    assert peer.list("/sys")["$is"] == "static" and "data" in peer.children("/")


def test_a_bound_of_zero_is_no_bound(site):
    broker = site.broker(max_list_children=0, data={"max_nodes": 0}).start()
    device = site.device().connect(broker.port)
    peer = site.peer().connect(broker.port)
    assert "echo" in peer.children(device.path)
    assert peer.outcome("/data/addNode", Name="a") == [[]]
    assert peer.outcome("/data/a/addValue", Name="b", Type="number") == [[]]


@pytest.mark.parametrize("extra, refused", [(0, False), (1, True)])
def test_a_path_has_at_most_4096_bytes(peer, extra, refused):
    # "/data/" and a name that fill the bound to the byte, and one more.
    path = "/data/" + "n" * (4096 - len("/data/") + extra)
    answers = [peer.call("subscribe", paths=[{"path": path, "sid": 1, "qos": 2}]), peer.call("set", path=path, value=1),
               peer.invoke(path)]
    errors = [answer.get("error", {}).get("type") for answer in answers]
    if refused:
        assert errors == ["Path too long: a path has at most 4096 bytes"] * 3
    else:
        assert errors[0] is None and "Path too long: a path has at most 4096 bytes" not in errors
    assert peer.list("/sys")
