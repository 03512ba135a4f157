"""What peers can make the broker's log hold: a few lines of each kind, naming the peer, with what it chose escaped."""

import http.client
import json
import socket
import time
import urllib.parse

import pytest

from dsa import LOCAL, Device, Peer, Refused, address, to_base64url

ROWS = ["text", 5, [1], {"value": 1}, {"sid": -1, "value": 1}, {"sid": 1e20, "value": 1}, {"sid": "x", "value": 1}]


def flood_rows(peer, device, seconds):
    """Responses of 7,000 malformed update rows, from a responder that nobody subscribes to."""
    rows = ROWS * 1000
    for _ in range(seconds * 5):
        device.send(responses=[{"rid": 0, "updates": rows}])
        time.sleep(0.2)


def flood_removes(peer, device, seconds):
    """`remove` of a node that cannot be removed, 100 a frame."""
    for frame in range(seconds * 10):
        peer.send(requests=[{"rid": 10**6 + 1000 * frame + n, "method": "remove", "path": "/sys/version"}
                            for n in range(100)])
        time.sleep(0.1)


def probe_ports(peer, device, seconds):
    """Connections that open and close without a request, as a port probe or a health check makes."""
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        socket.create_connection((LOCAL, peer.port)).close()


def flood_short_hashes(peer, device, seconds):
    """Hellos of fresh names with a known token's id and a hash of the wrong length, from one address."""
    token_id = peer.add_token()[:16]
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        stranger = Peer(f"n{time.monotonic_ns()}")
        target = f"/conn?dsId={urllib.parse.quote(stranger.dsid, safe='')}&token={token_id}short"
        connection = http.client.HTTPConnection(LOCAL, peer.port)
        connection.request("POST", target, json.dumps({"publicKey": to_base64url(stranger.point), "isRequester": True}))
        assert connection.getresponse().status != 200
        connection.close()


def flood_second_connections(peer, device, seconds):
    """Connections of a link that is connected already, each from another address."""
    end = time.monotonic() + seconds
    number = 0
    while time.monotonic() < end:
        twin = device.twin()
        twin.address = address(number)
        number += 1
        try:
            twin.shake_hands(peer.port)
        except (Refused, OSError):
            pass
        finally:
            twin.drop()


# Of each kind, a link or an address writes 5 lines in ten seconds, and a crowd of addresses 50 in all.
@pytest.mark.parametrize("flood, bound", [(flood_rows, 20), (flood_removes, 20), (probe_ports, 20),
                                          (flood_short_hashes, 20), (flood_second_connections, 60)])
def test_a_peer_writes_a_few_lines_of_each_kind_and_no_error_of_the_brokers_own(site, flood, bound):
    broker = site.broker().start()
    device = site.device().connect(broker.port)
    peer = site.peer().connect(broker.port)
    peer.port = broker.port
    before = len(broker.log.splitlines())
    flood(peer, device, 2)
    assert peer.list("/sys")
    lines = broker.log.splitlines()[before:]
    print(f"{flood.__name__}: {len(lines)} lines")
    assert len(lines) <= bound
    assert not [line for line in lines if "ERROR(" in line]


def test_what_a_peer_chose_is_escaped_in_the_log(site):
    broker = site.broker(allowAllLinks=True).start()
    for name in ("esc\x1bape", "me\u2028ter"):
        with pytest.raises(Refused):
            site.peer(name).hello(broker.port)
    broker.await_log("me\\u2028ter")
    log = broker.log
    assert "\x1b" not in log and "\u2028" not in log
    assert "esc\\x1bape" in log
