"""The control API of a running vantor, from Python: one method per route."""

from __future__ import annotations

import contextlib
import json
import time
import urllib.error
import urllib.parse
import urllib.request
from typing import Any, Iterator, Mapping, Sequence

from .events import EventStream

Json = dict[str, Any]


class VantorError(Exception):
    """An answer of the API other than success: its status and its error text."""

    def __init__(self, status: int, error: str, body: Json | None = None) -> None:
        super().__init__(f"{status}: {error}")
        self.status = status
        self.error = error
        self.body: Json = body or {}


class FrameTimeout(VantorError):
    """No frame of the journal matched within the time asked for (408).

    `next` is where a later wait may start; `nearest` lists the frames that came
    closest to the match."""

    @property
    def next(self) -> int | None:
        return self.body.get("next")

    @property
    def nearest(self) -> list[Json]:
        return list(self.body.get("nearest", []))


class VerificationFailed(AssertionError):
    """What the journal holds does not meet what `verify` asked for."""

    def __init__(self, result: Json) -> None:
        super().__init__(result.get("reason") or "verification failed")
        self.result = result


class Faults:
    """The injected faults: list, add, remove, and a context manager that removes its
    fault on leaving."""

    def __init__(self, client: "Vantor") -> None:
        self._client = client

    def __call__(self) -> list[Json]:
        return self.list()

    def list(self) -> list[Json]:
        return list(self._client.request("GET", "/api/v1/faults")["faults"])

    def add(self, fault: Mapping[str, Any]) -> Json:
        """Switches a fault on; the answer is the fault with its `id`."""
        return self._client.request("POST", "/api/v1/faults", dict(fault))

    def remove(self, fault_id: int) -> Json:
        return self._client.request("DELETE", f"/api/v1/faults/{int(fault_id)}")

    def clear(self) -> list[Json]:
        return list(self._client.request("DELETE", "/api/v1/faults")["removed"])

    @contextlib.contextmanager
    def injected(self, fault: Mapping[str, Any]) -> Iterator[Json]:
        """`with site.client.faults.injected({"kind": "drop", "channel": 1, "every": 2}):`
        the fault acts inside the block and is removed after it (unless it has ended
        by itself meanwhile, as a disconnect or a refuse does)."""
        added = self.add(fault)
        try:
            yield added
        finally:
            with contextlib.suppress(VantorError):
                self.remove(added["id"])


class Vantor:
    """A client of one vantor's control API.

    `url` is the API's base ("http://127.0.0.1:5080"); `token` the bearer token when the
    program was started with one. Every error answer raises VantorError with the API's
    error text."""

    def __init__(self, url: str = "http://127.0.0.1:5080", token: str | None = None, timeout: float = 10.0) -> None:
        self.url = url.rstrip("/")
        self.token = token
        self.timeout = timeout
        self.faults = Faults(self)
        # Where the next journal wait starts, as the last answer gave it.
        self.journal_next: int | None = None

    # ------------------------------------------------------------------ transport
    def request(self, method: str, path: str, body: Any = None, *, timeout: float | None = None,
                ok: Sequence[int] = (200, 201)) -> Json:
        """One request; the JSON answer when its status is in `ok`, else VantorError."""
        status, answer = self._send(method, path, body, timeout)
        if status not in ok:
            raise VantorError(status, str(answer.get("error", answer)), answer)
        return answer

    def _send(self, method: str, path: str, body: Any, timeout: float | None) -> tuple[int, Json]:
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(self.url + path, data=data, method=method)
        if data is not None:
            req.add_header("Content-Type", "application/json")
        if self.token:
            req.add_header("Authorization", f"Bearer {self.token}")
        try:
            with urllib.request.urlopen(req, timeout=timeout or self.timeout) as res:
                return res.status, _json(res.read())
        except urllib.error.HTTPError as e:
            return e.code, _json(e.read())

    def _text(self, path: str) -> str:
        req = urllib.request.Request(self.url + path)
        if self.token:
            req.add_header("Authorization", f"Bearer {self.token}")
        try:
            with urllib.request.urlopen(req, timeout=self.timeout) as res:
                return res.read().decode()
        except urllib.error.HTTPError as e:
            answer = _json(e.read())
            raise VantorError(e.code, str(answer.get("error", answer)), answer) from None

    # ------------------------------------------------------------------ the forecourt
    def forecourt(self) -> Json:
        return self.request("GET", "/api/v1/forecourt")

    def point(self, fp: int) -> Json:
        return self.request("GET", f"/api/v1/points/{int(fp)}")

    def lift(self, fp: int, nozzle: int = 1) -> Json:
        """Lifts a nozzle as the window's gesture does; the point calls."""
        return self.request("POST", f"/api/v1/points/{int(fp)}/lift", {"nozzle": nozzle})

    def flow(self, fp: int, rate: int) -> Json:
        """Sets the flow rate (0..10) of an authorised point; fuel flows by the timer."""
        return self.request("POST", f"/api/v1/points/{int(fp)}/flow", {"rate": rate})

    def hangup(self, fp: int) -> Json:
        """Hangs the nozzle up: a fuelling is booked as a sale."""
        return self.request("POST", f"/api/v1/points/{int(fp)}/hangup", {})

    def dispense(self, fp: int, volume: str | None = None, amount: str | None = None) -> Json:
        """Dispenses at once up to a volume or an amount (texts with the configured
        decimal places); the answer holds the point and the sale, if one was booked."""
        if (volume is None) == (amount is None):
            raise ValueError("give a volume or an amount")
        body = {"volume": volume} if volume is not None else {"amount": amount}
        return self.request("POST", f"/api/v1/points/{int(fp)}/dispense", body)

    def transactions(self, fp: int | None = None, last: int | None = None) -> list[Json]:
        """Stored sales, newest first; each with its state (buffered, locked, cleared)."""
        query = {k: v for k, v in (("fp", fp), ("last", last)) if v is not None}
        suffix = "?" + urllib.parse.urlencode(query) if query else ""
        return list(self.request("GET", "/api/v1/transactions" + suffix)["transactions"])

    def clients(self) -> list[Json]:
        return list(self.request("GET", "/api/v1/clients")["clients"])

    def config(self) -> Json:
        return self.request("GET", "/api/v1/config")

    def set_config(self, config: Mapping[str, Any]) -> Json:
        """Replaces the configuration; the protocol server is recreated (POS clients
        must reconnect)."""
        return self.request("PUT", "/api/v1/config", dict(config), timeout=max(self.timeout, 30))

    def reset(self) -> Json:
        return self.request("POST", "/api/v1/reset", {}, timeout=max(self.timeout, 30))

    def speed(self) -> float:
        return float(self.request("GET", "/api/v1/speed")["speed"])

    def set_speed(self, speed: float) -> float:
        return float(self.request("PUT", "/api/v1/speed", {"speed": speed})["speed"])

    # ------------------------------------------------------------------ health and figures
    def health(self) -> Json:
        """The health route's answer, healthy (200) or not (503); VantorError for any
        other answer."""
        return self.request("GET", "/api/v1/health", ok=(200, 503))

    def wait_healthy(self, timeout: float = 10.0) -> Json:
        """Waits until the health route answers 200; TimeoutError with the last answer."""
        deadline = time.monotonic() + timeout
        last: Any = None
        while True:
            try:
                last = self.health()
                if last.get("status") == "ok":
                    return last
            except (OSError, VantorError) as e:
                last = e
            if time.monotonic() >= deadline:
                raise TimeoutError(f"vantor at {self.url} not healthy within {timeout} s: {last}")
            time.sleep(0.05)

    def metrics(self) -> str:
        """The Prometheus text exposition of GET /metrics."""
        return self._text("/metrics")

    # ------------------------------------------------------------------ the journal
    def wait_frame(self, match: Mapping[str, Any], timeout: float = 5.0, since: int | None = None) -> Json:
        """Waits for a journal entry that matches `match` and returns it; FrameTimeout
        (with the nearest entries) when none comes within `timeout` seconds. Without
        `since`, the wait starts where the last one ended."""
        body: Json = {"match": dict(match), "timeoutMs": int(timeout * 1000)}
        start = since if since is not None else self.journal_next
        if start is not None:
            body["since"] = start
        status, answer = self._send("POST", "/api/v1/journal/wait", body, timeout + self.timeout)
        if "next" in answer:
            self.journal_next = answer["next"]
        if status == 408:
            raise FrameTimeout(status, str(answer.get("error", "no frame matched")), answer)
        if status != 200:
            raise VantorError(status, str(answer.get("error", answer)), answer)
        return dict(answer["entry"])

    def verify(self, match: Mapping[str, Any] | None = None, *, count: int | Mapping[str, int] | None = None,
               sequence: Sequence[Mapping[str, Any]] | None = None, since: int | None = None,
               check: bool = True) -> Json:
        """Asks whether the journal holds `count` entries that match `match` (a number,
        or {"min": a, "max": b}), or the entries of `sequence` in that order. Raises
        VerificationFailed (an AssertionError) when not, unless check is False."""
        if (match is None) == (sequence is None):
            raise ValueError("give a match (with a count) or a sequence")
        body: Json = {"match": dict(match)} if match is not None else {"sequence": [dict(m) for m in sequence or []]}
        if match is not None and count is not None:
            body["count"] = count if isinstance(count, int) else dict(count)
        if since is not None:
            body["since"] = since
        result = self.request("POST", "/api/v1/journal/verify", body)
        if check and not result.get("ok"):
            raise VerificationFailed(result)
        return result

    def findings(self) -> list[Json]:
        """What the protocol checks found wrong in the POS's traffic."""
        return list(self.request("GET", "/api/v1/checks")["findings"])

    # ------------------------------------------------------------------ events
    def events(self, types: Sequence[str] | None = None, timeout: float | None = None) -> EventStream:
        """The live event stream: an iterator of event objects (point, sale, client,
        frame, fault, display), optionally only of some types. Use it in a with
        statement, or close it."""
        return EventStream(self.url, types=types, token=self.token, timeout=timeout)


def _json(data: bytes) -> Json:
    if not data:
        return {}
    try:
        value = json.loads(data)
    except ValueError:
        return {"error": data.decode(errors="replace")}
    return value if isinstance(value, dict) else {"value": value}
