"""The container image as CI runs it: built by scripts/image.sh, started as the README
writes it (a token, a volume, a read-only root, the --ulimit options that need no
privilege of podman), healthy, a sale by a POS on the mapped ports and the API, the POS's
mistake in `podman logs`, SIGTERM, and the states found in the volume by the next
container. The image carries the ready-made suite and the Python client for its python3.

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
# The README's `podman run` options besides the token, the volume and the ports.
AS_WRITTEN = ["--read-only", "--ulimit", "nofile=8192:8192", "--ulimit", "nproc=4096:4096"]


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


def run(image: str, volume: str, token: str | None, *env: str) -> str:
    args = ["run", "--detach", *AS_WRITTEN, "--volume", f"{volume}:/data"]
    for variable in env:
        args += ["--env", variable]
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

        # A POS that sends before its logon: the finding is in the container's log, the
        # frames are not (the image copies findings, scenarios and errors only).
        careless = Pos(("127.0.0.1", HOST_PORTS[5001]))
        careless.send(bytes([0x01, 0x15, 0x00, 0x01]))
        careless.wait_for(lambda b: b[1] == 0x95, "status reply")
        careless.close()
        deadline = time.monotonic() + 10
        while "no-logon" not in (logs := podman("logs", container).stdout) and time.monotonic() < deadline:
            time.sleep(0.1)
        assert "CHECK" in logs and "no-logon" in logs, logs
        assert " RX\n" not in logs and " TX-B:\n" not in logs, logs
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


def test_the_image_carries_the_suite_and_the_python_client(image: str, volume: str) -> None:
    check = (
        "import importlib.metadata as m, vantor; "
        "assert vantor.__file__.startswith('/usr/lib/python3/dist-packages/'), vantor.__file__; "
        "assert [e.value for e in m.entry_points(group='pytest11') if e.name == 'vantor'] == ['vantor.pytest_plugin']; "
        "print(vantor.__version__)"
    )
    done = podman("run", "--rm", *AS_WRITTEN, "--entrypoint", "python3", image, "-c", check, check=False)
    assert done.returncode == 0, done.stderr
    assert done.stdout.strip() == "1.0.0"
    # VANTOR_SCENARIO=suite: the suite is read (a bad or missing one stops at once) and
    # the site waits for a POS.
    container = run(image, volume, secrets.token_urlsafe(16), "VANTOR_SCENARIO=suite")
    try:
        deadline = time.monotonic() + 20
        while "vantor: ready:" not in (logs := podman("logs", container).stdout) and time.monotonic() < deadline:
            time.sleep(0.1)
        assert "vantor: ready:" in logs, logs + podman("logs", container).stderr
    finally:
        stop(container)


def compose(project: str, *args: str, env: dict[str, str], out: Path, timeout: float = 300) -> int:
    """podman-compose on the compose example and this test's POS, with the test's store; its
    output goes to a file, since the attached POS it leaves behind still holds it."""
    store = os.environ["VANTOR_PODMAN_ROOT"]
    cmd = ["bash", "-c", f'source "{SOURCE}/scripts/podman_env.sh" && podman-compose "$@"', "podman-compose",
           f"--podman-args=--root {store}/storage --runroot {store}/run", "-p", project,
           "-f", str(SOURCE / "deploy" / "compose" / "suite.yaml"),
           "-f", str(Path(__file__).parent / "suite.override.yaml"), *args]
    with open(out, "w") as f:
        return subprocess.run(cmd, stdout=f, stderr=subprocess.STDOUT, timeout=timeout,
                              env={**os.environ, "BUILD_DIR": str(BUILD), **env}).returncode


@pytest.mark.parametrize("lazy, code", [("0", 0), ("1", 1)], ids=["a POS that passes", "a POS that does nothing"])
def test_the_compose_example_ends_with_the_suites_code(image: str, lazy: str, code: int, tmp_path: Path) -> None:
    if subprocess.run(["bash", "-c", "command -v podman-compose"], capture_output=True).returncode != 0:
        pytest.skip("podman-compose is not installed (scripts/deps.sh installs it)")
    project = f"vantor-test-{secrets.token_hex(4)}"
    env = {"VANTOR_API_TOKEN": secrets.token_urlsafe(16), "POS_IMAGE": image, "POS_LAZY": lazy,
           "POS_DIR": str(Path(__file__).parent),
           # One scenario of the suite keeps the run short; the whole suite runs the same way.
           "VANTOR_SCENARIO": "/usr/share/vantor/scenarios/01_postpay.yaml"}
    try:
        returned = compose(project, "up", "--exit-code-from", "vantor", env=env, out=tmp_path / "compose.out")
        out = (tmp_path / "compose.out").read_text(errors="replace")
        assert returned == code, out
        # A failure names the file and line of the failing step (an included file's, too).
        verdict = "PASS /usr/share/vantor/scenarios/01_postpay.yaml" if code == 0 else "FAIL /usr/share/vantor/scenarios/"
        assert verdict in out and "Postpay sale" in out, out
    finally:
        ids = podman("ps", "--all", "--quiet", "--filter", f"label=io.podman.compose.project={project}").stdout.split()
        if ids:
            podman("rm", "--force", *ids, check=False)
        podman("volume", "rm", "--force", f"{project}_suite-data", check=False)
        podman("network", "rm", "--force", f"{project}_default", check=False)
