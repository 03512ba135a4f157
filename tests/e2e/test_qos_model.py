"""A model of what docs/qos.md promises, driven by random sequences of sets, subscriptions, level changes, removals of
nodes and the faults of every party, on one broker and on a chain of two. CI runs a few seeds; see --fault-rounds and
--fault-seed in conftest.py for more."""

import dataclasses
import random

import pytest

from dsa import TIMESTAMP

STEPS = 150


@dataclasses.dataclass
class Chain:
    """A subscription of one link to one node, from the subscribe that made it to the end that the level allows."""
    level: int
    since: int  # the node's newest value when it was made
    complete_from: int  # every later value is promised, at levels 1 to 3
    sids: list = dataclasses.field(default_factory=list)  # of the connection that is open
    received: list = dataclasses.field(default_factory=list)  # each sid's values, one list per sid and connection


class Node:
    def __init__(self, path):
        self.path = path
        self.values = []  # in the order in which the broker took them

    @property
    def newest(self):
        return self.values[-1] if self.values else 0


class Model:
    """With `chain`, the device is on an edge broker whose upstream is the broker of the subscribers, and either broker
    may restart."""

    def __init__(self, site, dice, chain=False):
        self.site, self.dice = site, dice
        settings = {"serializer": {"serialization_frequency": 10}, "redo_log": {"max_entries_per_file": 50}}
        self.broker = site.broker(**settings).start()
        self.edge = site.broker(**settings).start() if chain else self.broker
        self.device, self.writer = site.device(), site.peer("writer")
        self.writer.connect(self.broker.port)
        if chain:
            operator = site.peer("operator").connect(self.edge.port)
            assert operator.outcome("/sys/upstream/add_connection", Name="hub", Url=self.broker.url,
                                    **{"Broker Name": "edge", "Group": "default"}) == [[]]
            self.edge.await_log("Upstream broker connected")
            operator.drop()
        self.device.connect(self.edge.port)
        prefix = "/downstream/edge" if chain else ""
        self.nodes = [Node(prefix + self.device.path + "/x"), Node("/data/v")]
        self.present = False  # /data/v, which its next set makes if it is missing
        self.subscribers = [site.peer(f"s{number}") for number in range(3)]
        self.chains = {}  # by (subscriber, node)
        self.ended = []
        self.counter = 0
        for subscriber in self.subscribers:
            subscriber.connect(self.broker.port)
        if chain:
            # The hub subscribes at the edge at the level of its first subscriber: at level 3 the edge keeps what the
            # hub has not acknowledged across the kills of either, which the promises of levels 1 to 3 at the hub need.
            self.anchor = site.peer("anchor").connect(self.broker.port)
            self.anchor_sid = self.anchor.subscribe(self.nodes[0].path, 3)
            self.anchor_had = set()  # on its connections before

    # Steps.

    def set(self):
        node = self.dice.choice(self.nodes)
        self._publish(node, [self.counter + number for number in range(1, self.dice.randint(1, 6) + 1)])
        print("  ", node.path, node.newest)

    def subscribe(self):
        subscriber = self.dice.choice([peer for peer in self.subscribers if peer._socket])
        node, level = self.dice.choice(self.nodes), self.dice.randint(0, 3)
        if node is self.nodes[0] and self.edge is not self.broker and node.values:
            # What the edge has taken may still be on its way: "since" is what the hub has.
            self.anchor.wait(lambda: node.newest in {*self.anchor_had, *self.anchor.values[self.anchor_sid]},
                             "the hub to have the edge's values")
        chain = self.chains.get((subscriber, node))
        if chain is None:
            chain = self.chains[subscriber, node] = Chain(level, node.newest, node.newest)
        elif level > chain.level:
            if chain.level == 0:  # level 0 may have skipped what came before
                chain.complete_from = node.newest
            chain.level = level
        chain.sids.append(subscriber.subscribe(node.path, level))
        print("  ", subscriber.dsid[:2], node.path, level, "since", chain.since, "newest", node.newest)

    def unsubscribe(self):
        (subscriber, node), chain = self.dice.choice([(key, chain) for key, chain in self.chains.items() if chain.sids])
        subscriber.call("unsubscribe", sids=[chain.sids[-1]])
        print("  ", subscriber.dsid[:2], node.path, "newest", node.newest)
        chain.received += [list(subscriber.values[sid]) for sid in chain.sids]
        self.ended.append(((subscriber, node), self.chains.pop((subscriber, node))))

    def drop_subscriber(self):
        subscriber = self.dice.choice([peer for peer in self.subscribers if peer._socket])
        self._cut(subscriber, lasting_level=2)
        print("  ", subscriber.dsid[:2])

    def return_subscriber(self):
        subscriber = self.dice.choice([peer for peer in self.subscribers if not peer._socket])
        subscriber.connect(self.broker.port)
        print("  ", subscriber.dsid[:2])
        for (peer, node), chain in self.chains.items():
            if peer is subscriber:
                chain.sids.append(subscriber.subscribe(node.path, chain.level))

    def drop_responder(self):
        self.device.drop()

    def return_responder(self):
        self.device.connect(self.edge.port)

    def delete(self):
        """Removes /data/v. Its subscriptions wait for the next, which the next set of it makes."""
        assert self.writer.outcome("/data/v/deleteNode") == [[]]
        self.present = False

    def restart(self):
        how = "stop" if self.dice.random() < 0.5 else "kill"
        broker = self.dice.choice([self.broker, self.edge])
        broker.stop() if how == "stop" else broker.kill()
        print("  ", how, "edge" if broker is not self.broker else "")
        if broker is self.broker:
            self.present &= how == "stop"  # a kill may come before the node is saved
            for subscriber in self.subscribers:
                self._cut(subscriber, lasting_level=3)
            if self.edge is not self.broker:
                self.anchor.drop()
                self.anchor_had |= set(self.anchor.values[self.anchor_sid])
        self.device.drop()
        broker.start()
        if broker is self.broker:
            self.writer.connect(self.broker.port)
            if self.edge is not self.broker:
                self.anchor_sid = self.anchor.connect(self.broker.port).subscribe(self.nodes[0].path, 3)
        self.device.connect(self.edge.port)

    def run(self, steps):
        moves = {self.set: 6, self.subscribe: 4, self.unsubscribe: 1, self.drop_subscriber: 1, self.return_subscriber: 2,
                 self.drop_responder: 1, self.return_responder: 2, self.delete: 1, self.restart: 1}
        possible = {
            self.subscribe: lambda: any(peer._socket for peer in self.subscribers),
            self.unsubscribe: lambda: any(chain.sids for chain in self.chains.values()),
            self.drop_subscriber: lambda: any(peer._socket for peer in self.subscribers),
            self.return_subscriber: lambda: any(not peer._socket for peer in self.subscribers),
            self.drop_responder: lambda: self.device._socket,
            self.return_responder: lambda: not self.device._socket,
            self.delete: lambda: self.present,
        }
        for step in range(steps):
            move = self.dice.choices(list(moves), list(moves.values()))[0]
            if possible.get(move, lambda: True)():
                print(step, move.__name__)
                move()
        self.finish()

    def finish(self):
        """Brings every party back, sets each node once more, and waits until every subscription has that value."""
        if not self.device._socket:
            self.return_responder()
        while any(not peer._socket for peer in self.subscribers):
            self.return_subscriber()
        for node in {node for _, node in self.chains}:
            assert self._publish(node, [self.counter + 1])
        for (subscriber, node), chain in self.chains.items():
            subscriber.await_value(chain.sids[-1], node.newest)
        for subscriber in self.subscribers:
            self._cut(subscriber, lasting_level=4)
        self.broker.stop()
        if self.edge is not self.broker:
            self.edge.stop()

    # What the model keeps.

    def _publish(self, node, values):
        """False when the node cannot take values now."""
        if node.path == "/data/v":
            for value in values:
                assert self.writer.outcome("/data/publish", Path=node.path, Value=value, Timestamp=TIMESTAMP) == [[]]
            self.present = True
        elif self.device._socket and self._device_is_subscribed():
            self.device.publish("/x", *values)
        else:
            return False
        self.counter = values[-1]
        node.values += values
        return True

    def _device_is_subscribed(self):
        """The broker holds a subscription to the device's node whenever somebody subscribes to it."""
        if any(node is self.nodes[0] for _, node in self.chains):
            return self.device.wait(lambda: "/x" in self.device.sids, "the broker to subscribe to a node that has subscribers")
        return "/x" in self.device.sids

    def _cut(self, subscriber, lasting_level):
        """Ends `subscriber`'s connection; its subscriptions below `lasting_level` end with it."""
        subscriber.drop()
        for key, chain in list(self.chains.items()):
            if key[0] is not subscriber:
                continue
            chain.received += [list(subscriber.values[sid]) for sid in chain.sids]
            chain.sids = []
            if chain.level < lasting_level:
                self.ended.append((key, self.chains.pop(key)))

    # What docs/qos.md promises.

    def check(self):
        for (subscriber, node), chain in [*self.ended, *self.chains.items()]:
            where = f"{subscriber.dsid[:2]} of {node.path} at level {chain.level}"
            for values in chain.received:
                assert values == sorted(set(values)), f"{where}: out of order or twice in one connection"
                history = [value for value in values[1:] if value < chain.since]
                assert not history, f"{where}: values from before the subscription: {history}"
            if chain.level >= 1 and (subscriber, node) in self.chains:
                got = {value for values in chain.received for value in values}
                lost = [value for value in node.values if value > chain.complete_from and value not in got]
                assert not lost, f"{where}: lost {lost}"


@pytest.mark.parametrize("chain", [False, True], ids=["one-broker", "chain"])
def test_each_subscriber_gets_what_its_level_promises(request, site, chain):
    first = request.config.getoption("fault_seed")
    rounds = request.config.getoption("fault_rounds")
    seeds = max(1, rounds // 8) if chain else max(3, rounds // 4)
    for seed in range(first, first + seeds):
        print(f"seed {seed}")
        model = Model(site, random.Random(seed), chain)
        model.run(STEPS)
        model.check()
