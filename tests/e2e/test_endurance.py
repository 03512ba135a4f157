"""Faults at random, and the same work over and over. CI runs both briefly; see the options in conftest.py."""

import itertools
import pathlib
import random
import time

from dsa import TIMESTAMP
from waiting import eventually


class Stream:
    """The numbers 1, 2, 3 ... on their way from a device to a QoS 3 subscriber."""

    def __init__(self, broker, device, subscriber):
        self.broker, self.device, self.subscriber = broker, device, subscriber
        self.numbers = itertools.count(1)
        self.in_flight = {}  # by the id of the device's message
        self.logged = []  # the broker acknowledges a value only after writing it
        self.received = []
        self.sid = None

    def subscribe(self):
        self.subscriber.connect(self.broker.port)
        self.sid = self.subscriber.subscribe(self.device.path + "/x", qos=3)

    def send(self, count):
        """Does not wait for the broker."""
        values = list(itertools.islice(self.numbers, count))
        self.device.wait(lambda: "/x" in self.device.sids, "a subscription")
        sid = self.device.sids["/x"]
        msg = self.device.send(responses=[{"rid": 0, "updates": [[sid, value, TIMESTAMP] for value in values]}])
        self.in_flight[msg] = values
        return msg

    def cut_device(self):
        self.device.drop()
        for msg, values in self.in_flight.items():
            self.logged += values if msg <= self.device.acknowledged else []
        self.in_flight = {}

    def cut_subscriber(self):
        self.subscriber.drop()
        if self.sid is not None:
            values = self.subscriber.values[self.sid]
            assert values == sorted(set(values)), "out of order within one connection"
            self.received += values
        self.sid = None


def test_every_logged_value_arrives_in_order_whatever_fails(request, site):
    dice = random.Random(request.config.getoption("fault_seed"))
    broker = site.broker(redo_log={"max_entries_per_file": 200}).start()
    device = site.device().connect(broker.port)
    stream = Stream(broker, device, site.peer())
    stream.subscribe()

    for _ in range(request.config.getoption("fault_rounds")):
        messages = [stream.send(dice.randint(1, 150)) for _ in range(dice.randint(1, 20))]
        some_message = dice.choice(messages)
        device.wait(lambda: device.acknowledged >= some_message)
        fault = dice.choice(["broker", "device", "subscriber"])
        if fault == "broker":
            broker.kill()
            stream.cut_device()
            stream.cut_subscriber()
            broker.start()
            steps = [stream.subscribe, lambda: device.connect(broker.port)]
            for step in dice.sample(steps, 2):
                step()
        elif fault == "device":
            stream.cut_device()
            device.connect(broker.port)
        else:
            stream.cut_subscriber()
        if stream.sid is None and dice.random() < 0.5:
            stream.subscribe()

    if stream.sid is None:
        stream.subscribe()
    last = stream.send(1)
    device.wait(lambda: device.acknowledged >= last)
    stream.subscriber.await_value(stream.sid, stream.in_flight[last][0])
    stream.cut_device()
    stream.cut_subscriber()

    first_arrivals = list(dict.fromkeys(stream.received))
    assert not set(stream.logged) - set(first_arrivals)
    assert first_arrivals == sorted(first_arrivals)
    print(f"{len(stream.logged)} values logged, {len(stream.received) - len(first_arrivals)} delivered again")


def test_links_that_come_and_go_leave_nothing_behind(request, site, broker):
    process = pathlib.Path(f"/proc/{broker.process.pid}")
    device, peer = site.device(), site.peer()

    def visit(qos):
        device.connect(broker.port)
        peer.connect(broker.port)
        peer.request("list", path=device.path)
        sid = peer.subscribe(device.path + "/x", qos)
        # Until this has come through, the device may still hold the sid of the last visit.
        assert peer.invoke(device.path + "/echo", text="hi")["updates"] == [["hi"]]
        device.publish("/x", *range(100))
        peer.await_value(sid, 99)
        peer.subscribe("/data/never/made")
        if qos >= 2:
            peer.call("unsubscribe", sids=[sid])
        peer.drop()
        device.drop()

    def keep_visiting(seconds):
        """Returns the resident bytes afterwards."""
        end = time.monotonic() + seconds
        for count in itertools.count():
            if count >= 8 and time.monotonic() > end:
                eventually(lambda: descriptors() <= at_rest, "the broker to close its descriptors")
                resident = broker.resident
                print(f"{count} visits, {descriptors()} descriptors, {resident} bytes")
                return resident
            visit(qos=count % 4)

    def descriptors():
        return len(list((process / "fd").iterdir()))

    peer.connect(broker.port)
    at_rest = descriptors() - 1
    seconds = request.config.getoption("soak_seconds")
    warm = keep_visiting(seconds / 5)
    if seconds:  # under a sanitizer, freed memory is held back for a long time
        assert keep_visiting(seconds * 4 / 5) < warm * 1.1
