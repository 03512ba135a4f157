"""Tokens, from the action that makes one to the link that it admits."""

import concurrent.futures

from dsa import ALWAYS, LOCAL, STRANGER, Refused
from waiting import eventually

ROOT = "/sys/tokens/root"


def is_admitted(link, broker):
    """A link is registered, and its token used, only once it has proved its key."""
    try:
        link.shake_hands(broker.port)
        link.drop()
        return True
    except Refused as refused:
        assert refused.status == 500
        return False


def admits(site, broker, token, name="stranger"):
    return is_admitted(site.peer(name, token=token, address=STRANGER), broker)


def test_a_one_use_token_admits_one_link_and_stays_secret(site):
    broker = site.broker(defaultPermission=[[":trustedLink", "config"], ["plant", "write"], ["default", "read"]])
    broker.start("--debug_level", "l5")
    operator = site.peer("operator").connect(broker.port)
    token = operator.add_token(Count=1, Group="plant")
    assert operator.list(f"{ROOT}/{token[:16]}")["$$count"] == 1

    link = site.peer("first", token=token, address=STRANGER)
    for _ in range(2):
        link.connect(broker.port)
        assert "error" not in link.invoke("/sys/set_log_level", Level="debug")
        assert link.invoke(ROOT + "/addToken")["error"]["type"] == "permissionDenied"
        assert not admits(site, broker, token)
        broker.stop()
        broker.start("--debug_level", "l5")

    assert operator.connect(broker.port).list(f"{ROOT}/{token[:16]}")["$$count"] == 0
    broker.stop()
    assert "&token=***" in broker.log and "&auth=***" in broker.log
    assert token[16:] not in broker.log + str(operator.responses)
    files = [file for file in broker.folder.rglob("*") if file.is_file()]
    assert not [file for file in files if token[16:].encode() in file.read_bytes()]


def test_a_token_must_be_known_whole_and_in_its_time(site, broker, peer):
    token = peer.add_token()
    assert not admits(site, broker, token[:16] + "x" * 32)
    assert not admits(site, broker, "x" * 48)
    assert not is_admitted(site.peer(token="x" * 48), broker), "being local does not excuse an unknown token"
    for years in [(2000, 2001), (2199, 2200)]:
        period = "/".join(f"{year}-01-01T00:00:00.000+00:00" for year in years)
        assert not admits(site, broker, peer.add_token(TimeRange=period))
    assert admits(site, broker, token) and admits(site, broker, token)


def test_the_count_of_a_token_shows_the_uses_left(site, broker, peer):
    token = peer.add_token(Count=2)
    node = f"{ROOT}/{token[:16]}"
    for left in [1, 0]:
        assert admits(site, broker, token, f"link{left}")
        eventually(lambda: peer.list(node)["$$count"] == left, f"the count to be {left}")
    assert not admits(site, broker, token)
    assert peer.list(node)["$$count"] == 0
    assert "$$count" not in peer.list(f"{ROOT}/{peer.add_token()[:16]}")


def test_a_use_counts_only_for_a_link_that_is_registered_with_it(site, broker, peer):
    token = peer.add_token(Count=2)
    conns = broker.folder / "conns.json"
    kept = conns.read_bytes()
    conns.unlink()
    conns.symlink_to("/dev/full")  # where no registration can be written
    assert not admits(site, broker, token)
    conns.unlink()
    conns.write_bytes(kept)

    eager = site.peer("eager", token=token, address=STRANGER)
    twins = [site.twin(eager) for _ in range(8)]
    with concurrent.futures.ThreadPoolExecutor(8) as pool:
        assert any(list(pool.map(lambda twin: is_admitted(twin, broker), twins)))
        assert sum(pool.map(lambda _: admits(site, broker, token), range(8))) == 1


def test_tokens_can_be_regrouped_and_deleted(site, broker, peer):
    form = ("two times joined by '/', the first before the second, such as "
            "2026-01-01T00:00:00.000+00:00/2027-01-01T00:00:00.000+00:00")
    for bad, refusal in [({"Managed": False}, "TimeRange is needed: " + form),
                         ({"TimeRange": "tomorrow"}, "TimeRange is no time range (missing separator): give " + form),
                         ({"TimeRange": ALWAYS, "Managed": "yes"}, "Managed must be true or false"),
                         ({"TimeRange": ALWAYS, "Count": 1.5}, "Count must be a whole number, at least 1")]:
        assert peer.outcome(ROOT + "/addToken", **bad).startswith(refusal)
    for count in [0, -1]:
        assert peer.outcome(ROOT + "/addToken", TimeRange=ALWAYS, Managed=False, Count=count) == (
            "Count must be at least 1; leave it out for a token that admits any number of links")
    assert not list((broker.folder / "tokens").iterdir())

    assert len(peer.outcome(ROOT + "/addToken", TimeRange=ALWAYS)[0][0]) == 48  # not managed, any number of links
    token = peer.add_token(Group="old")
    node, file = f"{ROOT}/{token[:16]}", broker.folder / "tokens" / token[:16]
    assert "error" not in peer.invoke(node + "/updateGroup", Group="new")
    assert admits(site, broker, token, "member")
    assert broker.read_json("conns.json")["member"]["$group"] == "new"

    file.unlink()
    (file / "obstacle").mkdir(parents=True)
    assert "could not be removed" in str(peer.invoke(node + "/delete")["error"])
    (file / "obstacle").rmdir()
    file.rmdir()
    assert peer.invoke(node + "/delete")["updates"] == [[]]
    assert token[:16] not in peer.list(ROOT)
    assert not admits(site, broker, token)


def test_a_link_program_of_another_host_says_once_that_it_is_refused_and_comes_in_with_a_token(site, broker):
    far_url = broker.url.replace(LOCAL, STRANGER)  # whatever reaches the broker there is not from its own address
    link = site.program("example_responder", "--broker", far_url).launch()
    broker.await_log("Refused a connection, Token not provided", times=3)
    [line] = [line for line in link.log.splitlines() if "(1038)" in line]
    assert line.split("] ", 1)[1].startswith(
        f"WARNING(1038): The broker refused the connection, {far_url}, it answered An error occurred: (1029): "
        "'Reject connection', its log tells why, in a line that names the DsId example_responder-")
    assert "responder: connected" not in link.log
    link.stop()

    operator = site.peer("operator").connect(broker.port)
    token = operator.add_token(Count=1)
    link.launch("--token", token)
    link.await_log("responder: connected")
    assert "example_responder" in broker.read_json("conns.json")
    assert operator.list(f"{ROOT}/{token[:16]}")["$$count"] == 0
