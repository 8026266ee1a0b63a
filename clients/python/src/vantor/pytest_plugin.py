"""The pytest plugin of the vantor client (registered through the `pytest11` entry point,
so installing the package is enough).

The fixture `vantor_site` starts a vantor-headless on a free loopback address with a
temporary data folder for one test and stops it after the test. The marker
`@pytest.mark.vantor_site(...)` configures that site: `config` (a body of PUT
/api/v1/config), `speed`, `faults` (a list of fault objects, on from the start), `token`
and `env` (further environment variables). The program is the one given with
--vantor-bin, else $VANTOR_BIN, else vantor-headless on PATH.
"""

from __future__ import annotations

from pathlib import Path
from typing import Iterator

import pytest

from .site import Site


def pytest_addoption(parser: pytest.Parser) -> None:
    parser.addoption("--vantor-bin", default=None, help="the vantor-headless program for the vantor_site fixture")


def pytest_configure(config: pytest.Config) -> None:
    config.addinivalue_line(
        "markers",
        "vantor_site(config=None, speed=None, faults=None, token=None, env=None): "
        "the configuration of the test's vantor site",
    )


@pytest.fixture
def vantor_site(request: pytest.FixtureRequest, tmp_path: Path) -> Iterator[Site]:
    marker = request.node.get_closest_marker("vantor_site")
    options = dict(marker.kwargs) if marker else {}
    site = Site(tmp_path / "vantor", program=request.config.getoption("--vantor-bin"), **options)
    try:
        yield site
    finally:
        site.stop()
