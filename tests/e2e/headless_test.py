#!/usr/bin/env python3
"""Runs the real program as a headless service: start-up on an empty root folder, the hand-over
of a second start, the close path on SIGTERM and SIGINT, and bad root folders.

Usage: headless_test.py <path to velloran>
Every wait is on the program's own output or exit, with a time-out; there are no fixed sleeps.
"""
import os
import queue
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest

VELLORAN = None
TIMEOUT = 30.0
STAMP = re.compile(r"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d: ")
# Log stamps follow the time locale; the C locale gives the form STAMP looks for.
C_TIME_ENV = {k: v for k, v in os.environ.items() if k != "LC_ALL"}
C_TIME_ENV["LC_TIME"] = "C"

GLOBAL_KEYS = [
    "General/ColumnCount", "General/VerticalAutoSize",
    "Webserver/Enabled", "Webserver/Port", "Webserver/AdminUser", "Webserver/AdminPassword",
    "Webserver/ReadOnlyUser", "Webserver/ReadOnlyPassword", "Webserver/AnonymousAccess",
    "EMail/SMTPServer", "EMail/SMTPPort", "EMail/Encryption", "EMail/User", "EMail/Password",
    "EMail/FromAddress", "EMail/Receipients",
]


class Service:
    """One running velloran -headless process whose standard output is read line by line."""

    def __init__(self, root, *extra, program=None):
        self.lines = []
        self._queue = queue.Queue()
        self.proc = subprocess.Popen(
            [program or VELLORAN, "-headless", "-rootfolder", root, *extra],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=C_TIME_ENV)
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()

    def _read(self):
        for line in self.proc.stdout:
            self._queue.put(line.rstrip("\n"))
        self._queue.put(None)

    def wait_for(self, text, timeout=TIMEOUT):
        """Returns the first line (seen or coming) that contains text; fails on time-out/exit."""
        for line in self.lines:
            if text in line:
                return line
        deadline = time.monotonic() + timeout
        while True:
            remaining = deadline - time.monotonic()
            if remaining <= 0:
                raise AssertionError(f"no line with {text!r} within {timeout}s: {self.lines}")
            try:
                line = self._queue.get(timeout=remaining)
            except queue.Empty:
                continue
            if line is None:
                raise AssertionError(f"output ended without {text!r}: {self.lines}")
            self.lines.append(line)
            if text in line:
                return line

    def finish(self, timeout=TIMEOUT):
        code = self.proc.wait(timeout=timeout)
        self._reader.join(timeout=timeout)
        self._close()
        while True:
            try:
                line = self._queue.get_nowait()
            except queue.Empty:
                break
            if line is not None:
                self.lines.append(line)
        return code

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        self._reader.join(timeout=TIMEOUT)
        self._close()

    def _close(self):
        self.proc.stdout.close()
        self.proc.stderr.close()


def key_order(path):
    keys, section = [], ""
    with open(path, encoding="utf-8") as f:
        for line in f.read().splitlines():
            if line.startswith("["):
                section = line[1:line.index("]")]
            elif "=" in line:
                keys.append(section + "/" + line.split("=", 1)[0])
    return keys


class HeadlessTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.root = os.path.join(self.tmp.name, "new", "root")
        self.services = []

    def tearDown(self):
        for service in self.services:
            service.kill()
        self.tmp.cleanup()

    def start(self, root=None, *extra):
        service = Service(root or self.root, *extra)
        self.services.append(service)
        return service

    def test_start_handover_and_sigterm(self):
        first = self.start()
        started = first.wait_for("started (headless)")
        self.assertRegex(started, STAMP)
        self.assertIn(self.root + "/", started)
        self.assertTrue(os.path.isdir(self.root))
        ini = os.path.join(self.root, "Velloran.ini")

        second = subprocess.run([VELLORAN, "-headless", "-rootfolder", self.root],
                                capture_output=True, text=True, timeout=TIMEOUT)
        self.assertEqual(second.returncode, 1, second.stderr)  # handed over, did not record
        self.assertEqual(second.stdout, "")  # it logged and started nothing
        first.wait_for("Restore requested")
        self.assertFalse(os.path.exists(ini), "the second start wrote the configuration")

        first.proc.send_signal(signal.SIGTERM)
        self.assertEqual(first.finish(), 0)
        first.wait_for("Stopping (SIGTERM)")
        first.wait_for("Velloran stopped")
        for line in first.lines:
            self.assertRegex(line, STAMP)
        # The global sections in their order, then every slot writes its section as it is freed,
        # in index order (default: four slots).
        keys = key_order(ini)
        self.assertEqual(keys[:len(GLOBAL_KEYS)], GLOBAL_KEYS)
        sections = []
        for key in keys[len(GLOBAL_KEYS):]:
            section = key.split("/")[0]
            if not sections or sections[-1] != section:
                sections.append(section)
        self.assertEqual(sections, ["Slot0", "Slot1", "Slot2", "Slot3"])

    def test_sigint_keeps_window_section_and_reads_bad_values(self):
        os.makedirs(self.root)
        ini = os.path.join(self.root, "Velloran.ini")
        with open(ini, "w", encoding="utf-8") as f:
            f.write("[MainWindowPosition]\nLeft=12\n[General]\nColumnCount=many\n"
                    "SlotCount=0\nAlarmSlotCount=many\n[webserver]\nAnonymousAccess=readonly\nEnabled=yes\n"
                    "[email]\nEncryption=ssl\n")
        service = self.start()
        service.wait_for("started (headless)")
        service.proc.send_signal(signal.SIGINT)
        self.assertEqual(service.finish(), 0)
        service.wait_for("Stopping (SIGINT)")
        with open(ini, encoding="utf-8") as f:
            text = f.read()
        self.assertIn("[MainWindowPosition]\nLeft=12\n", text)
        self.assertNotIn("Top=", text)
        self.assertNotIn("[Slot", text)  # no slots: an unparsable alarm-slot count reads as 0
        self.assertIn("ColumnCount=1\n", text)
        self.assertIn("AnonymousAccess=none", text)
        self.assertIn("Enabled=off", text)
        self.assertIn("Encryption=none", text)

    def test_root_folder_that_cannot_be_created(self):
        blocker = os.path.join(self.tmp.name, "plainfile")
        with open(blocker, "w", encoding="utf-8") as f:
            f.write("x")
        root = os.path.join(blocker, "root")
        service = self.start(root)
        service.wait_for("Unable to create the root folder")
        service.wait_for("started (headless)")
        service.proc.send_signal(signal.SIGTERM)
        self.assertEqual(service.finish(), 0)
        service.wait_for("Unable to write to " + root + "/Velloran.ini")
        with open(blocker, encoding="utf-8") as f:
            self.assertEqual(f.read(), "x")

    def test_plugin_folder_with_a_file_that_is_no_plugin(self):
        # The program looks for plug-ins in plugins/bass/ next to its own file.
        bindir = os.path.join(self.tmp.name, "bin")
        plugins = os.path.join(bindir, "plugins", "bass")
        os.makedirs(plugins)
        program = os.path.join(bindir, "velloran")
        shutil.copy2(VELLORAN, program)
        for name, text in (("notaplugin.so", "not a plug-in"), ("readme.txt", "x")):
            with open(os.path.join(plugins, name), "w", encoding="utf-8") as f:
                f.write(text)
        service = Service(self.root, program=program)
        self.services.append(service)
        service.wait_for("started (headless)")
        line = service.wait_for("Error loading BASS plugin")
        self.assertTrue(line.endswith(": Error loading BASS plugin notaplugin.so: BASS error 41"),
                        line)
        service.proc.send_signal(signal.SIGTERM)
        self.assertEqual(service.finish(), 0)
        self.assertEqual(sum("Error loading BASS plugin" in l for l in service.lines), 1)

    def test_sighup_reloads_and_sigterm_closes_files_cleanly(self):
        os.makedirs(self.root)
        rec = os.path.join(self.root, "rec")
        with open(os.path.join(self.root, "Velloran.ini"), "w", encoding="utf-8") as f:
            f.write(f"[General]\nSlotCount=1\n[Slot0]\nFolder={rec}\nSource=Soundcard\n"
                    "Device=GEN:tone\nFormat=wav16\nFlatFilenames=on\nCleanupSpaceEnabled=off\n")
        service = self.start(None, "-bogus")
        self.assertTrue(service.wait_for("Unknown option").endswith(
            ': Unknown option "-bogus" ignored'))
        wav = service.wait_for("Encoding to file ").split("Encoding to file ", 1)[1]
        service.proc.send_signal(signal.SIGUSR1)
        service.proc.send_signal(signal.SIGUSR2)
        # SIGHUP (a service manager's reload) reads the certificate again and stops nothing.
        service.proc.send_signal(signal.SIGHUP)
        service.wait_for("Reloading (SIGHUP)")
        self.assertIsNone(service.proc.poll())
        service.proc.send_signal(signal.SIGTERM)
        self.assertEqual(service.finish(), 0)  # neither SIGUSR nor SIGHUP killed it
        service.wait_for("Stopping (SIGTERM)")
        service.wait_for("Velloran stopped")
        # The WAV header counts every byte of the file, and the row has its duration.
        with open(wav, "rb") as f:
            data = f.read()
        self.assertEqual(data[:4], b"RIFF")
        self.assertEqual(int.from_bytes(data[4:8], "little"), len(data) - 8)
        import sqlite3
        db = sqlite3.connect(os.path.join(rec, "Velloran.db"))
        rows = db.execute("SELECT filename, duration FROM recordings").fetchall()
        db.close()
        self.assertEqual(len(rows), 1)
        self.assertEqual(os.path.join(rec, rows[0][0]), wav)
        self.assertIsNotNone(rows[0][1])

    def test_sigkill_mid_file_is_repaired_and_reported_with_the_restart(self):
        # Killed in the middle of a file, started again: the restart repairs the file it finds
        # open, and the continuity report shows where that file ended, the restart and the gap
        # before the next file (exit status 1 for a range with a gap).
        os.makedirs(self.root)
        rec = os.path.join(self.root, "rec")
        with open(os.path.join(self.root, "Velloran.ini"), "w", encoding="utf-8") as f:
            f.write(f"[General]\nSlotCount=1\n[Slot0]\nName=Ramp\nFolder={rec}\n"
                    "Source=Soundcard\nDevice=GEN:ramp\nFormat=wav16\nFlatFilenames=on\n"
                    "CleanupSpaceEnabled=off\n")
        begin = time.strftime("%Y-%m-%dT%H:%M:%S", time.localtime(time.time() - 5))

        def recorded(path, seconds):
            # Waits until the file holds about that much audio (16-bit stereo at 48 kHz or less).
            deadline = time.monotonic() + TIMEOUT
            while os.path.getsize(path) < 44 + seconds * 44100 * 4:
                self.assertLess(time.monotonic(), deadline, f"{path} does not grow")
                time.sleep(0.1)

        first = self.start()
        killed = first.wait_for("Encoding to file ").split("Encoding to file ", 1)[1]
        recorded(killed, 2)
        first.proc.send_signal(signal.SIGKILL)
        self.assertEqual(first.finish(), -signal.SIGKILL)
        second = self.start()
        second.wait_for("Encoding to file ")
        after = [l for l in second.lines if "Encoding to file " in l][-1]
        following = after.split("Encoding to file ", 1)[1]
        self.assertNotEqual(following, killed)
        recorded(following, 1)
        second.proc.send_signal(signal.SIGTERM)
        self.assertEqual(second.finish(), 0)
        end = time.strftime("%Y-%m-%dT%H:%M:%S", time.localtime(time.time() + 5))

        report = subprocess.run([VELLORAN, "-rootfolder", self.root, "-report", "Ramp", begin,
                                 end], capture_output=True, text=True, timeout=TIMEOUT)
        self.assertEqual(report.returncode, 1, report.stdout + report.stderr)
        table = report.stdout
        self.assertEqual(table.count("FILE "), 2, table)
        self.assertEqual(table.count("ended: crash-repaired"), 1, table)
        self.assertEqual(table.count("RESTART"), 1, table)
        self.assertEqual(table.count("\nGAP "), 1, table)
        self.assertNotIn("OVERLAP", table)
        self.assertIn(os.path.basename(killed), table)
        self.assertIn(os.path.basename(following), table)

    def test_sigterm_does_not_wait_for_an_encoder_that_keeps_running(self):
        # An encoder program that takes its input and then keeps running (an upload on close).
        # Shutdown gives it a few seconds, not its 10 s stop time-out, then kills it and says
        # so; the WAV slot beside it closes normally with its row's duration.
        os.makedirs(self.root)
        script = os.path.join(self.tmp.name, "linger.sh")
        with open(script, "w", encoding="utf-8") as f:
            f.write('#!/bin/sh\ncat > "$1"\nexec sleep 60\n')
        os.chmod(script, 0o755)
        rec = os.path.join(self.root, "rec")
        with open(os.path.join(self.root, "Velloran.ini"), "w", encoding="utf-8") as f:
            f.write(f"[General]\nSlotCount=2\n"
                    f"[Slot0]\nFolder={rec}/linger\nSource=Soundcard\nDevice=GEN:tone\n"
                    f"Format=customraw\nFileExtension=raw\nEncoderFilename={script}\n"
                    "EncoderOptions=$FILENAME\nFlatFilenames=on\nCleanupSpaceEnabled=off\n"
                    f"[Slot1]\nFolder={rec}/wav\nSource=Soundcard\nDevice=GEN:tone\n"
                    "Format=wav16\nFlatFilenames=on\nCleanupSpaceEnabled=off\n")
        service = self.start()
        service.wait_for("started (headless)")
        raw = service.wait_for(".raw").split("Encoding to file ", 1)[1]
        wav = service.wait_for(".wav").split("Encoding to file ", 1)[1]
        service.proc.send_signal(signal.SIGTERM)
        began = time.monotonic()
        self.assertEqual(service.finish(timeout=9), 0)  # its own time-out alone is 10 s
        self.assertLess(time.monotonic() - began, 9)
        service.wait_for(f"Slot 1: The encoder of {raw} was still running at shutdown and "
                         "was killed")
        self.assertFalse(any("Slot 2: The encoder of" in l for l in service.lines))
        with open(wav, "rb") as f:
            data = f.read()
        self.assertEqual(int.from_bytes(data[4:8], "little"), len(data) - 8)
        import sqlite3
        db = sqlite3.connect(os.path.join(rec, "wav", "Velloran.db"))
        rows = db.execute("SELECT duration FROM recordings").fetchall()
        db.close()
        self.assertEqual(len(rows), 1)
        self.assertIsNotNone(rows[0][0])
        with open(os.path.join(self.root, "Velloran.ini"), encoding="utf-8") as f:
            self.assertIn("[Slot1]", f.read())

    def test_a_name_server_that_does_not_answer_holds_up_only_the_web_server(self):
        # The web server's address is a host name and the name server takes every query and
        # never answers (its resolver would wait 30 s): the start gives the name up after 2 s with
        # a line that says why, and the slot records meanwhile. The program runs in a mount
        # namespace of its own whose resolv.conf names that server.
        if os.geteuid() != 0 or shutil.which("unshare") is None:
            self.skipTest("needs root and unshare for a resolv.conf of its own")
        if subprocess.run(["unshare", "--mount", "true"], capture_output=True).returncode != 0:
            self.skipTest("no mount namespace here")
        import socket
        server = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        try:
            server.bind(("127.0.0.1", 53))
        except OSError as e:
            server.close()
            self.skipTest(f"cannot take the name server's port: {e}")
        self.addCleanup(server.close)
        queries = []

        def take_queries():
            try:
                while True:
                    queries.append(server.recvfrom(512)[0])
            except OSError:
                pass  # closed at the end of the test

        threading.Thread(target=take_queries, daemon=True).start()
        resolv = os.path.join(self.tmp.name, "resolv.conf")
        with open(resolv, "w", encoding="utf-8") as f:
            f.write("nameserver 127.0.0.1\noptions timeout:30 attempts:1\n")
        wrapper = os.path.join(self.tmp.name, "own-resolver.sh")
        with open(wrapper, "w", encoding="utf-8") as f:
            f.write("#!/bin/sh\nexec unshare --mount --propagation private sh -c "
                    "'mount --bind \"$0\" /etc/resolv.conf && exec \"$@\"' "
                    f'"{resolv}" "{VELLORAN}" "$@"\n')
        os.chmod(wrapper, 0o755)
        os.makedirs(self.root)
        with open(os.path.join(self.root, "Velloran.ini"), "w", encoding="utf-8") as f:
            f.write("[General]\nSlotCount=1\n[Webserver]\nEnabled=on\n"
                    "Port=recorder.slow.example:5252\n"
                    f"[Slot0]\nFolder={self.root}/rec\nSource=Soundcard\nDevice=GEN:tone\n"
                    "Format=wav16\nFlatFilenames=on\nCleanupSpaceEnabled=off\n")
        service = Service(self.root, program=wrapper)
        self.services.append(service)
        failed = service.wait_for("Error starting web server: ", timeout=15)
        self.assertIn("the name server did not answer within 2 s", failed)
        self.assertTrue(queries, "the name server was never asked")
        service.wait_for("Encoding to file ")
        service.proc.send_signal(signal.SIGTERM)
        self.assertEqual(service.finish(), 0)

    def test_help_and_version_exit_without_recording(self):
        for option in ("-h", "--help"):
            done = subprocess.run([VELLORAN, option, "-rootfolder", self.root],
                                  capture_output=True, text=True, timeout=TIMEOUT)
            self.assertEqual(done.returncode, 0, done.stderr)
            self.assertTrue(done.stdout.startswith("Usage: velloran"), done.stdout)
        done = subprocess.run([VELLORAN, "--version"], capture_output=True, text=True,
                              timeout=TIMEOUT)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertRegex(done.stdout, r"^Sondrel Velloran Version \d+\.\d+\.\d+ Build \d+\n$")
        self.assertFalse(os.path.exists(self.root), "an option that only informs started it")

    def test_without_headless_flag_and_no_display_says_so_in_one_line(self):
        env = {k: v for k, v in os.environ.items()
               if k not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM")}
        root = os.path.join(self.root, "window")
        proc = subprocess.run([VELLORAN, "-rootfolder", root], env=env, capture_output=True,
                              text=True, timeout=TIMEOUT)
        self.assertNotEqual(proc.returncode, 0)
        self.assertEqual(proc.stderr, "no display: start with -headless or set DISPLAY\n")
        self.assertEqual(proc.stdout, "")
        self.assertFalse(os.path.exists(root))  # nothing was created

    def test_sigterm_with_stalled_and_trickling_stream_servers_ends_promptly(self):
        # Four stream slots on servers that accept and stall (two say nothing, two send their
        # headers and then a byte every 3 s), one tone slot: SIGTERM ends the program at once,
        # every file closed with its duration and the configuration stored.
        import socket
        stop = threading.Event()
        connections = []

        def serve(conn):
            with conn:
                request = b""
                while b"\r\n\r\n" not in request and not stop.is_set():
                    chunk = conn.recv(4096)
                    if not chunk:
                        return
                    request += chunk
                connections.append(request.split(b" ")[1])
                trickle = b"/trickle" in request.split(b"\r\n")[0]
                if trickle:
                    conn.sendall(b"HTTP/1.0 200 OK\r\nContent-Type: audio/mpeg\r\n\r\n")
                while not stop.wait(3.0):
                    if trickle:
                        conn.sendall(b"\xff")

        listener = socket.socket()
        listener.bind(("127.0.0.1", 0))
        listener.listen(16)
        listener.settimeout(0.2)
        port = listener.getsockname()[1]

        def accept():
            while not stop.is_set():
                try:
                    conn, _ = listener.accept()
                except OSError:
                    continue
                threading.Thread(target=serve, args=(conn,), daemon=True).start()

        acceptor = threading.Thread(target=accept, daemon=True)
        acceptor.start()
        self.addCleanup(listener.close)
        self.addCleanup(stop.set)

        os.makedirs(self.root)
        paths = ["/silent1", "/silent2", "/trickle1", "/trickle2"]
        text = "[General]\nSlotCount=5\n"
        for i, path in enumerate(paths):
            text += (f"[Slot{i}]\nFolder={self.root}/rec{i}\nSource=Stream\n"
                     f"StreamURL=http://127.0.0.1:{port}{path}\nFormat=wav16\nFlatFilenames=on\n"
                     "CleanupSpaceEnabled=off\n")
        text += (f"[Slot4]\nFolder={self.root}/rec4\nSource=Soundcard\nDevice=GEN:tone\n"
                 "Format=wav16\nFlatFilenames=on\nCleanupSpaceEnabled=off\n")
        ini = os.path.join(self.root, "Velloran.ini")
        with open(ini, "w", encoding="utf-8") as f:
            f.write(text)
        written = os.stat(ini).st_mtime_ns
        service = self.start()
        service.wait_for("started (headless)")
        deadline = time.monotonic() + TIMEOUT
        # One attempt at a time in the whole process: once a second server has been reached,
        # one slot is inside a stalled attempt and the others wait for their turn.
        while len(set(connections)) < 2 and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertGreaterEqual(len(set(connections)), 2)
        # Every slot has opened its file (lines already read, then the ones still coming).
        files = [l.split("Encoding to file ", 1)[1] for l in service.lines
                 if "Encoding to file " in l]
        while len(files) < 5:
            line = service._queue.get(timeout=max(0.1, deadline - time.monotonic()))
            self.assertIsNotNone(line, service.lines)
            service.lines.append(line)
            if "Encoding to file " in line:
                files.append(line.split("Encoding to file ", 1)[1])
        self.assertEqual(len(files), 5, service.lines)
        sent = time.monotonic()
        service.proc.send_signal(signal.SIGTERM)
        self.assertEqual(service.finish(timeout=TIMEOUT), 0)
        took = time.monotonic() - sent
        # Five seconds is the promise; twice that leaves room for a loaded machine, and the
        # stalled servers would hold it for ever.
        self.assertLess(took, 10.0, service.lines)
        service.wait_for("Stopping (SIGTERM)")
        service.wait_for("Velloran stopped")
        import sqlite3
        for i in range(5):
            db = sqlite3.connect(os.path.join(self.root, f"rec{i}", "Velloran.db"))
            rows = db.execute("SELECT filename, duration FROM recordings").fetchall()
            db.close()
            self.assertEqual(len(rows), 1, i)
            self.assertIsNotNone(rows[0][1], i)
        with open(files[4], "rb") as f:
            data = f.read()
        self.assertEqual(int.from_bytes(data[4:8], "little"), len(data) - 8)
        self.assertGreater(os.stat(ini).st_mtime_ns, written)
        with open(ini, encoding="utf-8") as f:
            self.assertIn(f"StreamURL=http://127.0.0.1:{port}/trickle2", f.read())

if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit("usage: headless_test.py <velloran>")
    VELLORAN = sys.argv.pop(1)
    unittest.main(verbosity=2)
