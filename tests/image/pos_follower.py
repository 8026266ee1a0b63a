"""A POS for the compose example's test, run in a container of the image (its python3):
it connects to the controller named by CONTROLLER_HOST on the broadcast channel (again
and again until it is there), logs on, authorises every point that starts calling and
reads and clears every sale that is broadcast; with POS_LAZY=1 it logs on and does
nothing more, so the suite fails. Its harness listens for the scenarios' prompts on
VANTOR_EVENTS (with VANTOR_API_TOKEN) through the image's python3-vantor and answers what a
prompt asks about a sale with the amount or volume it was told. It runs until stopped."""

from __future__ import annotations

import os
import socket
import threading
import time
from urllib.parse import urlsplit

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


# What each sale was told to be, (point, sale number) -> (volume, amount) in hundredths,
# and each point's newest sale: what the harness answers a prompt's ask with.
sales: dict[tuple[int, int], tuple[int, int]] = {}
newest: dict[int, int] = {}
sales_lock = threading.Lock()


def bcd_number(data: bytes) -> int:
    value = 0
    for b in data:
        value = value * 100 + from_bcd(b)
    return value


def answer(ask: dict) -> dict:
    fp = int(ask.get("fp", 0))
    with sales_lock:
        sale = sales.get((fp, int(ask.get("sale") or newest.get(fp, 0))))
    what = ask.get("what")
    if sale is None or what not in ("volume", "amount"):
        return {"ok": False, "reason": "this POS has nothing booked for it"}
    value = sale[0] if what == "volume" else sale[1]
    return {"value": f"{value // 100}.{value % 100:02d}"}


def follow_prompts(events_url: str, token: str | None) -> None:
    from vantor import Vantor  # the image's python3-vantor

    parts = urlsplit(events_url)
    client = Vantor(f"http://{parts.netloc}", token=token)
    while True:
        try:
            with client.events(["scenario"]) as stream:
                for event in stream:
                    if event.get("event") == "prompt" and event.get("ask") and not os.environ.get("POS_LAZY") == "1":
                        body = {"prompt": event["prompt"], **answer(event["ask"])}
                        client.request("POST", f"/api/v1/scenarios/{event['run']}/answer", body)
        except Exception:  # the site not up yet, or gone for a moment: listen again
            time.sleep(0.2)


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
    handled: set[tuple[int, int]] = set()  # the sales this connection has cleared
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
            elif body[1] == 0x96 and len(body) >= 16:  # a sale: lock and read it, then clear it
                fp, hi, lo = body[3], body[5], body[6]
                trans = bcd_number(body[5:7])
                # The sale is told again as it is locked and cleared: it is cleared once.
                if trans == 0 or (fp, trans) in handled:
                    continue
                handled.add((fp, trans))
                with sales_lock:
                    sales[(from_bcd(fp), trans)] = (bcd_number(body[10:13]), bcd_number(body[13:16]))
                    newest[from_bcd(fp)] = trans
                sock.sendall(frame(bytes([0x02, 0x2E, 0x00, fp, hi, lo, bcd(POS_ID), 0x00])))
                sock.sendall(frame(bytes([0x02, 0x31, 0x00, fp, bcd(POS_ID), hi, lo])))


if __name__ == "__main__":
    if events := os.environ.get("VANTOR_EVENTS"):
        threading.Thread(target=follow_prompts, args=(events, os.environ.get("VANTOR_API_TOKEN")), daemon=True).start()
    while True:
        try:
            serve(os.environ.get("CONTROLLER_HOST", "vantor"), os.environ.get("POS_LAZY") == "1")
        except OSError:
            pass
        time.sleep(0.2)
