#!/usr/bin/env python3
"""velloran -verify on a slot folder the real program recorded: three ramp files, each closed by
a remote "SLOT 1 STOP" and sealed into the hash chain, then checked as a user checks them. The
untouched folder verifies intact (exit 0, every file OK); each kind of tampering, on a copy of
its own, exits 1 and names the file, row or manifest line it touched; a folder with nothing to
check exits 2. A check run while the recorder writes shows the file being recorded as OPEN.

Usage: verify_test.py <path to velloran>
Every wait is on the program's own output or exit or on its files, with a time-out, or on the
wall clock reaching its next second (so that the files' names sort in the order they were made);
there are no fixed sleeps.
"""
import hashlib
import http.client
import os
import queue
import shutil
import signal
import socket
import sqlite3
import subprocess
import sys
import tempfile
import threading
import time
import unittest

VELLORAN = None
TIMEOUT = 30.0
# Half a second of 16-bit stereo at up to 48 kHz after the WAV header.
FILE_BYTES = 44 + 48000 * 4 // 2


class Service:
    """One running velloran -headless process whose standard output is read line by line."""

    def __init__(self, root):
        self.lines = []
        self._queue = queue.Queue()
        self.proc = subprocess.Popen([VELLORAN, "-headless", "-rootfolder", root],
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()

    def _read(self):
        for line in self.proc.stdout:
            self._queue.put(line.rstrip("\n"))
        self._queue.put(None)

    def wait_for(self, text, count=1):
        """Returns the count-th line (seen or coming) that contains text; fails on time-out/exit."""
        found = [line for line in self.lines if text in line]
        deadline = time.monotonic() + TIMEOUT
        while len(found) < count:
            remaining = deadline - time.monotonic()
            if remaining <= 0:
                raise AssertionError(f"no line {count} with {text!r} within {TIMEOUT}s: "
                                     f"{self.lines}")
            try:
                line = self._queue.get(timeout=remaining)
            except queue.Empty:
                continue
            if line is None:
                raise AssertionError(f"output ended without {text!r}: {self.lines}")
            self.lines.append(line)
            if text in line:
                found.append(line)
        return found[count - 1]

    def finish(self):
        code = self.proc.wait(timeout=TIMEOUT)
        self._reader.join(timeout=TIMEOUT)
        while True:
            try:
                line = self._queue.get_nowait()
            except queue.Empty:
                break
            if line is not None:
                self.lines.append(line)
        self._close()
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


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def get(port, path):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=TIMEOUT)
    conn.request("GET", path)
    reply = conn.getresponse()
    body = reply.read()
    conn.close()
    if reply.status != 200:
        raise AssertionError(f"GET {path}: {reply.status} {body!r}")
    return body.decode()


def wait_until(condition, what):
    deadline = time.monotonic() + TIMEOUT
    while not condition():
        if time.monotonic() > deadline:
            raise AssertionError(f"{what} within {TIMEOUT}s")
        time.sleep(0.05)


def manifests(folder):
    chain = os.path.join(folder, "hashchain")
    if not os.path.isdir(chain):
        return []
    return sorted(os.path.join(chain, name) for name in os.listdir(chain)
                  if name.endswith(".manifest"))


def sealed(folder):
    """The highest chain head the day manifests show (0 before the first)."""
    head = 0
    for path in manifests(folder):
        with open(path, encoding="utf-8") as f:
            for fields in (line.rstrip("\n").split("\t") for line in f):
                if fields[0] == "head":
                    head = max(head, int(fields[1]))
    return head


def has_row(database, name):
    if not os.path.exists(database):
        return False
    db = sqlite3.connect(database, timeout=TIMEOUT)
    try:
        return db.execute("SELECT 1 FROM recordings WHERE filename = ?", (name,)).fetchone() \
            is not None
    finally:
        db.close()


def verify(folder, *extra, cwd=None):
    return subprocess.run([VELLORAN, "-verify", folder, *extra], capture_output=True, text=True,
                          timeout=TIMEOUT, cwd=cwd)


def line(word, name, detail=""):
    """A finding as the program prints it: the word in ten columns, the name, (detail)."""
    text = word.ljust(10) + name
    if detail:
        text += f" ({detail})" if name else detail
    return text


def summary(ok=0, changed=0, missing=0, unlisted=0, chain="intact"):
    files = ok + changed + missing + unlisted
    return (f"{files} files: {ok} OK, {changed} CHANGED, {missing} MISSING, {unlisted} UNLISTED, "
            f"0 DELETED; chain of 3 entries {chain}")


def snapshot(folder):
    """Every file under folder with the SHA-256 of its contents."""
    files = {}
    for base, _, names in os.walk(folder):
        for name in names:
            path = os.path.join(base, name)
            with open(path, "rb") as f:
                files[os.path.relpath(path, folder)] = hashlib.sha256(f.read()).hexdigest()
    return files


class VerifyTest(unittest.TestCase):
    """One recording for every case: setUpClass records it, each case checks a copy."""

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory(prefix="velloran-verify-")
        root = os.path.join(cls.tmp.name, "root")
        cls.rec = os.path.join(cls.tmp.name, "rec")
        database = os.path.join(cls.rec, "Velloran.db")
        os.makedirs(root)
        port = free_port()
        with open(os.path.join(root, "Velloran.ini"), "w", encoding="utf-8") as f:
            f.write("[General]\nSlotCount=1\n[Webserver]\nEnabled=on\n"
                    f"Port=127.0.0.1:{port}\nAnonymousAccess=ReadOnly\n"
                    "[Slot0]\nName=Ramp\nSource=Soundcard\nDevice=GEN:ramp\nFormat=wav16\n"
                    f"CleanupSpaceEnabled=off\nFolder={cls.rec}\n")
        service = Service(root)

        def command(word, recording):
            get(port, f"/ws/execute?command=SLOT%201%20{word}")
            wait_until(lambda: get(port, "/ws/slot/0/recording") == recording,
                       f"the slot's recording state did not become {recording}")

        def into_the_next_second():
            # A file is named by the second it starts in: a start in the second of the previous
            # file's start would add "-1" to the name, and the names would no longer sort in the
            # order the files were made.
            time.sleep(1.0 - time.time() % 1.0 + 0.05)

        def next_file(count):
            path = service.wait_for("Encoding to file ", count).split("Encoding to file ", 1)[1]
            wait_until(lambda: os.path.exists(path) and os.path.getsize(path) >= FILE_BYTES,
                       f"{path} did not grow")
            return os.path.relpath(path, cls.rec)

        try:
            service.wait_for("Web server started")
            # The first file, checked while it is being recorded (its row written).
            first = next_file(1)
            wait_until(lambda: has_row(database, first), f"no row for {first}")
            cls.while_recording = (first, verify(cls.rec))
            command("STOP", "0")
            wait_until(lambda: sealed(cls.rec) == 1, "the first file was not sealed")

            # The second file starts while another process holds the database's write lock:
            # the file is on disk and its row waits behind the lock.
            lock = sqlite3.connect(database, isolation_level=None, timeout=TIMEOUT)
            try:
                lock.execute("BEGIN IMMEDIATE")
                into_the_next_second()
                command("START", "1")
                second = next_file(2)
                service.wait_for("Error updating database: ")
                cls.row_held_up = (first, second, verify(cls.rec))
                lock.execute("ROLLBACK")
            finally:
                lock.close()
            service.wait_for("Recordings database written again")
            wait_until(lambda: has_row(database, second), f"no row for {second}")
            command("STOP", "0")
            wait_until(lambda: sealed(cls.rec) == 2, "the second file was not sealed")

            into_the_next_second()
            command("START", "1")
            third = next_file(3)
            command("STOP", "0")
            wait_until(lambda: sealed(cls.rec) == 3, "the third file was not sealed")
            service.proc.send_signal(signal.SIGTERM)
            if service.finish() != 0:
                raise AssertionError(f"exit status not 0: {service.lines}")
        except BaseException:
            service.kill()
            cls.tmp.cleanup()
            raise
        cls.names = [first, second, third]
        db = sqlite3.connect(database)
        cls.rows = [r[0] for r in db.execute("SELECT filename FROM recordings ORDER BY id")]
        db.close()

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def copy(self, name):
        path = os.path.join(self.tmp.name, name)
        shutil.copytree(self.rec, path)
        self.addCleanup(shutil.rmtree, path, True)
        return path

    def all_ok(self):
        return [line("OK", name) for name in self.names]

    def test_recorded_folder_is_intact_however_it_is_named(self):
        self.assertEqual(self.rows, self.names)  # the stored names are the files logged
        intact = self.all_ok() + [summary(ok=3)]
        before = snapshot(self.rec)
        done = verify(self.rec)
        self.assertEqual((done.returncode, done.stdout.splitlines(), done.stderr),
                         (0, intact, ""))
        self.assertEqual(snapshot(self.rec), before, "checking changed the folder")

        folder = self.copy("spelled")
        elsewhere = os.path.join(self.tmp.name, "elsewhere")
        os.makedirs(elsewhere)
        self.addCleanup(shutil.rmtree, elsewhere, True)
        for spelled, extra, expected in [
            (folder + "/", [], intact),
            ("./spelled", [], intact),
            ("spelled/" + self.names[0].split("/")[0] + "/..", [], intact),
            # The last two move the database out of the folder: kept elsewhere and named,
            ("spelled", ["-database", os.path.join(elsewhere, "Slot1.db")], intact),
            # then not there at all, and the day manifests stand in for it.
            ("spelled", [], self.all_ok() + [summary(ok=3) + " (no database: checked against "
                                                           "the manifests)"]),
        ]:
            with self.subTest(folder=spelled, extra=extra):
                if extra:
                    shutil.move(os.path.join(folder, "Velloran.db"), extra[1])
                done = verify(spelled, *extra, cwd=self.tmp.name)
                self.assertEqual((done.returncode, done.stdout.splitlines(), done.stderr),
                                 (0, expected, ""))

    def test_every_tampering_exits_1_and_names_what_it_touched(self):
        a, b, c = self.names

        def change_byte(folder):
            with open(os.path.join(folder, b), "r+b") as f:
                f.seek(os.path.getsize(os.path.join(folder, b)) // 2)
                value = f.read(1)[0]
                f.seek(-1, os.SEEK_CUR)
                f.write(bytes([value ^ 0xFF]))

        def sql(statement, *args):
            def run(folder):
                db = sqlite3.connect(os.path.join(folder, "Velloran.db"))
                with db:
                    changed = db.execute(statement, args).rowcount
                db.close()
                self.assertEqual(changed, 1, statement)
            return run

        def edit_manifest(edit):
            # edit(fields) changes the tab-separated fields of the entry line of b (or returns
            # None to leave it) and the head line.
            def run(folder):
                for path in manifests(folder):
                    with open(path, encoding="utf-8") as f:
                        lines = f.read().splitlines()
                    if not any(l.split("\t")[4:5] == [b] for l in lines):
                        continue
                    for i, text in enumerate(lines):
                        fields = text.split("\t")
                        if edit(fields) is not None:
                            lines[i] = "\t".join(fields)
                    with open(path, "w", encoding="utf-8") as f:
                        f.write("\n".join(lines) + "\n")
                    return
                self.fail(f"no manifest lists {b}")
            return run

        def entry_of_b(change):
            def edit(fields):
                return change(fields) if fields[0] == "entry" and fields[4:5] == [b] else None
            return edit

        def bump_size(fields):
            fields[7] = str(int(fields[7]) + 1)
            return fields

        def unreadable_size(fields):
            fields[7] = "many"
            return fields

        def remove_entry_of_b(folder):
            for path in manifests(folder):
                with open(path, encoding="utf-8") as f:
                    lines = f.read().splitlines()
                kept = [l for l in lines if l.split("\t")[4:5] != [b]]
                if len(kept) < len(lines):
                    with open(path, "w", encoding="utf-8") as f:
                        f.write("\n".join(kept) + "\n")
                    return
            self.fail(f"no manifest lists {b}")

        def other_head(fields):
            if fields[0] != "head":
                return None
            fields[2] = fields[2][::-1]
            return fields

        # The manifest that lists b, the number of b's line in it and its head.
        day = b_line = head = None
        for path in manifests(self.rec):
            with open(path, encoding="utf-8") as f:
                rows = [row.split("\t") for row in f.read().splitlines()]
            for number, fields in enumerate(rows, 1):
                if fields[4:5] == [b]:
                    day, b_line = os.path.basename(path), number
                    head = next(f[1] for f in rows if f[0] == "head")
        self.assertIsNotNone(day, f"no manifest lists {b}")
        extra = os.path.join(os.path.dirname(a), "extra.wav")

        cases = [
            ("a changed byte in a recording", change_byte,
             [line("OK", a), line("CHANGED", b, "its contents differ from the hash chain"),
              line("OK", c), summary(ok=2, changed=1)]),
            ("a removed recording", lambda f: os.remove(os.path.join(f, b)),
             [line("OK", a), line("MISSING", b, "no deletion entry explains it"),
              line("OK", c), summary(ok=2, missing=1)]),
            ("a recording slipped in",
             lambda f: shutil.copy2(os.path.join(f, a), os.path.join(f, extra)),
             self.all_ok() + [line("UNLISTED", extra, "not in the recordings database"),
                              summary(ok=3, unlisted=1)]),
            ("a row's duration edited",
             sql("UPDATE recordings SET duration = duration + 1 WHERE filename = ?", b),
             [line("OK", a),
              line("CHANGED", b, "its database row's start time or duration was changed"),
              line("OK", c), summary(ok=2, changed=1)]),
            ("a row's file name edited",
             sql("UPDATE recordings SET filename = 'renamed.wav' WHERE filename = ?", b),
             [line("OK", a), line("CHANGED", b, "its database row names renamed.wav"),
              line("OK", c), summary(ok=2, changed=1)]),
            ("a row removed", sql("DELETE FROM recordings WHERE filename = ?", b),
             [line("OK", a), line("CHANGED", b, "its database row is gone"), line("OK", c),
              summary(ok=2, changed=1)]),
            ("a chain entry edited in the database",
             sql("UPDATE hashchain SET size = size + 1 WHERE filename = ?", b),
             [line("CHAIN", b, "entry 2 was altered"), line("OK", a),
              line("CHANGED", b, "its hash chain entry was altered"), line("OK", c),
              summary(ok=2, changed=1, chain="broken")]),
            ("a manifest entry edited", edit_manifest(entry_of_b(bump_size)),
             [line("CHAIN", b, f"manifest {day} was altered at entry 2")] + self.all_ok() +
             [summary(ok=3, chain="broken")]),
            ("a manifest line made unreadable", edit_manifest(entry_of_b(unreadable_size)),
             [line("CHAIN", "", f"manifest {day}: line {b_line} cannot be read")] +
             self.all_ok() + [summary(ok=3, chain="broken")]),
            ("a manifest entry removed", remove_entry_of_b,
             [line("CHAIN", b, f"manifest {day} lacks entry 2")] + self.all_ok() +
             [summary(ok=3, chain="broken")]),
            ("a manifest's head edited", edit_manifest(other_head),
             [line("CHAIN", "", f"the chain head of manifest {day} (entry {head}) is not in "
                                "the database's chain")] + self.all_ok() +
             [summary(ok=3, chain="broken")]),
        ]
        for number, (what, tamper, expected) in enumerate(cases):
            with self.subTest(what):
                folder = self.copy(f"case{number}")
                tamper(folder)
                done = verify(folder)
                self.assertEqual((done.returncode, done.stdout.splitlines(), done.stderr),
                                 (1, expected, ""))

    def test_nothing_to_check_exits_2(self):
        empty = os.path.join(self.tmp.name, "empty")
        not_a_database = self.copy("garbage")
        with open(os.path.join(not_a_database, "Velloran.db"), "wb") as f:
            f.write(b"not a database at all, just some bytes to fill a page" * 20)
        missing = os.path.join(self.tmp.name, "nowhere.db")
        for folder, extra, message in [
            (empty, (), f"No recordings database ({empty}/Velloran.db) and no manifest in {empty}"),
            (not_a_database, (), f"Cannot verify {not_a_database}: file is not a database: "
                                 f"{not_a_database}/Velloran.db"),
            # A database named that is not there: the manifests alone would call it intact.
            (self.rec, ("-database", missing), f"The database {missing} does not exist"),
        ]:
            with self.subTest(folder=folder, extra=extra):
                done = verify(folder, *extra)
                self.assertEqual((done.returncode, done.stdout, done.stderr),
                                 (2, "", message + "\n"))
        self.assertFalse(os.path.exists(empty), "checking created the folder")

    def test_the_file_being_recorded_is_open(self):
        name, done = self.while_recording
        self.assertEqual((done.returncode, done.stdout.splitlines(), done.stderr),
                         (0, [line("OPEN", name, "being recorded"),
                              "1 file: 0 OK, 0 CHANGED, 0 MISSING, 0 UNLISTED, 0 DELETED; "
                              "chain of 0 entries intact"], ""))

    # While another program holds the database's write lock, the new file's row waits in the
    # slot's write queue (and at every file start it comes a moment after the file): the file
    # being written is OPEN, not a recording slipped in.
    def test_a_file_whose_row_is_held_up_is_no_tampering(self):
        first, second, done = self.row_held_up
        self.assertEqual(done.stdout.splitlines()[0], line("OK", first))
        self.assertIn(line("OPEN", second, "being recorded, its row not yet written"),
                      done.stdout.splitlines())
        self.assertEqual(done.returncode, 0, done.stdout)

    # However the folder is spelled, a slipped-in file is named as it lies in it.
    def test_a_slipped_in_file_is_named_however_the_folder_is_spelled(self):
        a = self.names[0]
        folder = self.copy("dropped")
        extra = os.path.join(os.path.dirname(a), "extra.wav")
        shutil.copy2(os.path.join(folder, a), os.path.join(folder, extra))
        expected = line("UNLISTED", extra, "not in the recordings database")
        for spelled in ("./dropped", "dropped/" + a.split("/")[0] + "/.."):
            done = verify(spelled, cwd=self.tmp.name)
            self.assertEqual(done.returncode, 1, done.stdout)
            self.assertIn(expected, done.stdout.splitlines(), spelled)

if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit("usage: verify_test.py <velloran>")
    VELLORAN = sys.argv.pop(1)
    unittest.main(verbosity=2)
