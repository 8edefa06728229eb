#!/usr/bin/env python3
"""Runs the real program headless with its web server: started at start-up when the
configuration enables it, the frame's answers over HTTP, the log lines on standard output, the
stop at close and a start failure on a port in use.

Usage: web_test.py <path to velloran>
Every wait is on the program's own output or exit, with a time-out; there are no fixed sleeps.
"""
import base64
import hashlib
import http.client
import json
import os
import queue
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

VELLORAN = None
TIMEOUT = 30.0


def web_hash(password):
    return hashlib.md5(b"QuorvexTamblinPrade" + password.encode()).hexdigest().upper()


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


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

    def wait_for(self, text):
        for line in self.lines:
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
        self.proc.wait(timeout=TIMEOUT)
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


def request(port, method, path, user=None):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=TIMEOUT)
    headers = {}
    if user:
        headers["Authorization"] = "Basic " + base64.b64encode(user.encode()).decode()
    conn.request(method, path, headers=headers)
    reply = conn.getresponse()
    body = reply.read()
    result = (reply.status, dict((k.lower(), v) for k, v in reply.getheaders()), body)
    conn.close()
    return result


class WebServerTest(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="velloran-web-")
        self.port = free_port()

    def tearDown(self):
        shutil.rmtree(self.root, ignore_errors=True)

    def write_ini(self, port_text):
        with open(os.path.join(self.root, "Velloran.ini"), "w") as f:
            f.write("[General]\nSlotCount=0\n[Webserver]\nEnabled=on\n"
                    f"Port={port_text}\nAdminUser=admin\nAdminPassword={web_hash('pw')}\n"
                    "AnonymousAccess=none\n")

    def read_ini(self):
        with open(os.path.join(self.root, "Velloran.ini")) as f:
            return f.read()

    def test_started_at_start_up_answers_and_stops_at_close(self):
        self.write_ini(f"127.0.0.1:{self.port}")
        service = Service(self.root)
        try:
            service.wait_for(": Web server started")
            status, headers, _ = request(self.port, "GET", "/", "admin:pw")
            self.assertEqual((status, headers.get("location")), (302, "/index.html"))
            status, headers, _ = request(self.port, "GET", "/ws/slots")
            self.assertEqual(status, 401)
            self.assertEqual(headers["www-authenticate"], 'Basic realm="Sondrel Velloran"')
            status, headers, body = request(self.port, "GET", "/ws/slots", "admin:pw")
            self.assertEqual((status, headers["content-type"], body),
                             (200, "application/json", b"[]"))
            status, _, body = request(self.port, "GET", "/nothing", "admin:pw")
            self.assertEqual((status, body), (404, b"not found"))
            self.assertEqual(request(self.port, "GET", "/nothing", "admin:no")[0], 401)
            status, _, body = request(self.port, "DELETE", "/x")
            self.assertEqual((status, body), (200, b""))
            service.wait_for(": DELETE")
        finally:
            service.stop()
        self.assertTrue(any(": Web server stopped" in line for line in service.lines),
                        service.lines)
        self.assertIn("Enabled=on", self.read_ini())  # starts again at the next start
        with self.assertRaises(OSError):
            request(self.port, "GET", "/")

    def test_remote_commands_and_recordings_of_a_generator_slot(self):
        rec = os.path.join(self.root, "rec")
        with open(os.path.join(self.root, "Velloran.ini"), "w") as f:
            f.write("[General]\nSlotCount=1\n[Webserver]\nEnabled=on\n"
                    f"Port=127.0.0.1:{self.port}\nAdminUser=admin\n"
                    f"AdminPassword={web_hash('pw')}\nAnonymousAccess=ReadOnly\n"
                    "[Slot0]\nName=Tone\nSource=Soundcard\nDevice=GEN:tone\nFormat=wav16\n"
                    f"Folder={rec}\n")
        service = Service(self.root)

        def text(path):
            status, _, body = request(self.port, "GET", path)
            self.assertEqual(status, 200, path)
            return body.decode()

        def wait_recording(value):
            deadline = time.monotonic() + TIMEOUT
            while text("/ws/slot/0/recording") != value:
                self.assertLess(time.monotonic(), deadline, f"recording never became {value}")
                time.sleep(0.05)

        try:
            service.wait_for(": Web server started")
            service.wait_for("Encoding to file")
            wait_recording("1")
            self.assertEqual(text("/ws/slots/0/name"), "Tone")
            # The volume of the slot folder: one start-up line, and its figures (the rate is
            # the WAV format's until ten minutes have been measured).
            line = service.wait_for("Storage on ")
            self.assertIn(" (slot 1): ", line)
            self.assertIn("0.59 GiB per hour expected from the formats", line)
            volumes = json.loads(text("/ws/storage"))
            self.assertEqual(len(volumes), 1)
            self.assertEqual(volumes[0]["Slots"], [0])
            self.assertEqual(volumes[0]["BytesPerHour"], 44100 * 2 * 2 * 3600)
            self.assertFalse(volumes[0]["Measured"])
            self.assertGreater(volumes[0]["HoursUntilFull"], 0)
            self.assertFalse(volumes[0]["Low"])
            # Anonymous read-only: "/ws/execute" runs the command, "/execute" does not.
            self.assertEqual(request(self.port, "GET", "/execute?command=SLOT%201%20STOP")[0], 404)
            status, _, body = request(self.port, "GET", "/ws/execute?command=SLOT%201%20STOP")
            self.assertEqual((status, body), (200, b""))
            wait_recording("0")
            service.wait_for(": Web command SLOT 1 STOP by anonymous read-only from 127.0.0.1")
            conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=TIMEOUT)
            conn.request("POST", "/execute", body="command=SLOT+01+START", headers={
                "Content-Type": "application/x-www-form-urlencoded",
                "Authorization": "Basic " + base64.b64encode(b"admin:pw").decode()})
            reply = conn.getresponse()
            self.assertEqual((reply.status, reply.read()), (200, b""))
            conn.close()
            wait_recording("1")

            # The first file, finished by the stop, from the calendar to the download.
            # The rows are written by the slot's database worker, a moment after the file starts.
            deadline = time.monotonic() + TIMEOUT
            day = 86400
            window = (time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(time.time() - day)),
                      time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(time.time() + day)))
            while True:
                events = json.loads(text("/ws/slots/0/calendarevents"
                                         f"?start={window[0]}&end={window[1]}"))
                if len(events) >= 2 or time.monotonic() > deadline:
                    break
                time.sleep(0.05)
            self.assertEqual(len(events), 2)  # the finished file and the current one
            first_id = min(event["id"] for event in events)
            status, headers, body = request(self.port, "GET",
                                            f"/ws/slots/0/getfile/{first_id}/tone.wav")
            self.assertEqual(status, 200)
            self.assertTrue(headers["content-disposition"].startswith("attachment;"))
            self.assertEqual(body[:4], b"RIFF")
        finally:
            service.stop()

    def test_metrics_and_health_of_a_recording_program(self):
        promtool = shutil.which("promtool")
        self.assertIsNotNone(promtool, "promtool (Debian package prometheus) is needed")
        stream_port = free_port()
        with open(os.path.join(self.root, "Velloran.ini"), "w") as f:
            f.write("[General]\nSlotCount=3\n[Webserver]\nEnabled=on\n"
                    f"Port=127.0.0.1:{self.port}\nAnonymousAccess=ReadOnly\n"
                    '[Slot0]\nName=Tone "A"\nSource=Soundcard\nDevice=GEN:tone\nFormat=wav16\n'
                    f"Folder={os.path.join(self.root, 'a')}\nSilenceDetection=60\n"
                    "[Slot1]\nName=Broken\nSource=Soundcard\nDevice=GEN:tone\n"
                    "Format=customraw\nEncoderFilename=/nonexistent/encoder\n"
                    f"Folder={os.path.join(self.root, 'b')}\n"
                    "[Slot2]\nName=Stream\nSource=Soundcard\nDevice=GEN:tone\nFormat=mp3\n"
                    f"Folder={os.path.join(self.root, 'c')}\nStreamingEnabled=on\n"
                    "StreamingServerMode=on\nStreamingHost=127.0.0.1\n"
                    f"StreamingPort={stream_port}\n")
        service = Service(self.root)

        def scrape():
            status, headers, body = request(self.port, "GET", "/metrics")
            self.assertEqual(status, 200)
            self.assertTrue(headers["content-type"].startswith("text/plain; version=0.0.4"))
            values = {}
            for line in body.decode().splitlines():
                if line and not line.startswith("#"):
                    name, value = line.rsplit(" ", 1)
                    values[name] = float(value)
            return body, values

        try:
            service.wait_for(": Web server started")
            service.wait_for("Encoding to file")
            service.wait_for('Encoder program "/nonexistent/encoder" not found')
            deadline = time.monotonic() + TIMEOUT
            while True:
                body, values = scrape()
                a = '{slot="0",name="Tone \\"A\\""}'
                if values.get("velloran_slot_current_file_bytes" + a, 0) > 44:
                    break
                self.assertLess(time.monotonic(), deadline, body)
                time.sleep(0.05)
            checked = subprocess.run([promtool, "check", "metrics"], input=body,
                                     capture_output=True, timeout=TIMEOUT)
            self.assertEqual(checked.returncode, 0, checked.stdout + checked.stderr)
            b = '{slot="1",name="Broken"}'
            self.assertEqual(values["velloran_slot_recording" + a], 1)
            self.assertEqual(values["velloran_slot_recording" + b], 0)
            self.assertEqual(values["velloran_slot_error" + a], 0)
            self.assertEqual(values["velloran_slot_error" + b], 1)
            self.assertEqual(values["velloran_slot_files_started_total" + a], 1)
            self.assertGreater(values["velloran_slot_audio_bytes_total" + a], 0)
            self.assertEqual(values["velloran_slot_silent" + a], 0)  # a tone, 60 s to go
            self.assertAlmostEqual(values["velloran_slot_current_file_start_time_seconds" + a],
                                   time.time(), delta=TIMEOUT)
            free = [v for k, v in values.items() if k.startswith("velloran_volume_free_bytes{")]
            self.assertEqual(len(free), 1)  # both folders lie on one volume
            self.assertGreater(free[0], 0)
            self.assertGreater(values["velloran_uptime_seconds"], 0)

            # The outgoing stream's listeners, counted by the slot's own stream server: a raw
            # listener in, then out again (noticed when the server next sends it audio).
            service.wait_for("Encoder connected to 127.0.0.1:")
            c = '{slot="2",name="Stream"}'
            self.assertEqual(values["velloran_slot_output_stream_listeners" + c], 0)
            self.assertNotIn("velloran_slot_output_stream_listeners" + a, values)

            def wait_listeners(count):
                deadline = time.monotonic() + TIMEOUT
                while True:
                    body, values = scrape()
                    if values.get("velloran_slot_output_stream_listeners" + c) == count:
                        return body
                    self.assertLess(time.monotonic(), deadline, body)
                    time.sleep(0.05)

            with socket.create_connection(("127.0.0.1", stream_port), timeout=TIMEOUT) as s:
                s.sendall(b"GET / HTTP/1.0\r\n\r\n")
                self.assertTrue(s.recv(64).startswith(b"HTTP/1.0 200"))
                body = wait_listeners(1)
            checked = subprocess.run([promtool, "check", "metrics"], input=body,
                                     capture_output=True, timeout=TIMEOUT)
            self.assertEqual(checked.returncode, 0, checked.stdout + checked.stderr)
            wait_listeners(0)

            # Health: the slot without its encoder fails it, with its reason.
            status, headers, body = request(self.port, "GET", "/health")
            health = json.loads(body)
            self.assertEqual((status, health["status"], health["recording"]), (503, "failing", 2))
            self.assertEqual([(s["ID"], s["Name"]) for s in health["failing"]], [(1, "Broken")])
            self.assertIn("not found", health["failing"][0]["Error"])
            # A slot switched off is not expected to record: the program is healthy again.
            request(self.port, "GET", "/ws/execute?command=SLOT%202%20STOP")
            deadline = time.monotonic() + TIMEOUT
            while request(self.port, "GET", "/health")[0] != 200:
                self.assertLess(time.monotonic(), deadline, "health never became 200")
                time.sleep(0.05)
            self.assertEqual(json.loads(request(self.port, "GET", "/health")[2]),
                             {"status": "ok", "recording": 2})
        finally:
            service.stop()

    def test_port_in_use_is_a_logged_start_failure(self):
        blocker = socket.socket()
        blocker.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        blocker.bind(("127.0.0.1", self.port))
        blocker.listen(1)
        try:
            self.write_ini(f"127.0.0.1:{self.port}")
            service = Service(self.root)
            try:
                line = service.wait_for(": Error starting web server: ")
                self.assertIn(str(self.port), line)
                service.wait_for("started (headless)")
            finally:
                service.stop()
        finally:
            blocker.close()
        self.assertIn("Enabled=off", self.read_ini())


if __name__ == "__main__":
    VELLORAN = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
