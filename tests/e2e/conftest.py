import contextlib
import itertools
import pathlib

import pytest

pytest.register_assert_rewrite("dsa", "programs", "waiting")

from dsa import Device, Peer
from programs import Broker, Program


def pytest_addoption(parser):
    default = pathlib.Path(__file__).parents[2] / "build/release/bin"
    parser.addoption("--programs", type=pathlib.Path, default=default, help="the folder of the built programs")
    parser.addoption("--fault-rounds", type=int, default=12, help="how many faults the random run injects")
    parser.addoption("--fault-seed", type=int, default=1)
    parser.addoption("--soak-seconds", type=float, default=0, help="repeat the visits this long and check memory too")


class Site:
    """Makes the programs and peers of one test, and ends them after it."""

    def __init__(self, programs, folder, cleanup):
        self.programs = programs
        self.folder = folder
        self._cleanup = cleanup
        self._numbers = itertools.count(1)

    def _new_folder(self, name):
        folder = self.folder / f"{name}-{next(self._numbers)}"
        folder.mkdir()
        return folder

    def broker(self, **options):
        """Not started yet."""
        broker = Broker(self.programs / "corvel", self._new_folder("broker"), **options)
        self._cleanup.callback(broker.finish)
        return broker

    def program(self, name, *arguments):
        """Not launched yet."""
        program = Program([self.programs / name, *arguments], self._new_folder(name))
        self._cleanup.callback(program.finish)
        return program

    def peer(self, name="peer", kind=Peer, **options):
        """Not connected yet."""
        peer = kind(name, **options)
        self._cleanup.callback(peer.drop)
        return peer

    def device(self, name="device", **options):
        return self.peer(name, Device, **options)

    def twin(self, peer):
        """Another connection of `peer`'s link, not connected yet."""
        twin = peer.twin()
        self._cleanup.callback(twin.drop)
        return twin


@pytest.fixture
def site(request, tmp_path):
    with contextlib.ExitStack() as cleanup:
        yield Site(request.config.getoption("programs").resolve(), tmp_path, cleanup)


@pytest.fixture
def broker(site):
    """A running broker that admits strangers only by token."""
    return site.broker().start()


@pytest.fixture
def peer(site, broker):
    """A local requester, connected to `broker`."""
    return site.peer().connect(broker.port)


@pytest.fixture
def device(site, broker):
    """A local responder, connected to `broker`."""
    return site.device().connect(broker.port)
