"""One vantor-headless run for a test: its own loopback address (the POS ports are fixed,
so every site needs an address of its own), its own data folder, stopped with SIGTERM
as a service manager stops it."""

from __future__ import annotations

import json
import os
import random
import shutil
import signal
import socket
import subprocess
import time
from pathlib import Path
from typing import Any, Mapping, Sequence

from .client import Vantor

POS_PORTS = {1: 5001, 2: 5002, 5: 5005}
API_PORT = 5080


def find_program(explicit: str | None = None) -> str:
    """The vantor-headless to run: `explicit`, else $VANTOR_BIN, else the one on PATH."""
    for candidate in (explicit, os.environ.get("VANTOR_BIN"), shutil.which("vantor-headless")):
        if candidate:
            return candidate
    raise FileNotFoundError("no vantor-headless: install the package, put it on PATH or set VANTOR_BIN")


def _ports_free(address: str, ports: Sequence[int]) -> bool:
    for port in ports:
        with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
            try:
                s.bind((address, port))
            except OSError:
                return False
    return True


def free_loopback_address(attempts: int = 200) -> str:
    """An address of 127.0.0.0/8 on which the POS ports and the API port are free."""
    rng = random.Random()
    for _ in range(attempts):
        address = f"127.{rng.randint(1, 254)}.{rng.randint(0, 255)}.{rng.randint(1, 254)}"
        if _ports_free(address, [*POS_PORTS.values(), API_PORT]):
            return address
    raise RuntimeError("no loopback address with the ports 5001, 5002, 5005 and 5080 free")


class Site:
    """A running vantor-headless. `client` speaks to its API; a POS connects to
    (`address`, `POS_PORTS[channel]`)."""

    def __init__(self, data_dir: Path | str, *, program: str | None = None, address: str | None = None,
                 speed: float | None = None, faults: Sequence[Mapping[str, Any]] | None = None,
                 config: Mapping[str, Any] | None = None, token: str | None = None,
                 env: Mapping[str, str] | None = None, start_timeout: float = 15.0) -> None:
        self.program = find_program(program)
        self.address = address or free_loopback_address()
        self.data_dir = Path(data_dir)
        self.data_dir.mkdir(parents=True, exist_ok=True)
        self.api_url = f"http://{self.address}:{API_PORT}"
        self.token = token
        self.client = Vantor(self.api_url, token=token)
        self.log_path = self.data_dir / "vantor-headless.out"
        args = [self.program, "--listen", self.address, "--api-bind", self.address,
                "--api-port", str(API_PORT), "--data-dir", str(self.data_dir)]
        if speed is not None:
            args += ["--speed", str(speed)]
        if faults:
            faults_file = self.data_dir / "faults.json"
            faults_file.write_text(json.dumps(list(faults)))
            args += ["--faults", str(faults_file)]
        child_env = dict(os.environ)
        # The program records its path in the user's settings: keep that in the folder.
        child_env["HOME"] = str(self.data_dir)
        for name in [n for n in child_env if n.startswith("VANTOR_")]:
            del child_env[name]
        if token:
            child_env["VANTOR_API_TOKEN"] = token
        child_env.update(env or {})
        self._log = open(self.log_path, "wb")
        self.process = subprocess.Popen(args, env=child_env, stdin=subprocess.DEVNULL, stdout=self._log,
                                        stderr=subprocess.STDOUT, start_new_session=True)
        try:
            self._wait_ready(start_timeout)
            if config is not None:
                self.client.set_config(config)
                self._wait_ready(start_timeout)
        except BaseException:
            self.stop()
            raise

    def _wait_ready(self, timeout: float) -> None:
        deadline = time.monotonic() + timeout
        while True:
            if self.process.poll() is not None:
                raise RuntimeError(f"{self.program} ended with {self.process.returncode}: {self.output()}")
            try:
                if self.client.health().get("status") == "ok":
                    return
            except Exception:
                pass
            if time.monotonic() > deadline:
                raise TimeoutError(f"{self.program} not healthy within {timeout} s: {self.output()}")
            time.sleep(0.02)

    def pos_endpoint(self, channel: int = 1) -> tuple[str, int]:
        """Where a POS connects for channel 1, 2 or 5."""
        return self.address, POS_PORTS[channel]

    def output(self) -> str:
        """What the program wrote to its standard output and error so far."""
        self._log.flush()
        return self.log_path.read_text(errors="replace")

    def stop(self, timeout: float = 15.0) -> int:
        """SIGTERM (the program closes its channels and saves the states), then SIGKILL
        if it has not ended within `timeout`. Returns the exit code."""
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(timeout)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self._log.close()
        return self.process.returncode

    def __enter__(self) -> "Site":
        return self

    def __exit__(self, *exc: object) -> None:
        self.stop()
