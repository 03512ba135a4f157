"""A DSA peer for the tests, written from the wire format: it shares no code with the system under test."""

import base64
import collections
import copy
import hashlib
import http.client
import itertools
import json
import socket
import ssl
import threading
import time
import urllib.parse

import websocket
from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric import ec

from waiting import PATIENCE, eventually

LOCAL = "127.0.0.1"
# The broker trusts a peer whose address is its own; one that is bound to this address counts as a stranger.
STRANGER = "127.0.0.2"
ALWAYS = "2000-01-01T00:00:00.000+00:00/2200-01-01T00:00:00.000+00:00"
TIMESTAMP = "2026-01-02T03:04:05.678+00:00"


def address(number):
    """One of many addresses that Linux routes to loopback, none of them the broker's own."""
    return f"127.0.{1 + number // 250}.{1 + number % 250}"


def is_closed(connection):
    """Whether the other end has closed a plain socket, which then reads nothing more."""
    connection.setblocking(False)
    try:
        return connection.recv(1) == b""
    except BlockingIOError:
        return False
    except ConnectionResetError:
        return True


class Refused(Exception):
    """The broker ended the handshake. `status` is that of its answer, or None if it gave none; `answer` its text."""

    def __init__(self, status, answer=""):
        super().__init__(f"handshake refused with status {status}: {answer}")
        self.status = status
        self.answer = answer

    @property
    def too_soon(self):
        """Whether the link said hello within a second of the last one that it proved."""
        return "(1034)" in self.answer


def to_base64url(data):
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode()


def digest(data):
    return to_base64url(hashlib.sha256(data).digest())


class Peer:
    """A requester. A thread reads its connection, keeps what arrives and acknowledges it while `acknowledges`."""

    roles = {"isRequester": True, "isResponder": False}

    def __init__(self, name, token=None, address=LOCAL):
        self.token = token
        self.address = address
        self.key = ec.generate_private_key(ec.SECP256R1())
        self.point = self.key.public_key().public_bytes(
            serialization.Encoding.X962, serialization.PublicFormat.UncompressedPoint)
        self.dsid = f"{name}-{digest(self.point)}" if name else digest(self.point)
        self.acknowledges = True
        self.proved = None  # when the broker took the last hello whose auth came back, which its twins share
        self.path = None
        self._socket = None
        self._changed = threading.Condition()
        self._sending = threading.Lock()

    # The handshake.

    def _open(self, port, tls):
        plain = socket.create_connection((LOCAL, port), PATIENCE, (self.address, 0))
        plain.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        return ssl._create_unverified_context().wrap_socket(plain) if tls else plain

    def hello(self, port, tls=False, body=None, **fields):
        """Posts to /conn and returns the answer. `fields` replace members of the body, and `body` all of it."""
        target = f"/conn?dsId={urllib.parse.quote(self.dsid, safe='')}"
        if self.token:
            target += f"&token={self.token[:16]}{digest((self.dsid + self.token).encode())}"
        usual = {"publicKey": to_base64url(self.point), **self.roles, "linkData": {}, "version": "1.1.2",
                 "formats": ["json"], "enableWebSocketCompression": False}
        connection = http.client.HTTPConnection(LOCAL, port)
        connection.sock = self._open(port, tls)
        try:
            connection.request("POST", target, json.dumps(usual | fields) if body is None else body)
            reply = connection.getresponse()
            if reply.status != 200:
                raise Refused(reply.status, reply.read().decode(errors="replace"))
            return json.load(reply)
        except (ConnectionError, ssl.SSLError, http.client.HTTPException) as error:
            raise Refused(None) from error
        finally:
            connection.close()

    def shake_hands(self, port, tls=False, auth=None, answer=None):
        """Ends with the broker's first message, when it has yet to decide whether it takes the connection. `answer`
        is that of an earlier `hello`, which then is not repeated."""
        self.drop()
        answer = answer or self.hello(port, tls)
        answered = time.monotonic()  # after the broker took the hello
        theirs = ec.EllipticCurvePublicKey.from_encoded_point(
            ec.SECP256R1(), base64.urlsafe_b64decode(answer["tempKey"] + "=="))
        auth = auth or digest(answer["salt"].encode() + self.key.exchange(ec.ECDH(), theirs))
        url = f"ws://{LOCAL}:{port}{answer['wsUri']}?dsId={urllib.parse.quote(self.dsid, safe='')}&auth={auth}"
        try:
            connection = websocket.create_connection(url, socket=self._open(port, tls), skip_utf8_validation=True)
        except websocket.WebSocketBadStatusException as error:
            raise Refused(error.status_code) from error
        connection.send("{}")
        assert json.loads(connection.recv()) == {}
        connection.settimeout(None)

        self.proved = answered
        self.path = answer["path"]
        self.closed = False
        self.requests = []
        self.sids = {}  # what the broker has subscribed, by path
        self.responses = collections.defaultdict(list)  # by rid
        self.values = collections.defaultdict(list)  # by sid
        self.acknowledged = 0  # the newest of our messages that the broker has acknowledged
        self.longest = 0  # the most bytes that one message from the broker has had
        self._msg, self._rid, self._sid = itertools.count(1), itertools.count(1), itertools.count(0)
        self._socket = connection
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()

    def await_turn(self):
        """Until the broker answers a hello of this link again: a second after the last one that it proved."""
        if self.proved is not None:
            time.sleep(max(0.0, self.proved + 1 - time.monotonic()))

    def connect(self, port, tls=False):
        """Returns when the broker serves the link. It turns one away until it has noticed the end of its last visit,
        and does not answer it within a second of the last hello that it proved."""

        def is_served():
            try:
                self.shake_hands(port, tls)
            except Refused as refused:
                if refused.too_soon:
                    return False
                raise
            if self.roles["isRequester"]:
                greeting = {"requests": [{"rid": next(self._rid), "method": "close"}]}
            else:
                greeting = {"responses": [{"rid": 0, "updates": []}]}
            try:
                self.send(**greeting)
            except (OSError, websocket.WebSocketException):
                return False
            self.wait(lambda: self.acknowledged or self.closed, "an acknowledgement")
            return self.acknowledged

        eventually(is_served, "the broker to take the link")
        return self

    def twin(self):
        """Another connection of the same link: the same key and DsId, and state of its own."""
        twin = copy.copy(self)
        twin._socket = None
        twin._changed = threading.Condition()
        twin._sending = threading.Lock()
        return twin

    def drop(self):
        """Cuts the connection without a closing handshake."""
        if not self._socket:
            return
        try:
            socket.socket.shutdown(self._socket.sock, socket.SHUT_RDWR)
        except (OSError, TypeError):
            pass  # the broker was first
        self._reader.join()
        self._socket.shutdown()
        self._socket = None

    # Messages.

    def before_reading(self):
        """Called on the reading thread before each read; a peer that reads slowly waits in it."""

    def _read(self):
        try:
            while True:
                self.before_reading()
                if not (text := self._socket.recv()):
                    break
                self.longest = max(self.longest, len(text.encode() if isinstance(text, str) else text))
                self._receive(json.loads(text))
        except (OSError, websocket.WebSocketException):
            pass
        with self._changed:
            self.closed = True
            self._changed.notify_all()

    def _receive(self, message):
        requests, responses = message.get("requests", []), message.get("responses", [])
        # Acknowledging first lets a test that has seen a value rely on its acknowledgement being on the way.
        if self.acknowledges and (requests or responses):
            self.send(ack=message["msg"])
        with self._changed:
            self.acknowledged = message.get("ack", self.acknowledged)
            for request in requests:
                self.requests.append(request)
                self.serve(request)
            for response in responses:
                if response["rid"] != 0:
                    self.responses[response["rid"]].append(response)
                    continue
                for sid, value, _ in response["updates"]:
                    self.values[sid].append(value)
            self._changed.notify_all()

    def serve(self, request):
        """Called on the reading thread for each request of the broker."""

    def wait(self, condition, what="a message"):
        """Returns the first true result of `condition`, which is tested after every message."""
        with self._changed:
            self._changed.wait_for(lambda: condition() or self.closed, PATIENCE)
            result = condition()
            assert result, f"{self.dsid[:-44]} {'lost its connection' if self.closed else 'gave up'} waiting for {what}"
            return result

    def send_text(self, text):
        with self._sending:
            self._socket.send(text)

    def send(self, **members):
        """Returns the id of the message."""
        with self._sending:
            msg = next(self._msg)
            self._socket.send(json.dumps({"msg": msg, **members}))
            return msg

    # Requests.

    def request(self, method, **members):
        """Returns the rid."""
        rid = next(self._rid)
        self.send(requests=[{"rid": rid, "method": method, **members}])
        return rid

    def response(self, rid, matches=lambda response: True):
        return self.wait(lambda: next(filter(matches, self.responses[rid]), None), f"a response to request {rid}")

    def call(self, method, **members):
        """Returns the response that closes the request."""
        return self.response(self.request(method, **members), lambda response: response.get("stream") == "closed")

    def close(self, rid):
        self.send(requests=[{"rid": rid, "method": "close"}])

    def list(self, path):
        """The first response's rows as a dictionary; empty if the list is closed at once."""
        rid = self.request("list", path=path)
        rows = self.response(rid).get("updates", [])
        self.close(rid)
        return dict(row for row in rows if isinstance(row, list))

    def invoke(self, path, **params):
        """Waits for the end of the action. Returns its last response, with the rows of all under "updates"."""
        last = self.call("invoke", path=path, params=params)
        return last | {"updates": [row for each in self.responses[last["rid"]] for row in each.get("updates", [])]}

    def outcome(self, path, **params):
        """Invokes an action and returns its rows, or the text of its error."""
        response = self.invoke(path, **params)
        return response["error"]["type"] if "error" in response else response["updates"]

    def add_token(self, **params):
        return self.outcome("/sys/tokens/root/addToken", **{"TimeRange": ALWAYS, "Managed": False, **params})[0][0]

    def children(self, path):
        return [name for name in self.list(path) if name[0] not in "$@"]

    def set(self, path, value):
        return self.call("set", path=path, value=value)

    def subscribe(self, path, qos=0):
        """Returns the sid once the broker has confirmed it."""
        sid = next(self._sid)
        self.call("subscribe", paths=[{"path": path, "sid": sid, "qos": qos}])
        return sid

    def await_value(self, sid, value):
        """Returns all values of `sid` so far, once `value` is among them."""
        self.wait(lambda: value in self.values[sid], f"the value {value!r} of sid {sid}")
        return self.values[sid]

    def get(self, path):
        """The first value of a fresh subscription."""
        sid = self.subscribe(path)
        value = self.wait(lambda: self.values[sid], f"a value of {path}")[0]
        self.call("unsubscribe", sids=[sid])
        return value


class Pausing(Peer):
    """Stops reading once paused, until it is resumed."""

    def __init__(self, *arguments, **options):
        super().__init__(*arguments, **options)
        self.reading = threading.Event()
        self.reading.set()

    def before_reading(self):
        self.reading.wait()

    def pause(self):
        self.reading.clear()

    def resume(self):
        self.reading.set()

    def twin(self):
        twin = super().twin()
        twin.reading = threading.Event()
        twin.reading.set()
        return twin

    def drop(self):
        self.reading.set()
        super().drop()


class Device(Peer):
    """A responder with the number /x, the action /echo that returns its "text", and the action /fail."""

    roles = {"isRequester": False, "isResponder": True}
    nodes = {
        "x": {"$is": "node", "$type": "number", "$writable": "write"},
        "echo": {"$is": "node", "$invokable": "read"},
        "fail": {"$is": "node", "$invokable": "read"},
    }
    failure = {"type": "failed", "msg": "as asked"}

    def serve(self, request):
        method, path = request["method"], request.get("path")
        response = {"rid": request["rid"], "stream": "closed"}
        if method == "close":
            return
        if method == "list" and (node := {"$is": "node", **self.nodes} if path == "/" else self.nodes.get(path[1:])):
            response |= {"stream": "open", "updates": [*node.items()]}
        elif method == "subscribe":
            self.sids |= {entry["path"]: entry["sid"] for entry in request["paths"]}
        elif method == "unsubscribe":
            self.sids = {path: sid for path, sid in self.sids.items() if sid not in request["sids"]}
        elif path == "/fail":
            response["error"] = self.failure
        elif path == "/echo":
            response["updates"] = [[request["params"]["text"]]]
        self.send(responses=[response])

    def asked(self, method):
        """The requests of one method that have come on this connection."""
        return [request for request in self.requests if request["method"] == method]

    def publish_rounds(self, rounds, text, paths=None):
        """Publishes f"{round}:{text}" to each of `paths` (its own; all that are subscribed if None) per round, each
        round once the broker has taken the last."""
        if paths is not None:
            self.wait(lambda: all(path in self.sids for path in paths), "subscriptions to every path")
        sids = list(self.sids.values()) if paths is None else [self.sids[path] for path in paths]
        for number in range(rounds):
            msg = self.send(responses=[{"rid": 0, "updates": [[sid, f"{number}:{text}", TIMESTAMP] for sid in sids]}])
            self.wait(lambda: self.acknowledged >= msg, "an acknowledgement")

    def publish(self, path, *values):
        """Sends values once the broker has subscribed, and returns when it has acknowledged them."""
        self.wait(lambda: path in self.sids, f"a subscription to {path}")
        msg = self.send(responses=[{"rid": 0, "updates": [[self.sids[path], value, TIMESTAMP] for value in values]}])
        self.wait(lambda: self.acknowledged >= msg, "an acknowledgement")
