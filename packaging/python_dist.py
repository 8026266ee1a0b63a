"""Lays out the Python client as Debian's python3 finds it: the package and its
dist-info (METADATA, entry_points.txt for the pytest plugin, top_level.txt) in one
folder, to be installed as /usr/lib/python3/dist-packages. The wheel made by the
client's own build backend is unpacked there, so the package and `pip install
clients/python` carry the same files and metadata.

    python3 python_dist.py CLIENT_DIR OUT_DIR
"""

from __future__ import annotations

import shutil
import sys
import tempfile
import zipfile
from pathlib import Path


def main(client: Path, out: Path) -> None:
    sys.path.insert(0, str(client / "build_backend"))
    import vantor_build  # noqa: PLC0415 (the backend lives beside the client, not on sys.path)

    shutil.rmtree(out, ignore_errors=True)
    out.mkdir(parents=True)
    with tempfile.TemporaryDirectory() as wheels:
        wheel = Path(wheels) / vantor_build.build_wheel(wheels)
        with zipfile.ZipFile(wheel) as archive:
            archive.extractall(out)
    dist_info = next(out.glob("*.dist-info"))
    (dist_info / "top_level.txt").write_text(vantor_build.PACKAGE + "\n")
    (dist_info / "INSTALLER").write_text("dpkg\n")
    for path in out.rglob("*"):
        path.chmod(0o755 if path.is_dir() else 0o644)


if __name__ == "__main__":
    main(Path(sys.argv[1]), Path(sys.argv[2]))
