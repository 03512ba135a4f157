"""What each QoS level keeps while its subscriber, its responder or the broker is away."""

import os
import subprocess

import pytest

from dsa import TIMESTAMP
from waiting import eventually


def publish(peer, path, value):
    assert peer.outcome("/data/publish", Path=path, Value=value, Timestamp=TIMESTAMP) == [[]]


def restart(broker, how):
    broker.stop() if how == "stop" else broker.kill()
    return broker.start()


@pytest.mark.parametrize("how", ["stop", "kill"])
def test_a_restored_value_is_not_sent_again_to_who_acknowledged_it(site, how):
    broker = site.broker(serializer={"serialization_frequency": 10}).start()
    peer = site.peer().connect(broker.port)
    sid = peer.subscribe("/data/x", qos=3)
    publish(peer, "/data/x", 1)
    peer.await_value(sid, 1)
    eventually(lambda: '"?value":1' in (broker.folder / "data.json").read_text(), "the value in data.json")
    peer.drop()

    for _ in range(2):
        restart(broker, how)
    peer.connect(broker.port)
    sid = peer.subscribe("/data/x", qos=3)
    publish(peer, "/data/x", 2)
    assert peer.await_value(sid, 2) == [2]


def test_every_level_outlasts_the_responder_s_absence(site, broker):
    device = site.device().connect(broker.port)
    peers = [site.peer().connect(broker.port) for _ in range(4)]
    sids = [peer.subscribe(device.path + "/x", qos) for qos, peer in enumerate(peers)]
    device.publish("/x", 1)
    for peer, sid in zip(peers, sids):
        peer.await_value(sid, 1)
    device.drop()

    device.connect(broker.port)
    device.publish("/x", 2)
    for peer, sid in zip(peers, sids):
        assert peer.await_value(sid, 2) == [1, 2]


def test_a_subscription_raised_to_persistent_after_a_restart_gets_no_older_values(site, broker):
    device, keeper, riser = site.device().connect(broker.port), site.peer(), site.peer()
    keeper.connect(broker.port).subscribe(device.path + "/x", qos=3)
    device.publish("/x", 1, 2, 3)
    keeper.drop()
    broker.stop()

    device.connect(broker.start().port)
    riser.connect(broker.port).subscribe(device.path + "/x", qos=1)
    sid = riser.subscribe(device.path + "/x", qos=3)
    device.publish("/x", 4)
    assert riser.await_value(sid, 4) == [4]


def without_overrides(broker):
    """Has `broker` respect file modes, as a user's process does, even when the tests run as root."""
    if os.geteuid() == 0:
        broker.command = ["setpriv", "--bounding-set=-dac_override,-dac_read_search", "--", *broker.command]
    return broker


def test_a_broker_whose_redo_folder_cannot_be_written_does_not_start(site):
    broker = without_overrides(site.broker())
    (broker.folder / ".redo").mkdir(mode=0o555)
    assert broker.launch().exit_code() == 1
    [fatal] = [line for line in broker.log.splitlines() if "FATAL" in line]
    assert "(3060)" in fatal and f"{broker.folder}/.redo" in fatal and "Permission denied" in fatal


def test_a_persistent_subscription_without_its_log_is_refused_saying_why(site):
    broker = without_overrides(site.broker()).start()
    device, peer = site.device().connect(broker.port), site.peer().connect(broker.port)
    (broker.folder / ".redo").chmod(0o555)
    refused = peer.call("subscribe", paths=[{"path": device.path + "/x", "sid": 1, "qos": 3}])
    assert refused["error"] == {"type": "Permission denied", "msg": "The redo folder cannot be written: Permission denied"}
    volatile = peer.subscribe(device.path + "/x", qos=1)
    [first] = device.wait(lambda: device.asked("subscribe"), "a subscription")
    assert first["paths"][0]["qos"] == 1
    device.publish("/x", 1)
    peer.await_value(volatile, 1)


@pytest.fixture
def small_disk(tmp_path):
    """A file system of 100 MB of its own."""
    if os.geteuid() != 0:
        pytest.skip("mounting a file system needs root")
    disk = tmp_path / "disk"
    disk.mkdir()
    subprocess.run(["mount", "-t", "tmpfs", "-o", "size=100m", "tmpfs", disk], check=True)
    yield disk
    subprocess.run(["umount", "--lazy", disk], check=True)


@pytest.mark.parametrize("settings, removed_by", [
    ({"min_available_disk_space_percent": 20, "min_available_disk_space_threshold_mb": 0},
     "Insufficient space, removing oldest redo log, min_available_disk_space_percent"),
    ({"max_bytes_per_log": 8 << 20}, "Log bound reached, removing oldest redo log, max_bytes_per_log"),
], ids=["disk-floor", "log-bound"])
def test_the_disk_bounds_hold_to_each_write_and_name_themselves(request, site, settings, removed_by):
    disk = request.getfixturevalue("small_disk") if "min_available_disk_space_percent" in settings else site.folder
    broker = site.broker(redo_log={"path": str(disk / "redo"), **settings}).start()
    device, peer = site.device().connect(broker.port), site.peer().connect(broker.port)
    peer.acknowledges = False
    peer.subscribe(device.path + "/x", qos=3)
    text = "v" * 10_000
    for round in range(90):  # 90 MB
        device.publish("/x", *(f"{round}.{number}:{text}" for number in range(100)))

    space = os.statvfs(disk)
    floor = space.f_blocks * space.f_frsize * settings.get("min_available_disk_space_percent", 0) / 100
    assert space.f_bavail * space.f_frsize >= floor - len(text) * 2
    assert removed_by in broker.log
    if "max_bytes_per_log" in settings:
        assert "Insufficient space" not in broker.log


def test_a_persistent_subscription_refused_at_the_disk_floor_says_so(site):
    broker = site.broker(redo_log={"min_available_disk_space_threshold_mb": 1 << 40}).start()
    device, peer = site.device().connect(broker.port), site.peer().connect(broker.port)
    refused = peer.call("subscribe", paths=[{"path": device.path + "/x", "sid": 1, "qos": 3}])
    assert refused["error"]["type"] == "Insufficient space"
    assert "floor of free space" in refused["error"]["msg"]
    assert "min_available_disk_space_threshold_mb" in refused["error"]["msg"]
