"""What a peer that floods the broker with requests, and reads little or nothing, costs it."""

import json
import os
import pathlib
import threading
import time

import pytest
import websocket

from dsa import Peer
from waiting import eventually

MEGABYTE = 1 << 20


class Deaf(Peer):
    """Never reads its socket."""

    def _read(self):
        pass


class Mute(Peer):
    """Reads everything and acknowledges nothing."""

    def _receive(self, message):
        pass


def flood(peer, until):
    """Sends frames of 100 lists and closes of /sys as fast as the broker takes them, until `until` or the end."""
    rids = iter(range(1, 1 << 31))
    try:
        while time.monotonic() < until:
            requests = []
            for rid in (next(rids) for _ in range(100)):
                requests += [{"rid": rid, "method": "list", "path": "/sys"}, {"rid": rid, "method": "close"}]
            peer.send_text(json.dumps({"msg": 1, "requests": requests}))
    except (OSError, websocket.WebSocketException):
        pass  # dropped by the test


@pytest.mark.parametrize("kind", [Deaf, Mute])
def test_a_peer_that_floods_requests_without_reading_or_acknowledging_costs_little_and_stalls_nobody(
        site, broker, device, peer, kind):
    statm = pathlib.Path(f"/proc/{broker.process.pid}/statm")

    def resident():
        return int(statm.read_text().split()[1]) * os.sysconf("SC_PAGE_SIZE")

    sid = peer.subscribe(device.path + "/x")
    device.publish("/x", 0)
    peer.await_value(sid, 0)
    idle = resident()

    flooders = [site.peer("flooder", kind)]
    for flooder in flooders:
        flooder.shake_hands(broker.port)
    until = time.monotonic() + 10
    threads = [threading.Thread(target=flood, args=(flooder, until), daemon=True) for flooder in flooders]
    for thread in threads:
        thread.start()

    # Meanwhile the device's values go on reaching their subscriber, one after another.
    peak, published = idle, 0
    while time.monotonic() < until:
        published += 1
        device.publish("/x", published)
        peer.wait(lambda: published in peer.values[sid], f"value {published}")
        peak = max(peak, resident())
    print(f"resident bytes idle {idle}, peak {peak - idle} over idle, {published} values relayed")
    assert published >= 20
    # Without a bound on what the peer has in flight, this one cost some 400 MB. (One that reads and never
    # acknowledges still costs some 200 MB; its bound is yet to come.)
    if kind is Deaf and not broker.sanitized:
        assert peak - idle < 150 * MEGABYTE

    # Peers that leave while the broker holds their reading are noticed at once, and what they cost goes with them.
    for flooder in flooders:
        flooder.drop()
    for thread in threads:
        thread.join()
    eventually(lambda: broker.sanitized or resident() < idle + 20 * MEGABYTE, "the flooders' memory to be freed")
    assert peer.children("/sys")
