"""The real programs, each in a folder of its own."""

import datetime
import json
import os
import pathlib
import signal
import socket
import subprocess

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec

from dsa import LOCAL
from waiting import PATIENCE, eventually


def write_certificate(certificate_file, key_file, host="localhost"):
    key = ec.generate_private_key(ec.SECP256R1())
    name = x509.Name([x509.NameAttribute(x509.NameOID.COMMON_NAME, host)])
    now, day = datetime.datetime.now(datetime.timezone.utc), datetime.timedelta(days=1)
    certificate = (x509.CertificateBuilder(name, name, key.public_key(), x509.random_serial_number(), now - day, now + day)
                   .add_extension(x509.SubjectAlternativeName([x509.DNSName(host)]), critical=False)
                   .sign(key, hashes.SHA256()))
    certificate_file.write_bytes(certificate.public_bytes(serialization.Encoding.PEM))
    key_file.write_bytes(key.private_bytes(
        serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8, serialization.NoEncryption()))


class Port:
    """A free port. Staying bound to it keeps other tests off, while a server that reuses addresses can listen."""

    def __init__(self):
        self._holder = socket.socket()
        self._holder.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self._holder.bind(("", 0))
        self.number = self._holder.getsockname()[1]

    def is_listening(self):
        with socket.socket() as probe:
            return probe.connect_ex((LOCAL, self.number)) == 0

    def release(self):
        self._holder.close()


class Program:
    """A process that can be started again. What it prints, in all its runs, is in `log`."""

    def __init__(self, command, folder):
        self.command = [str(word) for word in command]
        self.folder = folder
        self.process = None
        self._output = folder.with_suffix(".log")
        self._output.touch()

    @property
    def log(self):
        return self._output.read_text(errors="replace")

    @property
    def running(self):
        return self.process is not None and self.process.poll() is None

    @property
    def sanitized(self):
        """Whether the running program is built with a sanitizer, whose allocator says little of what it uses."""
        maps = pathlib.Path(f"/proc/{self.process.pid}/maps").read_text()
        return "libasan" in maps or "libtsan" in maps

    @property
    def resident(self):
        """The bytes of memory that the running program has resident."""
        pages = int(pathlib.Path(f"/proc/{self.process.pid}/statm").read_text().split()[1])
        return pages * os.sysconf("SC_PAGE_SIZE")

    def launch(self, *arguments):
        with self._output.open("a") as output:
            self.process = subprocess.Popen([*self.command, *arguments], cwd=self.folder, stdin=subprocess.DEVNULL,
                                            stdout=output, stderr=output)
        return self

    def await_log(self, text, times=1):
        eventually(lambda: self.log.count(text) >= times or not self.running, f"{text!r} in the log")
        assert self.log.count(text) >= times, f"the program ended without printing {text!r}"

    def exit_code(self):
        """Waits for the end of the process, which is then accounted for."""
        code, self.process = self.process.wait(PATIENCE), None
        return code

    def stop(self):
        self.process.terminate()
        assert self.exit_code() == 0

    def kill(self):
        self.process.kill()
        assert self.exit_code() == -signal.SIGKILL

    def finish(self):
        """Fails if the program has ended unnoticed, does not stop in order, or has upset a sanitizer."""
        try:
            if self.process:
                self.stop()
            assert "Sanitizer" not in self.log
        finally:
            if self.process:
                self.process.kill()
            print(f"--- {self.folder.name} ---\n{self.log[-20000:]}")


class Broker(Program):
    """Listens for HTTP on `port` and, with `tls`, for HTTPS on `tls_port`. `settings` go into broker.json."""

    def __init__(self, program, folder, tls=False, **settings):
        super().__init__([program], folder)
        self._ports = [Port(), Port()]
        self.port, self.tls_port = (port.number for port in self._ports)
        self.url = f"http://{LOCAL}:{self.port}/conn"
        self.tls_url = f"https://localhost:{self.tls_port}/conn"
        self._last_listener = self._ports[1 if tls else 0]
        if tls:
            write_certificate(folder / "server.pem", folder / "key.pem")
        (folder / "broker.json").write_text(json.dumps({
            "http": {"enabled": True, "port": self.port, "protocol": "ipv4"},
            "https": {"enabled": tls, "port": self.tls_port, "protocol": "ipv4"},
            "allowAllLinks": False, "workers": 4, **settings}))
        (folder / "manager.json").write_text(json.dumps({"offline": True}))

    def start(self, *arguments):
        """Returns when the broker listens."""
        self.launch(*arguments)
        eventually(lambda: self._last_listener.is_listening() or not self.running, "the broker to listen")
        assert self.running, "the broker did not start"
        return self

    def read_json(self, name):
        return json.loads((self.folder / name).read_text())

    def finish(self):
        try:
            super().finish()
        finally:
            for port in self._ports:
                port.release()
