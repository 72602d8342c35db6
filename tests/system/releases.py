"""The release packages the install tests run: this build's (build/dist)
and the release one version before it, which the upgrade tests install
first.  The older one is built once into build/release-<version> and
shared by every group that needs it, the 32-bit and the 64-bit ones alike:
the test command builds it before its groups start (this file run as a
program) and says so in ORV_OLDER_RELEASE_READY; a group run on its own
builds it itself (incrementally, under a lock, so that groups started side
by side by hand build it one after the other).  Each group installs from
a copy of its own, so that a rebuild never replaces an installer that
another group is running."""
import fcntl
import os
import pathlib
import re
import shutil
import subprocess
import sys

ROOT = pathlib.Path(__file__).resolve().parents[2]
# The release one version before this one.
OLDER_VERSION = "4.55.243.0"
OLDER_BUILD = ROOT / "build" / f"release-{OLDER_VERSION}"
PACKAGE_SH = ROOT / "scripts" / "package.sh"


def version_of_build(build):
    text = (build / "include" / "orvversion.h").read_text()
    return re.search(r'ORV_VERSION_TEXT\s+"([^"]+)"', text).group(1)


def _packages(build):
    v = version_of_build(build)
    return build / "dist" / f"ORV-{v}-installer.exe", build / "dist" / f"ORV-{v}-portable.zip", v


def current():
    """(installer, zip, version) of this build, made by the package script
    if missing."""
    build = ROOT / "build"
    if not (build / "include" / "orvversion.h").exists() or \
            not _packages(build)[0].exists():
        subprocess.run([str(PACKAGE_SH)], check=True, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, timeout=1200)
    return _packages(build)


def _build_older(out=subprocess.DEVNULL):
    subprocess.run([str(PACKAGE_SH), "--version", OLDER_VERSION, "--build", str(OLDER_BUILD)],
                   check=True, stdin=subprocess.DEVNULL, stdout=out, timeout=1200)


class _Lock:
    def __enter__(self):
        OLDER_BUILD.parent.mkdir(parents=True, exist_ok=True)
        self.f = open(OLDER_BUILD.parent / f"release-{OLDER_VERSION}.lock", "w")
        fcntl.flock(self.f, fcntl.LOCK_EX)
        return self

    def __exit__(self, *exc):
        self.f.close()


def older(into):
    """(installer, zip, version) of the older release, copied into the
    folder `into`."""
    with _Lock():
        if not os.environ.get("ORV_OLDER_RELEASE_READY"):
            _build_older()
        installer, archive, version = _packages(OLDER_BUILD)
        into.mkdir(parents=True, exist_ok=True)
        return (pathlib.Path(shutil.copy2(installer, into)),
                pathlib.Path(shutil.copy2(archive, into)), version)


if __name__ == "__main__":
    # The test command's preparation: the older release, built or brought
    # up to date.
    with _Lock():
        _build_older(out=sys.stderr)
