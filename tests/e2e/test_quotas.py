"""What one address, or a crowd of them, can take of the room for links, hellos and log lines."""

import concurrent.futures
import json
import socket
import time

import pytest

from dsa import LOCAL, STRANGER, Refused, address, is_closed
from waiting import PATIENCE, eventually

# Of each kind of record that peers cause, this many in ten seconds are written for all of them together.
RECORDS_IN_ALL = 50


def refusal(attempt, *args, **kwargs):
    with pytest.raises(Refused) as refused:
        attempt(*args, **kwargs)
    return refused.value.status


def admitted(link, port):
    try:
        link.shake_hands(port)
        return True
    except Refused:
        return False


def in_parallel(work, items):
    with concurrent.futures.ThreadPoolExecutor(16) as pool:
        return list(pool.map(work, items))


def test_one_address_registers_its_quota_of_strangers_and_the_operators_links_still_come_in(site):
    broker = site.broker(allowAllLinks=True,
                         admission={"max_links": 60, "max_strangers": 40, "max_links_per_address": 10}).start()
    operator = site.peer("operator").connect(broker.port)
    token = operator.add_token()

    # Fresh keys, many at once, from one address.
    flood = [site.peer(f"flood{number}", address=STRANGER) for number in range(40)]
    assert sum(in_parallel(lambda link: admitted(link, broker.port), flood)) == 10
    broker.await_log("Refused a connection, The address has as many new links as one address may have, "
                     f"address {STRANGER}, DsId flood")
    # Other addresses fill what is left of the strangers' share.
    crowd = [site.peer(f"crowd{number}", address=address(number)) for number in range(30)]
    assert all(in_parallel(lambda link: admitted(link, broker.port), crowd))
    assert refusal(site.peer("late", address=address(30)).hello, broker.port) == 500
    broker.await_log("Refused a connection, Links without a token have taken all the room that they may have, "
                     f"address {address(30)}, DsId late-")

    # The links that the operator lets in still find room: a local one, and one with a token from the flood's address.
    site.peer("local").connect(broker.port)
    site.peer("invited", token=token, address=STRANGER).connect(broker.port)
    groups = broker.read_json("conns.json")
    assert len(groups) == 1 + 10 + 30 + 2
    assert groups["local"]["$group"] == ":trustedLink" and "invited" in groups


def test_the_log_names_the_operators_refused_links_however_many_strangers_it_has_refused(site):
    broker = site.broker(allowAllLinks=True, admission={"max_links": 3, "max_strangers": 1}).start()
    operator = site.peer("operator").connect(broker.port)
    token = operator.add_token()
    site.peer("stranger", address=address(0)).connect(broker.port)
    site.peer("invited", token=token, address=STRANGER).connect(broker.port)
    crowd = [site.peer(f"crowd{number}", address=address(1 + number)) for number in range(2 * RECORDS_IN_ALL)]
    assert set(in_parallel(lambda link: refusal(link.hello, broker.port), crowd)) == {500}
    assert broker.log.count("Links without a token have taken all the room") == RECORDS_IN_ALL

    # The log has room left for the links that the operator lets in, refused now that all the room is taken.
    assert refusal(site.peer("late", token=token, address=STRANGER).hello, broker.port) == 500
    assert refusal(site.peer("mine").hello, broker.port) == 500
    broker.await_log(f"Too many links, address {STRANGER}, DsId late-")
    broker.await_log(f"Too many links, address {LOCAL}, DsId mine-")


@pytest.mark.parametrize("admission, reason", [
    ({"max_links_per_address": 5}, "The address has as many new links as one address may have"),
    ({"max_hellos_per_address": 5}, "The address has as many hellos waiting as one address may have"),
], ids=["new links", "hellos"])
def test_hellos_from_one_address_are_refused_past_its_quota(site, admission, reason):
    broker = site.broker(allowAllLinks=True, admission=admission).start()
    helloes = [site.peer(f"hello{number}", address=STRANGER) for number in range(5)]
    answers = [link.hello(broker.port) for link in helloes]
    assert refusal(site.peer("over", address=STRANGER).hello, broker.port) == 500
    broker.await_log(f"Refused a connection, {reason}, address {STRANGER}, DsId over-")
    # Nobody else is kept out, and a hello that the address has made still serves its link.
    site.peer("other", address="127.0.0.3").connect(broker.port)
    site.peer("local").connect(broker.port)
    helloes[0].shake_hands(broker.port, answer=answers[0])
    assert broker.read_json("conns.json").keys() == {"other", "local", "hello0"}


def test_hellos_of_a_known_link_from_many_addresses_hold_a_bounded_number_of_salts(site):
    bound = 50
    broker = site.broker(admission={"max_hellos": bound}).start()
    device = site.device().connect(broker.port)
    device.drop()
    device.await_turn()
    copies = [site.twin(device) for _ in range(4 * bound)]  # whoever knows the key sends it in its hello
    for number, copy in enumerate(copies):
        copy.address = address(number)
    answers = [copy.hello(broker.port) for copy in copies]
    # Only the newest are held: the oldest salt is gone, the newest still serves.
    assert refusal(copies[0].shake_hands, broker.port, answer=answers[0]) == 500
    assert refusal(copies[-bound - 1].shake_hands, broker.port, answer=answers[-bound - 1]) == 500
    copies[-bound].shake_hands(broker.port, answer=answers[-bound])
    copies[-bound].drop()
    device.connect(broker.port)


def test_requests_that_stall_from_many_addresses_cost_a_bounded_number_of_lines(site):
    pending = 16
    broker = site.broker(admission={"max_pending": pending}).start()
    started = time.monotonic()
    stalled = []
    for number in range(600):
        connection = socket.create_connection((LOCAL, broker.port), PATIENCE, (address(number), 0))
        connection.sendall(b"POST /conn?dsId=x HTTP/1.1\r\nHost: x\r\n")
        stalled.append(connection)

    # Each that makes room for a newer one ends with the records of a failed read.
    eventually(lambda: sum(map(is_closed, stalled)) >= len(stalled) - pending, "the oldest to be closed")
    broker.stop()
    for connection in stalled:
        connection.close()
    bound = RECORDS_IN_ALL * (1 + int(time.monotonic() - started) // 10)  # for each ten seconds that have begun
    lines = [line for line in broker.log.splitlines() if "ERROR" in line or "WARNING" in line]
    assert RECORDS_IN_ALL <= broker.log.count("Error reading HTTP payload") <= bound
    assert len(lines) <= 3 * bound  # two kinds, and the counts of those that the addresses left out


def test_a_stranger_away_long_enough_makes_room_for_a_new_one(site):
    broker = site.broker(allowAllLinks=True,
                         admission={"max_strangers": 4, "forget_strangers_after_seconds": 2}).start()
    strangers = [site.peer(f"s{number}", address=address(number)).connect(broker.port) for number in range(4)]
    for gone in strangers[1:]:  # in this order; the first stays
        gone.drop()
        broker.await_log(f"Link disconnected, {gone.path}")
    newcomers = [site.peer(f"n{number}", address=address(10 + number)) for number in range(2)]
    # Each newcomer waits for the next stranger in line to have been away long enough.
    for newcomer in newcomers:
        eventually(lambda: admitted(newcomer, broker.port), f"room for {newcomer.dsid[:2]}")
    assert broker.read_json("conns.json").keys() == {"s0", "s3", "n0", "n1"}
    for forgotten in strangers[1:3]:
        notice = ("Forgot a link without a token that had been away too long, to make room, "
                  f"{forgotten.path}, {forgotten.dsid}, away for ")
        broker.await_log(notice)
        [line] = [line for line in broker.log.splitlines() if notice in line]
        assert int(line.split(notice)[1].split()[0]) >= 2
    # One that comes back is a newcomer again, under its old name, and the next that has been away makes room.
    eventually(lambda: admitted(strangers[1], broker.port), "room for the returning link")
    assert strangers[1].path == "/downstream/s1"
    assert broker.read_json("conns.json").keys() == {"s0", "s1", "n0", "n1"}


def test_unknown_keys_are_named_at_start_and_kept_when_the_file_is_written_again(site):
    broker = site.broker(admission={"max_links": 99, "_why": "a small site"})
    settings = broker.read_json("broker.json")
    first, *rest = settings.items()
    document = {"_comment": "set up by the plant's team", **dict([first]), "_about_http": "plain, on the inside",
                **dict(rest)}
    (broker.folder / "broker.json").write_text(json.dumps(document))
    broker.start()
    for key in ("_comment", "_about_http", "admission._why"):
        broker.await_log(f"WARNING(2007): Unknown key in broker.json, ignored, {key}")
    peer = site.peer().connect(broker.port)
    assert peer.outcome("/sys/updateDefaultPermission", Data=json.dumps([["default", "read"]])) == [[]]
    written = broker.read_json("broker.json")
    assert written["_comment"] == "set up by the plant's team" and written["_about_http"] == "plain, on the inside"
    assert list(written)[:3] == ["_comment", first[0], "_about_http"], "the unknown keys stay where they were"
    assert written["admission"]["_why"] == "a small site" and written["admission"]["max_links"] == 99
    assert written["defaultPermission"] == [["default", "read"]]
