"""The API's event stream (GET /api/v1/events, a WebSocket) with the standard library:
the client side of RFC 6455 for text messages, which is all the stream sends."""

from __future__ import annotations

import base64
import hashlib
import json
import os
import socket
import struct
import urllib.parse
from typing import Any, Iterator, Sequence

_GUID = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11"
_MAX_MESSAGE = 16 << 20  # far above any event; a longer one means a broken stream


class EventStreamClosed(Exception):
    """The server closed the stream (or the connection broke)."""


class EventStream:
    """An iterator of the stream's events (dicts), in the order they happened.

    `timeout`: seconds to wait for the next event before TimeoutError (None: forever)."""

    def __init__(self, url: str, types: Sequence[str] | None = None, token: str | None = None,
                 timeout: float | None = None) -> None:
        parts = urllib.parse.urlsplit(url)
        if parts.scheme != "http" or not parts.hostname:
            raise ValueError(f"not an http:// URL: {url}")
        host, port = parts.hostname, parts.port or 80
        path = "/api/v1/events" + ("?types=" + ",".join(types) if types else "")
        self._sock = socket.create_connection((host, port), timeout=10)
        self._buffer = b""
        key = base64.b64encode(os.urandom(16)).decode()
        host_header = f"[{host}]:{port}" if ":" in host else f"{host}:{port}"
        head = [f"GET {path} HTTP/1.1", f"Host: {host_header}", "Upgrade: websocket", "Connection: Upgrade",
                f"Sec-WebSocket-Key: {key}", "Sec-WebSocket-Version: 13"]
        if token:
            head.append(f"Authorization: Bearer {token}")
        self._sock.sendall(("\r\n".join(head) + "\r\n\r\n").encode())
        answer = self._read_head()
        status_line, _, headers = answer.partition("\r\n")
        if " 101 " not in status_line + " ":
            body = self._buffer.decode(errors="replace")
            self._sock.close()
            raise ConnectionError(f"the event stream was refused: {status_line} {body}".strip())
        expected = base64.b64encode(hashlib.sha1((key + _GUID).encode()).digest()).decode()
        accept = {k.strip().lower(): v.strip() for k, _, v in (line.partition(":") for line in headers.split("\r\n"))}
        if accept.get("sec-websocket-accept") != expected:
            self._sock.close()
            raise ConnectionError("the event stream answered the upgrade wrongly")
        self._sock.settimeout(timeout)
        self._closed = False

    def __enter__(self) -> "EventStream":
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()

    def __iter__(self) -> Iterator[dict[str, Any]]:
        return self

    def __next__(self) -> dict[str, Any]:
        try:
            return self.next_event()
        except EventStreamClosed:
            raise StopIteration from None

    def next_event(self, timeout: float | None = -1.0) -> dict[str, Any]:
        """The next event; TimeoutError when none comes in `timeout` seconds (by
        default the stream's own timeout)."""
        if timeout is None or timeout >= 0:
            self._sock.settimeout(timeout)
        try:
            return json.loads(self._read_message())
        except socket.timeout:
            raise TimeoutError("no event within the time asked for") from None

    def close(self) -> None:
        if getattr(self, "_closed", True):
            return
        self._closed = True
        try:
            self._send(0x8, struct.pack("!H", 1000))
        except OSError:
            pass
        self._sock.close()

    # ------------------------------------------------------------------ the protocol
    def _read_head(self) -> str:
        while b"\r\n\r\n" not in self._buffer:
            chunk = self._sock.recv(4096)
            if not chunk or len(self._buffer) > 65536:
                raise ConnectionError("the event stream closed during the upgrade")
            self._buffer += chunk
        head, _, self._buffer = self._buffer.partition(b"\r\n\r\n")
        return head.decode("latin-1")

    def _read_exact(self, n: int) -> bytes:
        while len(self._buffer) < n:
            chunk = self._sock.recv(max(65536, n - len(self._buffer)))
            if not chunk:
                raise EventStreamClosed("the event stream closed")
            self._buffer += chunk
        data, self._buffer = self._buffer[:n], self._buffer[n:]
        return data

    def _read_message(self) -> str:
        parts: list[bytes] = []
        while True:
            b0, b1 = self._read_exact(2)
            opcode, final = b0 & 0x0F, bool(b0 & 0x80)
            length = b1 & 0x7F
            if length == 126:
                (length,) = struct.unpack("!H", self._read_exact(2))
            elif length == 127:
                (length,) = struct.unpack("!Q", self._read_exact(8))
            if length > _MAX_MESSAGE:
                raise EventStreamClosed("an event longer than 16 MiB")
            mask = self._read_exact(4) if b1 & 0x80 else b""
            payload = self._read_exact(length)
            if mask:
                payload = bytes(c ^ mask[i % 4] for i, c in enumerate(payload))
            if opcode == 0x8:  # close: answer it and end
                self._closed = True
                try:
                    self._send(0x8, payload[:2])
                finally:
                    self._sock.close()
                raise EventStreamClosed("the server closed the event stream")
            if opcode == 0x9:  # ping
                self._send(0xA, payload)
                continue
            if opcode == 0xA:  # pong
                continue
            parts.append(payload)
            if final:
                return b"".join(parts).decode()

    def _send(self, opcode: int, payload: bytes) -> None:
        # A client masks every frame it sends.
        mask = os.urandom(4)
        n = len(payload)
        head = bytes([0x80 | opcode])
        if n < 126:
            head += bytes([0x80 | n])
        elif n < 65536:
            head += bytes([0x80 | 126]) + struct.pack("!H", n)
        else:
            head += bytes([0x80 | 127]) + struct.pack("!Q", n)
        self._sock.sendall(head + mask + bytes(c ^ mask[i % 4] for i, c in enumerate(payload)))
