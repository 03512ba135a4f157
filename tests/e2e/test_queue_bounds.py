"""What the broker keeps for a subscriber that vanishes or stops acknowledging, in memory and on disk, and what a
subscriber that has left leaves behind."""

import time

from dsa import Device, Peer

MEGABYTE = 1 << 20
VALUE = "x" * 4000


class Many(Device):
    """A responder that serves subscriptions to any path, and forgets them at once when they end."""

    def shake_hands(self, *arguments, **options):
        super().shake_hands(*arguments, **options)
        self.paths = {}  # by sid

    def serve(self, request):
        if request["method"] == "subscribe":
            for entry in request["paths"]:
                self.sids[entry["path"]] = entry["sid"]
                self.paths[entry["sid"]] = entry["path"]
        elif request["method"] == "unsubscribe":
            for sid in request["sids"]:
                if (path := self.paths.pop(sid, None)) and self.sids.get(path) == sid:
                    del self.sids[path]
        else:
            return super().serve(request)
        self.send(responses=[{"rid": request["rid"], "stream": "closed"}])


def subscribe_all(peer, device, count, qos):
    for first in range(0, count, 1000):
        paths = [{"path": f"{device.path}/n{n}", "sid": n, "qos": qos} for n in range(first, min(count, first + 1000))]
        peer.call("subscribe", paths=paths)
    device.wait(lambda: len(device.sids) == count, f"{count} subscriptions")


def vanishing(site, count, level, **settings):
    """A broker, a device of `count` subscribed nodes, and the subscriber who has vanished."""
    broker = site.broker(**settings).start()
    device = site.peer("device", Many).connect(broker.port)
    vanished = site.peer("vanished").connect(broker.port)
    subscribe_all(vanished, device, count, level)
    vanished.drop()
    return broker, device, vanished


def test_a_subscriber_that_vanishes_or_stops_acknowledging_holds_no_more_than_its_budget(site):
    budget = 4 * MEGABYTE
    # One subscribes 200 nodes at QoS 2 and vanishes; another 50 nodes at QoS 1 and stops acknowledging.
    broker, device, vanished = vanishing(site, 200, 2, qos={"max_queue_bytes_per_link": budget})
    stopped = site.peer("stopped").connect(broker.port)
    stopped.call("subscribe", paths=[{"path": f"{device.path}/n{n}", "sid": n, "qos": 1} for n in range(50)])
    stopped.acknowledges = False
    idle = broker.resident

    # 80 MB of values for the first, 20 MB for the second.
    device.publish_rounds(100, VALUE)
    grown = broker.resident - idle
    print(f"resident bytes grew by {grown >> 20} MB")
    if not broker.sanitized:
        assert grown < 2 * budget + 20 * MEGABYTE
    broker.await_log("Queue bound reached", times=2)

    # The one that comes back gets the newest value of each node, after what its budget kept.
    vanished.connect(broker.port)
    subscribe_all(vanished, device, 200, 2)
    newest = f"99:{VALUE}"
    vanished.wait(lambda: all(vanished.values[n][-1:] == [newest] for n in range(200)), "the newest values")
    kept = sum(len(values) for values in vanished.values.values())
    assert 200 <= kept < budget // len(VALUE) + 200


def test_a_persistent_subscriber_that_vanishes_holds_no_more_disk_than_its_log_bound(site):
    bound = 2 * MEGABYTE
    broker, device, vanished = vanishing(site, 1, 3, redo_log={"max_bytes_per_log": bound})

    # 8 MB of values for a log that may hold 2 MB.
    device.publish_rounds(2000, VALUE)
    folder = broker.folder / ".redo"
    held = sum(file.stat().st_size for file in folder.rglob("*") if file.is_file())
    print(f"the log holds {held >> 10} KB")
    assert held <= bound + 4 * len(VALUE)  # an encrypted line is longer than its value
    broker.await_log("more than max_bytes_per_log")

    # It gets the newest values when it comes back, in order, up to the last.
    vanished.connect(broker.port)
    subscribe_all(vanished, device, 1, 3)
    vanished.wait(lambda: vanished.values[0][-1:] == [f"1999:{VALUE}"], "the newest value")
    rounds = [int(value.split(":")[0]) for value in vanished.values[0]]
    assert rounds == list(range(rounds[0], 2000)) and rounds[0] > 1000


def test_subscribers_that_leave_leave_nothing_behind(site):
    broker = site.broker().start()
    device = site.peer("device", Many).connect(broker.port)
    count = 50_000

    def round_trip():
        """A new link subscribes every path and leaves; returns once the broker has unsubscribed them all."""
        peer = Peer("peer").connect(broker.port)
        subscribe_all(peer, device, count, 0)
        peer.drop()
        device.wait(lambda: not device.sids, "every unsubscribe")
        # What the broker still frees, it frees at once; what stays would stay.
        time.sleep(0.5)
        return broker.resident

    after_first = round_trip()
    for _ in range(3):
        last = round_trip()
    grown = last - after_first
    print(f"resident bytes after three more rounds: {grown / MEGABYTE:+.1f} MB")
    # Each round used to leave some 115 bytes per subscription behind, 6 MB a round here.
    if not broker.sanitized:
        assert grown < 4 * MEGABYTE
