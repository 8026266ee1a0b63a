"""A POS for the compose example's test, run in a container of the image (its python3):
it connects to the controller named by CONTROLLER_HOST on the broadcast channel (again
and again until it is there), logs on, authorises every point that starts calling and
reads and clears every sale that is broadcast; with POS_LAZY=1 it logs on and does
nothing more, so the suite fails. It runs until it is stopped."""

from __future__ import annotations

import os
import socket
import time

SOH, STX, ETX = 0x01, 0x02, 0x03
POS_ID = 3


def nibbles(value: int, count: int) -> bytes:
    return bytes(0x30 + ((value >> (4 * i)) & 0x0F) for i in reversed(range(count)))


def frame(body: bytes) -> bytes:
    checksum = 0
    for b in body:
        checksum ^= b
    return (bytes([SOH]) + b"0000" + nibbles(checksum, 2) + nibbles(len(body), 4) + bytes([STX]) +
            b"".join(nibbles(b, 2) for b in body) + bytes([ETX]))


def body_of(data: bytes) -> bytes:
    return bytes(((data[i] - 0x30) << 4) | ((data[i + 1] - 0x30) & 0x0F) for i in range(12, len(data) - 2, 2))


def bcd(value: int) -> int:
    return (value // 10) << 4 | value % 10


def from_bcd(value: int) -> int:
    return (value >> 4) * 10 + (value & 0x0F)


def connect(host: str) -> socket.socket:
    while True:
        try:
            return socket.create_connection((host, 5002), timeout=5)
        except OSError:
            time.sleep(0.2)


def serve(host: str, lazy: bool) -> None:
    sock = connect(host)
    sock.settimeout(None)
    text = b"UNSO_FPSTA_1"
    sock.sendall(frame(bytes([0x02, 0x01, 0x00, len(text)]) + text))
    calling: dict[int, bool] = {}
    buffer = b""
    while chunk := sock.recv(65536):
        buffer += chunk
        while (end := buffer.find(bytes([ETX]))) >= 0:
            data, buffer = buffer[: end + 1], buffer[end + 1 :]
            if len(data) <= 13 or lazy:
                continue
            body = body_of(data)
            if body[1] == 0x95 and len(body) > 5:  # a point's status: authorise as it starts calling
                fp = from_bcd(body[3])
                now = body[5] == 4
                if now and not calling.get(fp):
                    sock.sendall(frame(bytes([0x02, 0x24, 0x00, bcd(fp), bcd(POS_ID)])))
                calling[fp] = now
            elif body[1] == 0x96 and len(body) > 6:  # a sale: lock and read it, then clear it
                fp, hi, lo = body[3], body[5], body[6]
                sock.sendall(frame(bytes([0x02, 0x2E, 0x00, fp, hi, lo, bcd(POS_ID), 0x00])))
                sock.sendall(frame(bytes([0x02, 0x31, 0x00, fp, bcd(POS_ID), hi, lo])))


if __name__ == "__main__":
    while True:
        try:
            serve(os.environ.get("CONTROLLER_HOST", "vantor"), os.environ.get("POS_LAZY") == "1")
        except OSError:
            pass
        time.sleep(0.2)
