#!/usr/bin/env python3
"""Builds the Debian package from the build tree, checks it with lintian, installs it with
apt-get on this machine and checks what a station gets: the program, the system user velloran
in group audio, /var/lib/velloran with the commented Velloran.ini, the systemd unit, and the
installed program running as that user on that configuration. A changed Velloran.ini survives a
reinstall; purge removes the package but keeps the recordings and the configuration.

Usage: package_test.py <build folder>
Needs root. It only runs on a machine without any trace of velloran (package, user, folder,
unit) and removes every trace it made, so the machine is left as it was found. Exits 77
(skipped) when it cannot run.
"""
import glob
import os
import pwd
import grp
import queue
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

SKIP = 77
TIMEOUT = 60.0
ROOT = "/var/lib/velloran"
UNIT = "/lib/systemd/system/velloran.service"
MASK = "/etc/systemd/system/velloran.service"
APT = ["apt-get", "-y", "-q", "--no-install-recommends", "-o", "DPkg::Lock::Timeout=300"]


def skip(reason):
    print(f"SKIPPED: {reason}")
    sys.exit(SKIP)


def run(args, **kwargs):
    result = subprocess.run(args, capture_output=True, text=True, timeout=600, **kwargs)
    if result.returncode != 0:
        raise AssertionError(f"{args} failed ({result.returncode}):\n{result.stdout}\n{result.stderr}")
    return result.stdout


def installed():
    result = subprocess.run(["dpkg-query", "-W", "-f=${Status}", "velloran"],
                            capture_output=True, text=True)
    return result.returncode == 0 and "installed" in result.stdout.split()


def user_exists():
    try:
        pwd.getpwnam("velloran")
        return True
    except KeyError:
        return False


def group_exists():
    try:
        grp.getgrnam("velloran")
        return True
    except KeyError:
        return False


def traces():
    found = []
    if installed():
        found.append("the package velloran is installed")
    if user_exists() or group_exists():
        found.append("a user or group velloran exists")
    for path in (ROOT, UNIT, MASK, "/usr/bin/velloran", "/usr/lib/systemd/system/velloran.service",
                 "/var/lib/systemd/deb-systemd-helper-enabled/velloran.service.dsh-also",
                 "/var/lib/systemd/deb-systemd-helper-masked/velloran.service"):
        if os.path.lexists(path):
            found.append(f"{path} exists")
    return found


def check(condition, message):
    if not condition:
        raise AssertionError(message)


def run_as_service_user():
    """The installed program as the service runs it, until its start-up is complete."""
    proc = subprocess.Popen(["/usr/bin/velloran", "-headless", "-rootfolder", ROOT],
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                            user="velloran", group="velloran", extra_groups=["audio"], cwd=ROOT,
                            env=dict(os.environ, LC_TIME="C", HOME=ROOT))
    lines = queue.Queue()

    def read():
        for line in proc.stdout:
            lines.put(line.rstrip("\n"))
        lines.put(None)

    threading.Thread(target=read, daemon=True).start()
    seen = []
    deadline = time.monotonic() + TIMEOUT
    try:
        while not any("started (headless)" in l for l in seen):
            line = lines.get(timeout=max(deadline - time.monotonic(), 0.1))
            check(line is not None, f"the program ended during start-up: {seen}")
            seen.append(line)
    finally:
        proc.send_signal(signal.SIGTERM)
        proc.wait(timeout=TIMEOUT)
    while True:
        line = lines.get(timeout=TIMEOUT)
        if line is None:
            break
        seen.append(line)
    check(proc.returncode == 0, f"exit status {proc.returncode}: {seen}")
    return seen


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: package_test.py <build folder>")
    build = os.path.abspath(sys.argv[1])
    if os.geteuid() != 0:
        skip("installing a Debian package needs root")
    for tool in ("cpack", "apt-get", "dpkg-query"):
        if shutil.which(tool) is None:
            skip(f"{tool} is not installed")
    found = traces()
    if found:
        skip("this machine already has velloran on it (" + "; ".join(found) +
             "): the test only runs where it can leave the machine as it found it")

    work = tempfile.mkdtemp(prefix="velloran-package-")
    try:
        run(["cpack", "--config", os.path.join(build, "CPackConfig.cmake"), "-G", "DEB",
             "-B", work])
        debs = glob.glob(os.path.join(work, "velloran_*.deb"))
        check(len(debs) == 1, f"one package expected: {debs}")
        deb = debs[0]
        if shutil.which("lintian"):
            report = run(["lintian", "--fail-on", "error", deb])
            # The manual page is there and man reads it without complaint.
            for tag in (": no-manual-page", ": manpage-"):
                check(tag not in report, f"lintian: {report}")
        contents = run(["dpkg-deb", "-c", deb])
        check(" ./usr/share/man/man1/velloran.1.gz\n" in contents, f"no manual page: {contents}")
        fields = run(["dpkg-deb", "-f", deb, "Depends", "Recommends"])
        check("libqt6core6" in fields and "adduser" in fields, f"dependencies: {fields}")
        check("Recommends: lame, twolame, vorbis-tools" in fields, f"recommends: {fields}")

        run(APT + ["install", f"./{os.path.basename(deb)}"], cwd=work)
        try:
            version = run(["/usr/bin/velloran", "--version"])
            check(version.startswith("Sondrel Velloran Version "), version)
            user = pwd.getpwnam("velloran")
            check(user.pw_dir == ROOT, f"home {user.pw_dir}")
            check(user.pw_uid < 1000, f"not a system user: uid {user.pw_uid}")
            check("velloran" in grp.getgrnam("audio").gr_mem, "velloran is not in group audio")
            info = os.stat(ROOT)
            check(info.st_uid == user.pw_uid and (info.st_mode & 0o777) == 0o750,
                  f"{ROOT}: uid {info.st_uid}, mode {oct(info.st_mode)}")
            ini = os.path.join(ROOT, "Velloran.ini")
            with open(ini) as f, open("/usr/share/velloran/Velloran.ini") as g:
                text = f.read()
                check(text == g.read(), "Velloran.ini is not the default one")
            check("; StorageWarningHours=72\n" in text, "the default names every key")
            check(os.stat(ini).st_uid == user.pw_uid and (os.stat(ini).st_mode & 0o777) == 0o640,
                  "Velloran.ini must belong to velloran and not be readable by others")
            with open(UNIT) as f:
                unit = f.read()
            for line in ("User=velloran\n", "SupplementaryGroups=audio\n",
                         "ExecStart=/usr/bin/velloran -headless -rootfolder /var/lib/velloran\n",
                         "ExecReload=/bin/kill -HUP $MAINPID\n"):
                check(line in unit, f"{line.strip()} missing from the unit")
            for doc in ("README.md", "configuration.md", "service.md", "copyright", "changelog.gz"):
                check(os.path.exists(f"/usr/share/doc/velloran/{doc}"), f"{doc} missing")

            # The packaged program on the packaged configuration, as the service user: it starts,
            # closes cleanly, and its write-back keeps the comments.
            lines = run_as_service_user()
            check(any("Storage on " in l for l in lines), f"no storage line: {lines}")
            check(any("Velloran stopped" in l for l in lines), f"no clean close: {lines}")
            with open(ini) as f:
                written = f.read()
            check("; StorageWarningHours=72\n" in written and "[Slot0]" in written,
                  "the comments went at the write-back")

            # A station's own settings survive a reinstall.
            with open(ini, "a") as f:
                f.write("[General]\nStorageWarningHours=48\n")
            run(APT + ["install", "--reinstall", f"./{os.path.basename(deb)}"], cwd=work)
            with open(ini) as f:
                check("StorageWarningHours=48" in f.read(), "a reinstall replaced Velloran.ini")

            # Purge: the program and the unit go, the recordings and the settings stay.
            recording = os.path.join(ROOT, "recordings", "2026", "12", "11", "10.mp3")
            os.makedirs(os.path.dirname(recording))
            with open(recording, "wb") as f:
                f.write(b"ID3")
            run(APT + ["purge", "velloran"])
            check(not installed(), "still installed after purge")
            check(not os.path.exists("/usr/bin/velloran"), "program left after purge")
            check(not os.path.lexists(UNIT) and not os.path.lexists(MASK), "unit left after purge")
            check(os.path.exists(recording), "purge deleted a recording")
            check(os.path.exists(ini), "purge deleted Velloran.ini")
        finally:
            if installed():
                subprocess.run(["dpkg", "--purge", "velloran"], capture_output=True)
            if user_exists():
                subprocess.run(["userdel", "velloran"], capture_output=True)
            if group_exists():
                subprocess.run(["groupdel", "velloran"], capture_output=True)
            shutil.rmtree(ROOT, ignore_errors=True)
        left = traces()
        check(not left, f"the test left traces: {left}")
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("package test passed")


if __name__ == "__main__":
    main()
