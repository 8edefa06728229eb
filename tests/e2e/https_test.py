#!/usr/bin/env python3
"""Runs the real program headless with its web server speaking HTTPS, with certificates this
test makes with openssl (a station's internal CA and two server certificates it signs):
the JSON, a byte range of a recording and an export over TLS, byte for byte the same as over
plain HTTP; a missing key file as a start failure with its reason; a certificate replaced on
disk served after SIGHUP (told by its serial) while the slot goes on recording.

Usage: https_test.py <path to velloran>
Every wait is on the program's own output or exit, or on the network, with a time-out.
"""
import base64
import datetime
import hashlib
import http.client
import json
import os
import queue
import shutil
import signal
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import unittest

VELLORAN = None
TIMEOUT = 30.0
AUTH = {"Authorization": "Basic " + base64.b64encode(b"admin:pw").decode()}


def web_hash(password):
    return hashlib.md5(b"QuorvexTamblinPrade" + password.encode()).hexdigest().upper()


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def openssl(*args):
    done = subprocess.run(["openssl", *args], capture_output=True, text=True, timeout=TIMEOUT)
    if done.returncode != 0:
        raise AssertionError(f"openssl {' '.join(args)}: {done.stderr}")
    return done.stdout


class Certificates:
    """An internal CA and server certificates for 127.0.0.1 that it signs, in folder."""

    def __init__(self, folder):
        self.folder = folder
        self.ca = os.path.join(folder, "ca.pem")
        ca_key = os.path.join(folder, "ca-key.pem")
        openssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
                "-nodes", "-keyout", ca_key, "-out", self.ca, "-days", "2",
                "-subj", "/CN=Velloran test CA")
        self.ca_key = ca_key

    def server(self, name, serial):
        """Makes name.pem and name-key.pem with that serial (hex); returns both paths."""
        key = os.path.join(self.folder, name + "-key.pem")
        csr = os.path.join(self.folder, name + ".csr")
        cert = os.path.join(self.folder, name + ".pem")
        ext = os.path.join(self.folder, name + ".ext")
        with open(ext, "w") as f:
            f.write("subjectAltName=IP:127.0.0.1,DNS:localhost\n")
        openssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", csr,
                "-subj", "/CN=recorder " + name)
        openssl("x509", "-req", "-in", csr, "-CA", self.ca, "-CAkey", self.ca_key,
                "-set_serial", "0x" + serial, "-days", "2", "-extfile", ext, "-out", cert)
        return cert, key


class Service:
    def __init__(self, root):
        self.lines = []
        self._queue = queue.Queue()
        self.proc = subprocess.Popen([VELLORAN, "-headless", "-rootfolder", root],
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            self._queue.put(line.rstrip("\n"))
        self._queue.put(None)

    def wait_for(self, text, after=0):
        """The first line from index after on that contains text."""
        for line in self.lines[after:]:
            if text in line:
                return line
        deadline = time.monotonic() + TIMEOUT
        while True:
            remaining = deadline - time.monotonic()
            if remaining <= 0:
                raise AssertionError(f"no line with {text!r}: {self.lines}")
            try:
                line = self._queue.get(timeout=remaining)
            except queue.Empty:
                continue
            if line is None:
                raise AssertionError(f"program ended before {text!r}: {self.lines}")
            self.lines.append(line)
            if text in line:
                return line

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
        code = self.proc.wait(timeout=TIMEOUT)
        while True:
            try:
                line = self._queue.get(timeout=TIMEOUT)
            except queue.Empty:
                break
            if line is None:
                break
            self.lines.append(line)
        self.proc.stderr.close()
        self.proc.stdout.close()
        return code


class HttpsTest(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="velloran-https-")
        self.certs = Certificates(self.root)
        self.port = free_port()
        self.tls = ssl.create_default_context(cafile=self.certs.ca)

    def tearDown(self):
        shutil.rmtree(self.root, ignore_errors=True)

    def write_ini(self, webserver, slots=""):
        count = 1 if slots else 0
        with open(os.path.join(self.root, "Velloran.ini"), "w") as f:
            f.write(f"[General]\nSlotCount={count}\n[Webserver]\nEnabled=on\nAdminUser=admin\n"
                    f"AdminPassword={web_hash('pw')}\nAnonymousAccess=none\n{webserver}{slots}")

    def slot(self):
        return ("[Slot0]\nName=Ramp\nSource=Soundcard\nDevice=GEN:ramp\nFormat=wav16\n"
                f"Folder={os.path.join(self.root, 'rec')}\nCleanupSpaceEnabled=off\n")

    def get(self, port, path, secure, headers=None):
        if secure:
            conn = http.client.HTTPSConnection("127.0.0.1", port, timeout=TIMEOUT,
                                               context=self.tls)
        else:
            conn = http.client.HTTPConnection("127.0.0.1", port, timeout=TIMEOUT)
        conn.request("GET", path, headers={**AUTH, **(headers or {})})
        reply = conn.getresponse()
        result = (reply.status, {k.lower(): v for k, v in reply.getheaders()}, reply.read())
        conn.close()
        return result

    def serial(self, port):
        """The serial of the certificate the server presents, as openssl prints it."""
        pem = ssl.get_server_certificate(("127.0.0.1", port), ca_certs=self.certs.ca)
        return openssl_stdin(["x509", "-noout", "-serial"], pem).strip().split("=", 1)[1]

    def test_second_port_serves_the_same_bytes_over_tls(self):
        cert, key = self.certs.server("a", "A1")
        https_port = free_port()
        self.write_ini(f"Port=127.0.0.1:{self.port}\nCertificateFile={cert}\nKeyFile={key}\n"
                       f"HttpsPort={https_port}\n", self.slot())
        service = Service(self.root)
        try:
            service.wait_for(": Web server started")
            line = service.wait_for("HTTPS on port ")
            self.assertIn(f"HTTPS on port {https_port}, certificate: subject CN=recorder a,", line)
            self.assertIn("serial A1,", line)
            wav = service.wait_for("Encoding to file ").split("Encoding to file ", 1)[1]
            # Three seconds of the ramp, then the slot stops: a finished recording to fetch.
            deadline = time.monotonic() + TIMEOUT
            while not os.path.exists(wav) or os.path.getsize(wav) < 44 + 3 * 44100 * 4:
                self.assertLess(time.monotonic(), deadline, "the recording did not grow")
                time.sleep(0.1)
            status, _, _ = self.get(https_port, "/ws/execute?command=SLOT%201%20STOP", True)
            self.assertEqual(status, 200)
            service.wait_for("Web command SLOT 1 STOP by admin")
            day = 86400
            window = (time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(time.time() - day)),
                      time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(time.time() + day)))
            events_path = f"/ws/slots/0/calendarevents?start={window[0]}&end={window[1]}"
            deadline = time.monotonic() + TIMEOUT
            while True:  # the duration reaches the row a moment after the stop
                events = json.loads(self.get(https_port, events_path, True)[2])
                if events and all(e["end"] > e["start"] for e in events):
                    break
                self.assertLess(time.monotonic(), deadline, events)
                time.sleep(0.1)
            # The JSON is the same over both ports.
            self.assertEqual(self.get(https_port, events_path, True)[2],
                             self.get(self.port, events_path, False)[2])
            # (an hour's turn in the seconds above would have made a second file)
            event = next(e for e in events if e["filename"] == os.path.basename(wav))
            rows = json.loads(self.get(https_port, "/ws/slots", True)[2])
            self.assertEqual(rows[0]["Name"], "Ramp")

            # A byte range of the finished file, against the file on disk.
            path = f"/ws/slots/0/getfile/{event['id']}"
            status, headers, whole = self.get(https_port, path, True)
            self.assertEqual(status, 200)
            with open(wav, "rb") as f:
                on_disk = f.read()
            self.assertEqual(whole, on_disk)
            status, headers, part = self.get(https_port, path, True,
                                             {"Range": "bytes=1000-200999"})
            self.assertEqual(status, 206)
            self.assertEqual(headers["content-range"], f"bytes 1000-200999/{len(on_disk)}")
            self.assertEqual(part, on_disk[1000:201000])

            # An export of the recording's second second, over TLS and over plain HTTP.
            begin = datetime.datetime.strptime(event["start"][:19], "%Y-%m-%dT%H:%M:%S")
            first, second = (begin + datetime.timedelta(seconds=n) for n in (1, 2))
            first, second = (t.strftime("%Y-%m-%dT%H:%M:%SZ") for t in (first, second))
            export = f"/ws/slots/0/export?start={first}&end={second}&format=wav"
            status, headers, secure = self.get(https_port, export, True)
            self.assertEqual(status, 200, secure[:200])
            self.assertEqual(len(secure), 44 + 44100 * 4)  # one second of 16-bit stereo
            self.assertEqual(secure, self.get(self.port, export, False)[2])
            # HTTPS is only on its own port: plain HTTP there is no answer.
            with self.assertRaises((http.client.HTTPException, ConnectionError, OSError)):
                self.get(https_port, "/ws/slots", False)
        finally:
            self.assertEqual(service.stop(), 0)

    def test_missing_key_file_is_a_start_failure_with_its_reason(self):
        cert, _ = self.certs.server("b", "B2")
        missing = os.path.join(self.root, "nowhere", "key.pem")
        self.write_ini(f"Port=127.0.0.1:{self.port}\nCertificateFile={cert}\nKeyFile={missing}\n")
        service = Service(self.root)
        try:
            line = service.wait_for(": Error starting web server: ")
            self.assertTrue(line.endswith(
                f"Error starting web server: Cannot read the key file {missing}: "
                "No such file or directory"), line)
            service.wait_for("started (headless)")
            # Never a silent fall-back: nothing listens on the port.
            with self.assertRaises(OSError):
                socket.create_connection(("127.0.0.1", self.port), timeout=TIMEOUT).close()
        finally:
            self.assertEqual(service.stop(), 0)

    def test_sighup_serves_a_replaced_certificate_without_stopping_the_recording(self):
        cert, key = self.certs.server("c", "C3")
        live_cert = os.path.join(self.root, "live.pem")
        live_key = os.path.join(self.root, "live-key.pem")
        shutil.copy(cert, live_cert)
        shutil.copy(key, live_key)
        self.write_ini(f"Port=127.0.0.1:{self.port}\nCertificateFile={live_cert}\n"
                       f"KeyFile={live_key}\n", self.slot())
        service = Service(self.root)
        try:
            service.wait_for("HTTPS on port ")
            wav = service.wait_for("Encoding to file ").split("Encoding to file ", 1)[1]
            self.assertEqual(self.serial(self.port), "C3")
            # The station's renewal replaces both files; SIGHUP makes the server take them.
            renewed_cert, renewed_key = self.certs.server("d", "D4")
            shutil.copy(renewed_cert, live_cert)
            shutil.copy(renewed_key, live_key)
            self.assertEqual(self.serial(self.port), "C3")  # not read before it is asked to
            mark = len(service.lines)
            service.proc.send_signal(signal.SIGHUP)
            line = service.wait_for("Web server certificate reloaded: ", mark)
            self.assertIn("serial D4,", line)
            self.assertEqual(self.serial(self.port), "D4")
            # A key that does not belong to the certificate is refused; the one in use stays.
            with open(live_key, "w") as f, open(key) as old:
                f.write(old.read())
            mark = len(service.lines)
            service.proc.send_signal(signal.SIGHUP)
            line = service.wait_for("Web server certificate not reloaded, the one in use stays: ",
                                    mark)
            self.assertEqual(self.serial(self.port), "D4")
            status, _, body = self.get(self.port, "/ws/slot/0/recording", True)
            self.assertEqual((status, body), (200, b"1"))
            size = os.path.getsize(wav)
            deadline = time.monotonic() + TIMEOUT
            while os.path.getsize(wav) <= size:
                self.assertLess(time.monotonic(), deadline, "the recording stopped growing")
                time.sleep(0.1)
        finally:
            self.assertEqual(service.stop(), 0)
        self.assertEqual(sum("Encoding to file" in l for l in service.lines), 1, service.lines)
        self.assertFalse(any("Stopping (SIGHUP)" in l for l in service.lines))


def openssl_stdin(args, text):
    done = subprocess.run(["openssl", *args], input=text, capture_output=True, text=True,
                          timeout=TIMEOUT)
    if done.returncode != 0:
        raise AssertionError(f"openssl {' '.join(args)}: {done.stderr}")
    return done.stdout


if __name__ == "__main__":
    VELLORAN = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
