"""A POS on a real socket, enough to authorise a sale and settle it: frames are SOH,
"0000", the XOR checksum and the 16-bit body length in nibble characters, STX, the body
in nibble characters, ETX."""

from __future__ import annotations

import socket
import time
from typing import Callable

SOH, STX, ETX = 0x01, 0x02, 0x03


def _nibbles(value: int, count: int) -> bytes:
    return bytes(0x30 + ((value >> (4 * i)) & 0x0F) for i in reversed(range(count)))


def encode_frame(body: bytes) -> bytes:
    checksum = 0
    for b in body:
        checksum ^= b
    chars = b"".join(_nibbles(b, 2) for b in body)
    return bytes([SOH]) + b"0000" + _nibbles(checksum, 2) + _nibbles(len(body), 4) + bytes([STX]) + chars + bytes([ETX])


def decode_body(frame: bytes) -> bytes:
    return bytes(((frame[i] - 0x30) << 4) | ((frame[i + 1] - 0x30) & 0x0F) for i in range(12, len(frame) - 2, 2))


def bcd(value: int) -> int:
    return (value // 10) << 4 | value % 10


class Pos:
    def __init__(self, endpoint: tuple[str, int]) -> None:
        self.sock = socket.create_connection(endpoint, timeout=10)
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.buffer = b""
        self.bodies: list[bytes] = []

    def send(self, body: bytes) -> None:
        self.sock.sendall(encode_frame(body))

    def wait_for(self, pred: Callable[[bytes], bool], what: str, timeout: float = 10.0) -> bytes:
        """The first body received (now or before, not yet taken) that satisfies pred."""
        deadline = time.monotonic() + timeout
        while True:
            for i, body in enumerate(self.bodies):
                if pred(body):
                    del self.bodies[: i + 1]
                    return body
            left = deadline - time.monotonic()
            if left <= 0:
                raise TimeoutError(f"POS: no {what}; received {[b.hex(' ') for b in self.bodies]}")
            self.sock.settimeout(left)
            chunk = self.sock.recv(65536)
            if not chunk:
                raise ConnectionError(f"POS: closed while waiting for {what}")
            self.buffer += chunk
            while (end := self.buffer.find(bytes([ETX]))) >= 0:
                frame, self.buffer = self.buffer[: end + 1], self.buffer[end + 1 :]
                if len(frame) > 13:
                    self.bodies.append(decode_body(frame))

    def log_on(self) -> None:
        """Logon with APC 2 and UNSO_FPSTA_1: status and sales come to this POS."""
        text = b"UNSO_FPSTA_1"
        self.send(bytes([0x02, 0x01, 0x00, len(text)]) + text)
        self.wait_for(lambda b: b[1] == 0x81, "logon reply")

    def authorise_volume(self, fp: int, hundredths: int) -> None:
        self.send(bytes([0x02, 0x24, 0x01, bcd(fp), 0x03, 0x01, bcd(hundredths // 10000 % 100),
                         bcd(hundredths // 100 % 100), bcd(hundredths % 100)]))
        self.wait_for(lambda b: b[1] == 0xA4, "authorise reply")

    def lock_and_read(self, fp: int, trans: int, pos: int = 3) -> bytes:
        self.send(bytes([0x02, 0x2E, 0x00, bcd(fp), bcd(trans // 100), bcd(trans % 100), bcd(pos), 0x00]))
        return self.wait_for(lambda b: b[1] == 0xAE, "read reply")

    def clear(self, fp: int, trans: int, pos: int = 3) -> None:
        self.send(bytes([0x02, 0x31, 0x00, bcd(fp), bcd(pos), bcd(trans // 100), bcd(trans % 100)]))
        self.wait_for(lambda b: b[1] == 0xB1, "clear reply")

    def close(self) -> None:
        self.sock.close()
