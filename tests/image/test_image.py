"""The container image as CI runs it: built by scripts/image.sh, started with a token and a
volume, healthy, a sale by a POS on the mapped ports and the API, SIGTERM, and the states
found in the volume by the next container.

Run by CTest (label "image") with BUILD_DIR, SOURCE_DIR and VANTOR_PODMAN_ROOT set."""

from __future__ import annotations

import json
import os
import secrets
import subprocess
import sys
import time
from pathlib import Path

import pytest

SOURCE = Path(os.environ["SOURCE_DIR"])
sys.path.insert(0, str(SOURCE / "clients" / "python" / "src"))
sys.path.insert(0, str(SOURCE / "clients" / "python" / "tests"))

from pos import Pos  # noqa: E402
from vantor import Vantor, VantorError  # noqa: E402

BUILD = Path(os.environ["BUILD_DIR"])
# Host ports of this test's own, on the loopback address.
HOST_PORTS = {5001: 15001, 5002: 15002, 5005: 15005, 5080: 15080}


def podman(*args: str, check: bool = True, timeout: float = 120) -> subprocess.CompletedProcess[str]:
    cmd = ["bash", "-c", f'source "{SOURCE}/scripts/podman_env.sh" && podman "$@"', "podman", *args]
    return subprocess.run(cmd, text=True, capture_output=True, check=check, timeout=timeout,
                          env={**os.environ, "BUILD_DIR": str(BUILD)})


@pytest.fixture(scope="module")
def image() -> str:
    version = next(line.split("VERSION")[1].split()[0] for line in (SOURCE / "CMakeLists.txt").read_text().splitlines()
                   if line.startswith("project(vantor VERSION"))
    tag = f"vantor:{version}"
    subprocess.run([str(SOURCE / "scripts" / "image.sh")], check=True, cwd=SOURCE, timeout=1800,
                   env={**os.environ, "BUILD_DIR": str(BUILD)})
    size = json.loads(podman("image", "inspect", tag).stdout)[0]["Size"]
    print(f"image {tag}: {size / 1e6:.1f} MB")
    return tag


@pytest.fixture
def volume() -> str:
    name = f"vantor-test-{secrets.token_hex(4)}"
    podman("volume", "create", name)
    yield name
    podman("volume", "rm", "--force", name, check=False)


def run(image: str, volume: str, token: str | None) -> str:
    args = ["run", "--detach", "--volume", f"{volume}:/data"]
    for inside, outside in HOST_PORTS.items():
        args += ["--publish", f"127.0.0.1:{outside}:{inside}"]
    if token:
        args += ["--env", f"VANTOR_API_TOKEN={token}"]
    return podman(*args, image).stdout.strip()


def stop(container: str) -> int:
    podman("stop", "--time", "20", container)
    code = int(podman("inspect", "--format", "{{.State.ExitCode}}", container).stdout.strip())
    podman("rm", "--force", container, check=False)
    return code


def wait_healthy(client: Vantor, timeout: float = 60.0) -> float:
    start = time.monotonic()
    client.wait_healthy(timeout)
    return time.monotonic() - start


def test_a_sale_in_the_container_and_its_states_in_the_volume(image: str, volume: str) -> None:
    token = secrets.token_urlsafe(16)
    started = time.monotonic()
    container = run(image, volume, token)
    try:
        client = Vantor(f"http://127.0.0.1:{HOST_PORTS[5080]}", token=token)
        wait_healthy(client)
        print(f"healthy {time.monotonic() - started:.2f} s after podman run")
        # The image's own health check agrees.
        assert podman("healthcheck", "run", container, check=False).returncode == 0

        pos = Pos(("127.0.0.1", HOST_PORTS[5002]))
        pos.log_on()
        client.lift(1, nozzle=1)
        pos.authorise_volume(1, 2500)
        assert client.dispense(1, volume="25.00")["sale"]["amount"] == "25.25"
        pos.close()
        with pytest.raises(VantorError) as refused:
            Vantor(client.url).forecourt()
        assert refused.value.status == 401
    finally:
        assert stop(container) == 0, "SIGTERM ends the program cleanly"

    # The next container on the same volume finds the sale in the point's buffer and the
    # point's state as the first one saved them.
    container = run(image, volume, token)
    try:
        wait_healthy(client)
        sale = client.transactions(fp=1, last=1)[0]
        assert (sale["trans"], sale["volume"], sale["state"]) == (1, "25.00", "buffered")
        assert client.point(1)["state"] == "Unavailable"
    finally:
        stop(container)


def test_without_a_token_the_container_refuses_to_start(image: str, volume: str) -> None:
    container = run(image, volume, None)
    code = int(podman("wait", container, timeout=30).stdout.strip())
    logs = podman("logs", container).stderr + podman("logs", container).stdout
    podman("rm", "--force", container, check=False)
    assert code == 2
    assert "VANTOR_API_TOKEN" in logs
