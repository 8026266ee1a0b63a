"""A build backend (PEP 517 and PEP 660) for this one package, from the standard library.

It reads the [project] table of pyproject.toml and packs src/vantor into a wheel, so that
`pip install clients/python` needs nothing from a package index: no setuptools, no
wheel package. Only what this package uses is supported: name, version, description,
requires-python, license, classifiers and entry points.
"""

from __future__ import annotations

import base64
import hashlib
import io
import tarfile
import time
import tomllib
import zipfile
from pathlib import Path
from typing import Any

ROOT = Path(__file__).resolve().parent.parent
PACKAGE = "vantor"
TAG = "py3-none-any"
# Fixed times make the same source give the same archive.
EPOCH = (2026, 1, 1, 0, 0, 0)


def _project() -> dict[str, Any]:
    with open(ROOT / "pyproject.toml", "rb") as f:
        return tomllib.load(f)["project"]


def _dist_info_name(project: dict[str, Any]) -> str:
    return f"{project['name']}-{project['version']}.dist-info"


def _metadata(project: dict[str, Any]) -> str:
    lines = [
        "Metadata-Version: 2.1",
        f"Name: {project['name']}",
        f"Version: {project['version']}",
        f"Summary: {project.get('description', '')}",
    ]
    if "requires-python" in project:
        lines.append(f"Requires-Python: {project['requires-python']}")
    if "license" in project:
        lines.append(f"License: {project['license'].get('text', '')}")
    lines += [f"Classifier: {c}" for c in project.get("classifiers", [])]
    return "\n".join(lines) + "\n"


def _entry_points(project: dict[str, Any]) -> str:
    out = []
    for group, points in project.get("entry-points", {}).items():
        out.append(f"[{group}]")
        out += [f"{name} = {target}" for name, target in points.items()]
        out.append("")
    return "\n".join(out)


def _sources() -> list[Path]:
    base = ROOT / "src" / PACKAGE
    return sorted(p for p in base.rglob("*") if p.is_file() and "__pycache__" not in p.parts)


def _record_line(name: str, data: bytes) -> str:
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    return f"{name},sha256={digest},{len(data)}"


def _write_wheel(wheel_directory: str, files: dict[str, bytes]) -> str:
    project = _project()
    dist_info = _dist_info_name(project)
    files = dict(files)
    files[f"{dist_info}/METADATA"] = _metadata(project).encode()
    files[f"{dist_info}/WHEEL"] = (
        f"Wheel-Version: 1.0\nGenerator: vantor_build\nRoot-Is-Purelib: true\nTag: {TAG}\n"
    ).encode()
    files[f"{dist_info}/entry_points.txt"] = _entry_points(project).encode()
    record_name = f"{dist_info}/RECORD"
    record = "\n".join([_record_line(n, d) for n, d in files.items()] + [f"{record_name},,", ""])
    files[record_name] = record.encode()
    wheel_name = f"{project['name']}-{project['version']}-{TAG}.whl"
    with zipfile.ZipFile(Path(wheel_directory) / wheel_name, "w", zipfile.ZIP_DEFLATED) as wheel:
        for name, data in files.items():
            info = zipfile.ZipInfo(name, EPOCH)
            info.external_attr = 0o644 << 16
            wheel.writestr(info, data, zipfile.ZIP_DEFLATED)
    return wheel_name


def get_requires_for_build_wheel(config_settings: dict | None = None) -> list[str]:
    return []


def get_requires_for_build_sdist(config_settings: dict | None = None) -> list[str]:
    return []


def get_requires_for_build_editable(config_settings: dict | None = None) -> list[str]:
    return []


def build_wheel(wheel_directory: str, config_settings: dict | None = None, metadata_directory: str | None = None) -> str:
    base = ROOT / "src"
    return _write_wheel(wheel_directory, {p.relative_to(base).as_posix(): p.read_bytes() for p in _sources()})


def build_editable(wheel_directory: str, config_settings: dict | None = None, metadata_directory: str | None = None) -> str:
    # A path file puts the source folder itself on sys.path.
    return _write_wheel(wheel_directory, {f"_{PACKAGE}_editable.pth": (str(ROOT / "src") + "\n").encode()})


def build_sdist(sdist_directory: str, config_settings: dict | None = None) -> str:
    project = _project()
    stem = f"{project['name']}-{project['version']}"
    names = ["pyproject.toml", "build_backend/vantor_build.py"] + [p.relative_to(ROOT).as_posix() for p in _sources()]
    sdist_name = f"{stem}.tar.gz"
    with tarfile.open(Path(sdist_directory) / sdist_name, "w:gz", format=tarfile.PAX_FORMAT) as tar:
        for name in names:
            data = (ROOT / name).read_bytes()
            info = tarfile.TarInfo(f"{stem}/{name}")
            info.size = len(data)
            info.mtime = int(time.mktime(EPOCH + (0, 0, -1)))
            info.mode = 0o644
            tar.addfile(info, io.BytesIO(data))
        pkg_info = _metadata(project).encode()
        info = tarfile.TarInfo(f"{stem}/PKG-INFO")
        info.size = len(pkg_info)
        tar.addfile(info, io.BytesIO(pkg_info))
    return sdist_name


__all__ = [
    "build_editable",
    "build_sdist",
    "build_wheel",
    "get_requires_for_build_editable",
    "get_requires_for_build_sdist",
    "get_requires_for_build_wheel",
]
