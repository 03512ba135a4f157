"""What a peer costs the broker with what it has yet to finish sending: messages whose frames declare more than comes,
and hellos whose bodies do."""

import concurrent.futures
import socket
import threading
import time

import pytest

from dsa import LOCAL, address, is_closed
from waiting import PATIENCE, eventually

MEGABYTE = 1 << 20
DECLARED = 15 * MEGABYTE


def in_parallel(work, items):
    with concurrent.futures.ThreadPoolExecutor(16) as pool:
        return list(pool.map(work, items))


def frame_header(length, opcode=1, fin=True):
    """A client's frame header, with a mask of zeros, so that the payload goes as it is."""
    if length < 126:
        size = bytes([0x80 | length])
    elif length < 1 << 16:
        size = bytes([0x80 | 126]) + length.to_bytes(2, "big")
    else:
        size = bytes([0x80 | 127]) + length.to_bytes(8, "big")
    return bytes([(0x80 if fin else 0) | opcode]) + size + b"\0\0\0\0"


# How a message that never ends starts, and what each later trickle of it adds.
BEGINNINGS = {
    "one frame": (frame_header(DECLARED) + b"[", b" "),
    "continuation frames": (frame_header(1, fin=False) + b"[" + frame_header(DECLARED, opcode=0, fin=False) + b" ",
                            b" "),
}


def send_raw(peer, data):
    """Raises OSError once the connection has ended."""
    with peer._sending:
        if not (sock := peer._socket.sock):
            raise ConnectionResetError("the connection has ended")
        sock.sendall(data)


def beside(site, broker):
    """A responder and a requester that reads, which the attack must leave alone."""
    device = site.device().connect(broker.port)
    reader = site.peer("reader").connect(broker.port)
    return device, reader


def still_served(device, reader):
    assert reader.invoke(device.path + "/echo", text="still here")["updates"] == [["still here"]]
    assert not reader.closed and not device.closed


@pytest.mark.parametrize("beginning, trickle", BEGINNINGS.values(), ids=BEGINNINGS.keys())
def test_messages_that_declare_more_than_comes_cost_what_comes_and_end_within_their_time(site, beginning, trickle):
    seconds = 2
    broker = site.broker(max_message_seconds=seconds).start()
    device, reader = beside(site, broker)
    idle = broker.resident
    attackers = in_parallel(lambda number: site.peer(f"attacker{number}").connect(broker.port), range(200))

    started = time.monotonic()
    in_parallel(lambda attacker: send_raw(attacker, beginning), attackers)
    still_served(device, reader)

    # The bytes that keep coming are no sign of life: each message ends its connection once its time is up.
    peak = broker.resident

    def trickling():
        nonlocal peak
        while not all(attacker.closed for attacker in attackers) and time.monotonic() - started < PATIENCE:
            for attacker in attackers:
                try:
                    send_raw(attacker, trickle)
                except OSError:
                    pass  # this one has ended
            peak = max(peak, broker.resident)
            time.sleep(0.25)

    sender = threading.Thread(target=trickling, daemon=True)
    sender.start()
    eventually(lambda: all(attacker.closed for attacker in attackers), "the end of every attacker's connection")
    ended = time.monotonic() - started
    sender.join()
    print(f"resident bytes grew by {(peak - idle) >> 20} MB at most for {len(attackers)} messages that declare "
          f"{DECLARED >> 20} MiB; all connections ended after {ended:.1f} s")
    if not broker.sanitized:
        assert peak - idle < 64 * MEGABYTE  # 200 such frames took 3 GB
    assert ended < 15 * seconds  # and not at the peer timeout of 90 s
    broker.await_log("Link disconnected, /downstream/attacker", len(attackers))
    still_served(device, reader)


def test_at_the_ceiling_messages_on_their_way_are_charged_to_their_senders_who_are_shed_first(site):
    broker = site.broker(memory={"ceiling_bytes": 160 * MEGABYTE}).start()
    if broker.sanitized:
        pytest.skip("a sanitizer's allocator counts its shadow and quarantine too, so no ceiling fits them both")
    device, reader = beside(site, broker)
    sid = reader.subscribe(device.path + "/x")
    attackers = in_parallel(lambda number: site.peer(f"attacker{number}").connect(broker.port), range(40))

    # Each sends 4 MiB of the 15 MiB that its frame declares, 160 MB in all, and then waits.
    sent = 4 * MEGABYTE
    in_parallel(lambda attacker: send_raw(attacker, frame_header(DECLARED) + b"[" + b" " * (sent - 1)), attackers)
    broker.await_log("Dropped at the memory ceiling")
    print(f"resident {broker.resident >> 20} MB")
    assert broker.resident < 400 * MEGABYTE  # 40 such frames took 600 MB at once

    # The drops bring the broker below its ceiling, and each is one of them, for what it was sending.
    broker.await_log("Memory below its ceiling again")
    dropped = [line for line in broker.log.splitlines() if "Dropped at the memory ceiling" in line]
    print(f"{len(dropped)} dropped")
    assert all("/downstream/attacker" in line and "(arriving " in line for line in dropped), dropped
    eventually(lambda: sum(attacker.closed for attacker in attackers) >= len(dropped), "the drops to take effect")
    still_served(device, reader)
    device.publish("/x", 7)
    reader.await_value(sid, 7)


def hello_that_stalls(port, source, length, body):
    """A connection that posts a hello of `length` bytes, sends `body` of it, and waits."""
    connection = socket.create_connection((LOCAL, port), PATIENCE, (source, 0))
    connection.sendall(f"POST /conn?dsId=x HTTP/1.1\r\nHost: x\r\nContent-Length: {length}\r\n\r\n".encode() + body)
    return connection


def test_hellos_that_declare_long_bodies_and_send_a_byte_hold_little_and_keep_nobody_out(site):
    broker = site.broker(allowAllLinks=True, memory={"ceiling_bytes": 256 * MEGABYTE}).start()
    idle = broker.resident
    stalled = in_parallel(lambda number: hello_that_stalls(broker.port, address(number % 10), 1_000_000, b"{"),
                          range(1000))
    try:
        # The broker has read them all when a later hello gets its answer.
        newcomer = site.peer("newcomer")
        newcomer.connect(broker.port)
        grown = broker.resident - idle
        print(f"resident bytes grew by {grown >> 20} MB for {len(stalled)} hellos")
        if not broker.sanitized:
            assert grown < 64 * MEGABYTE
            # The allocator counted 1.06 GB for them, which kept every new identity out.
            assert "Memory ceiling reached" not in broker.log
        assert not any(map(is_closed, stalled))
    finally:
        for connection in stalled:
            connection.close()


def test_hellos_of_one_address_that_hold_much_lose_their_oldest_and_other_addresses_get_in(site):
    broker = site.broker(allowAllLinks=True, admission={"max_pending_bytes_per_address": 2 * MEGABYTE}).start()
    # Each sends 600 KB of a body that would be 1 MB: together they pass what the address may hold.
    stalled = [hello_that_stalls(broker.port, address(0), 1_000_000, b"{" * 600_000) for _ in range(4)]
    try:
        eventually(lambda: is_closed(stalled[0]), "the end of the address's oldest hello")
        site.peer("other", address=address(1)).connect(broker.port)
        site.peer("local").connect(broker.port)
        assert broker.read_json("conns.json").keys() == {"other", "local"}
        # The newest is still waiting for the rest of its body, long after the oldest went.
        assert not is_closed(stalled[-1])
    finally:
        for connection in stalled:
            connection.close()
