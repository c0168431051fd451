"""What the debug server's end-to-end scripts share: one request per connection, and the lines a run prints,
gathered by a reader thread and waited for by pattern."""
import json
import queue
import re
import socket
import threading
import time

LISTENING = r"kelvardin: debug server LISTENING on 127\.0\.0\.1:(\d+)"


def request_text(port, obj, timeout=60, encoding="utf-8"):
    """Sends one request line (a dict as JSON, a str as it is) and returns the whole reply as text."""
    line = obj if isinstance(obj, str) else json.dumps(obj)
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
        s.sendall(line.encode() + b"\n")
        data = bytearray()
        while True:
            chunk = s.recv(1 << 20)
            if not chunk:
                break
            data += chunk
    return data.decode(encoding)


def request(port, obj, timeout=60):
    """The reply parsed as JSON, None when the server closed without one."""
    text = request_text(port, obj, timeout)
    return json.loads(text) if text.strip() else None


class Lines:
    """Every line of the given streams, kept in `log` and queued for next_line."""

    def __init__(self, *streams):
        self.queue = queue.Queue()
        self.log = []
        for stream in streams:
            threading.Thread(target=self._pump, args=(stream,), daemon=True).start()

    def _pump(self, stream):
        for line in stream:
            self.log.append(line)
            self.queue.put(line)

    def next_line(self, pattern, timeout=60.0):
        """The match of the next line matching pattern within timeout seconds, else None."""
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            try:
                line = self.queue.get(timeout=max(0.01, end - time.monotonic()))
            except queue.Empty:
                break
            m = re.search(pattern, line)
            if m:
                return m
        return None
