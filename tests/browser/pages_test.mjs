// Drives Chromium against the real recorder: the recordings page and the status page as a
// browser shows them, with Basic credentials, over loopback.
//
// Usage: node pages_test.mjs <path to velloran> <folder for the screenshots>
//
// The program runs twice on one root folder with two generator slots: the first run records a
// few seconds on both slots and closes its files, so the second run (slot 0 recording, slot 1
// off) has finished recordings to list, play and download. Every wait is on the program's output,
// the file system, the network or the page, each with a time-out; the status page's timers run
// on Playwright's clock, so "500 ms after a press" is page time, not wall time.
import assert from 'node:assert/strict';
import {spawn, spawnSync} from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import {after, before, describe, it} from 'node:test';
import {chromium} from 'playwright-core';

// A zone away from UTC, for the program and the browser alike: start times cross the service as
// UTC and must come back as the recording's local time.
process.env.TZ = 'America/New_York';

const VELLORAN = path.resolve(process.argv[2] ?? '');
const ARTEFACTS = path.resolve(process.argv[3] ?? '.');
const TIMEOUT = 30000;
const USER = 'admin';
const PASSWORD = 'pages-secret';
const SLOT1_NAME = '<u>Ramp';  // markup in a name must stay text on the pages

function webHash(password) {
  return crypto.createHash('md5')
      .update('QuorvexTamblinPrade' + password, 'latin1')
      .digest('hex')
      .toUpperCase();
}

function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const {port} = server.address();
      server.close(() => resolve(port));
    });
  });
}

async function waitUntil(what, probe, timeout = TIMEOUT) {
  const deadline = Date.now() + timeout;
  for (;;) {
    const value = await probe();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

// Closes the player's dialog. A dialog still fading in ignores its Close button, so the button
// is pressed again until the dialog is gone.
async function closePlayer(page) {
  const dialog = page.locator('#playerModal');
  await waitUntil('the player closed', async () => {
    if (await dialog.isHidden()) return true;
    await dialog.locator('button[data-dismiss="modal"]')
        .last()
        .click({timeout: 2000})
        .catch(() => {});
    return false;
  });
}

// One running "velloran -headless" whose standard output is collected line by line.
class Program {
  constructor(root) {
    this.lines = [];
    this.exited = new Promise((resolve) => {
      this.proc =
          spawn(VELLORAN, ['-headless', '-rootfolder', root], {stdio: ['ignore', 'pipe', 'pipe']});
      this.proc.on('exit', (code) => resolve(code));
    });
    let rest = '';
    this.proc.stdout.on('data', (chunk) => {
      rest += chunk.toString();
      const parts = rest.split('\n');
      rest = parts.pop();
      this.lines.push(...parts);
    });
    this.proc.stderr.resume();
  }

  waitFor(text, count = 1) {
    return waitUntil(`${count} line(s) with ${JSON.stringify(text)}`, () => {
      const found = this.lines.filter((line) => line.includes(text));
      return found.length >= count ? found : null;
    });
  }

  async stop() {
    if (this.proc.exitCode === null) this.proc.kill('SIGTERM');
    return this.exited;
  }
}

function writeConfiguration(root, port) {
  const slot = (index, name, device, enabled) =>
      [`[Slot${index}]`,
       `Name=${name}`,
       `Enabled=${enabled}`,
       'Source=Soundcard',
       `Device=${device}`,
       'Format=mp3',
       'Bitrate=128',
       'Mode=stereo',
       'TimeSlotLength=60',
       'TimeSlotAlign=off',
       `Folder=${path.join(root, 'recordings', String(index))}`,
  ];
  const lines = [
    '[General]',
    'SlotCount=2',
    'AlarmSlotCount=0',
    'CloseConfirmation=off',
    '[Webserver]',
    'Enabled=on',
    `Port=127.0.0.1:${port}`,
    `AdminUser=${USER}`,
    `AdminPassword=${webHash(PASSWORD)}`,
    'AnonymousAccess=none',
    ...slot(0, 'Tone', 'GEN:tone', 'on'),
    ...slot(1, SLOT1_NAME, 'GEN:ramp', 'on'),
  ];
  fs.writeFileSync(path.join(root, 'Velloran.ini'), lines.join('\n') + '\n');
}

// Two recordings of 4 s each in a slot's folder and database, the second starting where the
// first ends (14:00:00 and 14:00:04 local time yesterday: a day no other test looks at, and
// well inside the clean-up's year).
const MOMENT_DAY = (() => {
  const d = new Date(Date.now() - 86400000);
  const pad = (n) => String(n).padStart(2, '0');
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
})();
function addContiguousRecordings(root, index) {
  const folder = path.join(root, 'recordings', String(index));
  const rows = [];
  for (const [name, start, hz] of [
           ['moment-a.wav', '14:00:00', 440], ['moment-b.wav', '14:00:04', 880]]) {
    const made = spawnSync('ffmpeg', [
      '-v', 'error', '-f', 'lavfi', '-i', `sine=frequency=${hz}:duration=4:sample_rate=44100`,
      '-ac', '2', '-y', path.join(folder, name)
    ]);
    assert.equal(made.status, 0, String(made.stderr));
    rows.push(`('${MOMENT_DAY} ${start}.000', 4.0, '${name}')`);
  }
  const inserted = spawnSync('sqlite3', [
    path.join(folder, 'Velloran.db'),
    `INSERT INTO recordings (starttime, duration, filename) VALUES ${rows.join(', ')};`
  ]);
  assert.equal(inserted.status, 0, String(inserted.stderr));
}

// An hour of 128 kbit/s MP3 (10:00) and an hour of 44.1 kHz stereo WAV (12:00) on the same
// day, as a station keeps them; both are one minute of a tone repeated, which is quick to make.
function addHourRecordings(root, index) {
  const folder = path.join(root, 'recordings', String(index));
  const minute = (args, file) => {
    const made = spawnSync('ffmpeg', [
      '-v', 'error', '-f', 'lavfi', '-i', 'sine=frequency=330:duration=60:sample_rate=44100', '-ac',
      '2', ...args, '-y', file
    ]);
    assert.equal(made.status, 0, String(made.stderr));
    return fs.readFileSync(file);
  };
  const mp3 = minute(
      ['-b:a', '128k', '-write_xing', '0', '-id3v2_version', '0', '-f', 'mp3'],
      path.join(folder, 'minute.mp3'));
  const pcm = minute(['-f', 's16le'], path.join(folder, 'minute.pcm'));
  fs.writeFileSync(path.join(folder, 'hour.mp3'), Buffer.concat(Array(60).fill(mp3)));
  const header = Buffer.alloc(44);
  const dataSize = pcm.length * 60;
  header.write('RIFF', 0);
  header.writeUInt32LE(36 + dataSize, 4);
  header.write('WAVEfmt ', 8);
  header.writeUInt32LE(16, 16);
  header.writeUInt16LE(1, 20);
  header.writeUInt16LE(2, 22);
  header.writeUInt32LE(44100, 24);
  header.writeUInt32LE(44100 * 4, 28);
  header.writeUInt16LE(4, 32);
  header.writeUInt16LE(16, 34);
  header.write('data', 36);
  header.writeUInt32LE(dataSize, 40);
  const wav = path.join(folder, 'hour.wav');
  fs.writeFileSync(wav, header);
  for (let i = 0; i < 60; ++i) fs.appendFileSync(wav, pcm);
  fs.rmSync(path.join(folder, 'minute.mp3'));
  fs.rmSync(path.join(folder, 'minute.pcm'));
  const inserted = spawnSync('sqlite3', [
    path.join(folder, 'Velloran.db'),
    `INSERT INTO recordings (starttime, duration, filename) VALUES ` +
        `('${MOMENT_DAY} 10:00:00.000', 3600.0, 'hour.mp3'), ` +
        `('${MOMENT_DAY} 12:00:00.000', 3600.0, 'hour.wav');`
  ]);
  assert.equal(inserted.status, 0, String(inserted.stderr));
}

// The loudness of hour.mp3 (10:00) as the recorder stores it per minute: the slot's target
// (-23 LUFS) for the first half hour, no value in minute 30 (silence), -14 LUFS for the rest;
// and the last minute of the file before it, which starts within the second the player's
// request reaches back and must not be drawn.
function addHourLoudness(root, index) {
  const rows = [`('before.mp3', '${MOMENT_DAY} 09:59:59.500', 59, -40.0)`];
  for (let minute = 0; minute < 60; ++minute) {
    const value = minute < 30 ? '-23.0' : minute === 30 ? 'NULL' : '-14.0';
    const at = `10:${String(minute).padStart(2, '0')}:00.000`;
    rows.push(`('hour.mp3', '${MOMENT_DAY} ${at}', ${minute}, ${value})`);
  }
  const inserted = spawnSync('sqlite3', [
    path.join(root, 'recordings', String(index), 'Velloran.db'),
    'CREATE TABLE IF NOT EXISTS loudness_minutes (filename TEXT NOT NULL, starttime TEXT ' +
        'NOT NULL, minute INTEGER NOT NULL, momentary_max REAL, shortterm_max REAL, ' +
        'integrated REAL, true_peak REAL); ' +
        'INSERT INTO loudness_minutes (filename, starttime, minute, shortterm_max) VALUES ' +
        rows.join(', ') + ';'
  ]);
  assert.equal(inserted.status, 0, String(inserted.stderr));
}

// Continuity records as the recorder keeps them: moment-a.wav (14:00:00) lost 0.25 s to the
// encoder queue at 14:00:01.250 and 0.5 s of input at 14:00:02.500 and ends exactly where
// moment-b.wav starts; hour.wav (12:00) was stopped, an hour before moment-a started. The other
// files have no record: their rows' times and lengths stand for them (hour.mp3 ends an hour
// before hour.wav starts).
function addContinuity(root, index) {
  const record = (name, first, frames, gaps, ending) =>
      `((SELECT id FROM recordings WHERE filename = '${name}'), '${MOMENT_DAY} ${first}', ` +
      `${frames}, 44100, '${gaps}', '${ending}')`;
  const gaps = `encoder queue|${MOMENT_DAY} 14:00:01.250|0.250;` +
      `device|${MOMENT_DAY} 14:00:02.500|0.500`;
  const inserted = spawnSync('sqlite3', [
    path.join(root, 'recordings', String(index), 'Velloran.db'),
    'CREATE TABLE IF NOT EXISTS continuity (recording INTEGER PRIMARY KEY, firstsample ' +
        'TIMESTAMP, frames INTEGER, samplerate INTEGER, gaps VARCHAR, ending VARCHAR); ' +
        'INSERT INTO continuity (recording, firstsample, frames, samplerate, gaps, ending) ' +
        'VALUES ' +
        record('moment-a.wav', '14:00:00.000', 4 * 44100, gaps, 'boundary') + ', ' +
        record('hour.wav', '12:00:00.000', 3600 * 44100, '', 'stop') + ';'
  ]);
  assert.equal(inserted.status, 0, String(inserted.stderr));
}

// Turns one slot off in the configuration the program wrote at close.
function disableSlot(root, index) {
  const file = path.join(root, 'Velloran.ini');
  const text = fs.readFileSync(file, 'utf8');
  const section = new RegExp(`(\\[Slot${index}\\][^\\[]*?)Enabled=on`);
  assert.match(text, section);
  fs.writeFileSync(file, text.replace(section, '$1Enabled=off'));
}

function getJson(port, target) {
  return new Promise((resolve, reject) => {
    const auth = Buffer.from(`${USER}:${PASSWORD}`).toString('base64');
    http.get(
            {host: '127.0.0.1', port, path: target, headers: {Authorization: `Basic ${auth}`}},
            (res) => {
              let body = '';
              res.setEncoding('latin1');
              res.on('data', (chunk) => {
                body += chunk;
              });
              res.on('end', () => {
                if (res.statusCode !== 200)
                  reject(new Error(`${target}: ${res.statusCode} ${body}`));
                else
                  resolve(JSON.parse(body));
              });
            })
        .on('error', reject);
  });
}

// The events the calendar shows for today in list view.
function todaysEvents(port, slot) {
  const day = new Date();
  day.setHours(0, 0, 0, 0);
  const next = new Date(day.getTime() + 86400000);
  const iso = (d) => encodeURIComponent(d.toISOString());
  return getJson(port, `/ws/slot/${slot}/calendarevents?start=${iso(day)}&end=${iso(next)}`);
}

// Moment's "LLLL" in English, e.g. "Thursday, December 10, 2026 4:05 PM".
function longDateTime(date) {
  const weekday = date.toLocaleDateString('en-US', {weekday: 'long'});
  const month = date.toLocaleDateString('en-US', {month: 'long'});
  const hours = date.getHours() % 12 || 12;
  const minutes = String(date.getMinutes()).padStart(2, '0');
  const half = date.getHours() < 12 ? 'AM' : 'PM';
  return `${weekday}, ${month} ${date.getDate()}, ${date.getFullYear()} ${hours}:${minutes} ${
      half}`;
}

describe('browser pages', () => {
  let root;
  let port;
  let program;
  let context;
  let page;
  let base;

  before(async () => {
    assert.ok(
        fs.statSync(VELLORAN, {throwIfNoEntry: false})?.isFile(), `no program at ${VELLORAN}`);
    // The tests look at today's recordings: a run that would cross local midnight waits for it
    // to pass first, so that "today" holds every recording the tests make.
    const untilMidnight = new Date().setHours(24, 0, 0, 0) - Date.now();
    if (untilMidnight < 3 * 60 * 1000) {
      await new Promise((resolve) => setTimeout(resolve, untilMidnight + 2000));
    }
    fs.mkdirSync(ARTEFACTS, {recursive: true});
    root = fs.mkdtempSync(path.join(os.tmpdir(), 'velloran-pages-'));
    port = await freePort();
    base = `http://127.0.0.1:${port}`;
    writeConfiguration(root, port);

    // First run: a few seconds on both slots, closed cleanly.
    const first = new Program(root);
    try {
      const encoding = await first.waitFor('Encoding to file ', 2);
      const files = encoding.map((line) => line.split('Encoding to file ')[1].trim());
      await waitUntil(
          'audio in both files',
          () => files.every((file) => fs.existsSync(file) && fs.statSync(file).size > 48000));
    } finally {
      assert.equal(await first.stop(), 0, first.lines.join('\n'));
    }
    disableSlot(root, 1);
    addContiguousRecordings(root, 1);
    addHourRecordings(root, 1);
    addHourLoudness(root, 1);
    addContinuity(root, 1);

    program = new Program(root);
    await program.waitFor(': Web server started');
    await program.waitFor('Encoding to file ');

    context = await chromium.launchPersistentContext(
        fs.mkdtempSync(path.join(os.tmpdir(), 'velloran-chromium-')), {
          executablePath: '/usr/bin/chromium',
          headless: true,
          args: [
            '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
            '--disable-background-networking', '--disable-component-update', '--disable-sync'
          ],
          httpCredentials: {username: USER, password: PASSWORD},
          viewport: {width: 1280, height: 800},
          locale: 'en-US',
        });
    page = context.pages()[0] ?? await context.newPage();
    page.setDefaultTimeout(TIMEOUT);
    page.on('response', (response) => {
      if (response.status() >= 400) console.log(`# ${response.status()} ${response.url()}`);
    });
    page.on('pageerror', (error) => console.log(`# page error: ${error.message}`));
  });

  after(async () => {
    await context?.close();
    if (program) {
      const code = await program.stop();
      assert.equal(code, 0, program.lines.join('\n'));
    }
    if (root) fs.rmSync(root, {recursive: true, force: true});
  });

  it('lands on the calendar in list view with slot 0 and switches slots', async () => {
    const tone = await todaysEvents(port, 0);
    const ramp = await todaysEvents(port, 1);
    assert.ok(tone.length >= 2, JSON.stringify(tone));  // the closed file and the current one
    assert.equal(ramp.length, 1, JSON.stringify(ramp));

    await page.goto(base + '/');
    assert.equal(page.url(), base + '/index.html');
    await page.locator('#calendar .fc-list-view').waitFor();
    const rows = page.locator('#calendar .fc-list-item');
    await waitUntil('slot 0 events', async () => (await rows.count()) === tone.length);
    assert.deepEqual(
        await page.locator('#calendar .fc-list-item-title').allTextContents(),
        tone.map(() => 'Tone'));

    const options = page.locator('#slotselector option');
    await waitUntil('slot options', async () => (await options.count()) === 2);
    assert.deepEqual(
        await options.evaluateAll((list) => list.map((o) => [o.value, o.text])),
        [['0', 'Tone'], ['1', SLOT1_NAME]]);

    await page.selectOption('#slotselector', '1');
    await waitUntil('only slot 1 events', async () => {
      const titles = await page.locator('#calendar .fc-list-item-title').allTextContents();
      return titles.length === 1 && titles[0] === SLOT1_NAME;
    });
    await page.selectOption('#slotselector', '0');
    await waitUntil('slot 0 events again', async () => (await rows.count()) === tone.length);
  });

  it('plays a recording from the dialog and links its download', async () => {
    const [event] = await todaysEvents(port, 0);  // the closed file of the first run
    // The label's texts as the page sets them, caught before the dialog opens.
    await page.evaluate(() => {
      window.loadingLabels = [];
      new MutationObserver(() => {
        window.loadingLabels.push({
          text: document.getElementById('playerLoadingLabel').textContent,
          playDisabled: document.getElementById('playButton').disabled,
        });
      }).observe(document.getElementById('playerLoadingLabel'), {childList: true, subtree: true});
    });
    // What the page fetches of the recording before Play is enabled: its waveform comes from
    // the server's peaks, the audio only as byte ranges of the media element.
    const fetched = [];
    const onResponse = (response) => {
      const url = response.url();
      if (url.includes(`/ws/slot/0/getfile/${event.id}/`) || url.includes('/peaks/')) {
        fetched.push({
          url,
          range: response.request().headers().range,
          status: response.status(),
          length: Number(response.headers()['content-length'] ?? 0),
        });
      }
    };
    page.on('response', onResponse);
    const ranged = page.waitForResponse(
        (response) => response.url().includes(`/ws/slot/0/getfile/${event.id}/`) &&
            response.request().headers().range !== undefined && response.status() === 206);

    await page.locator('#calendar .fc-list-item').first().click();
    await page.locator('#playerModal').waitFor({state: 'visible'});
    assert.equal(
        await page.locator('#playerTitle').textContent(), longDateTime(new Date(event.start)));

    await page.waitForFunction(() => !document.getElementById('playButton').disabled);
    const beforePlay = [...fetched];
    page.off('response', onResponse);
    assert.ok(
        beforePlay.some((f) => f.url.endsWith(`/ws/slot/0/peaks/${event.id}`) && f.status === 200),
        JSON.stringify(beforePlay));
    assert.ok(
        beforePlay.every((f) => f.url.includes('/peaks/') || f.range !== undefined),
        'the whole file was downloaded: ' + JSON.stringify(beforePlay));
    assert.ok(
        beforePlay.reduce((sum, f) => sum + f.length, 0) < 2 * 1024 * 1024,
        JSON.stringify(beforePlay));
    await ranged;  // the media element streams the file in byte ranges
    const seen = await page.evaluate(() => window.loadingLabels);
    const labels = seen.map((entry) => entry.text);
    assert.ok(labels.includes('Loading waveform...'), labels.join('|'));
    assert.ok(
        seen.every((entry) => entry.playDisabled), 'Play enabled before the player was ready');
    assert.ok(await page.locator('#playerLoading').isHidden());
    assert.ok(await page.locator('#pauseButton').isDisabled());
    // The player draws its canvases once the peaks are laid out, which on a busy machine can be
    // a moment after it reports itself ready.
    await page.locator('#playerWaveform canvas').first().waitFor({state: 'attached'});
    await waitUntil(
        'a timeline in wall-clock time',
        async () =>
            /\d{1,2}:\d\d [AP]M/.test(await page.locator('#playerWaveformTimeline').innerText()));

    await page.locator('#playButton').click();
    await page.waitForFunction(
        () => document.getElementById('playButton').disabled &&
            !document.getElementById('pauseButton').disabled);
    await waitUntil(
        'a playback position',
        async () =>
            /^\d{1,2}:\d\d:\d\d [AP]M$/.test(await page.locator('#playerPosition').textContent()));
    await page.screenshot({path: path.join(ARTEFACTS, 'recordings-page.png')});
    await page.locator('#pauseButton').click();
    await page.waitForFunction(
        () => !document.getElementById('playButton').disabled &&
            document.getElementById('pauseButton').disabled);

    const href = await page.locator('#playerDownloadButton').getAttribute('href');
    assert.equal(href, `/ws/slot/0/getfile/${event.id}/${event.filename}`);
    assert.ok(event.filename.length > 0 && !event.filename.includes('/'), event.filename);
    const download = await page.request.get(base + href);
    assert.equal(download.status(), 200);
    assert.match(download.headers()['content-disposition'] ?? '', /^attachment/);
    assert.ok(download.headers()['content-disposition'].includes(event.filename));

    await closePlayer(page);
    // Bootstrap reports the dialog hidden once its fade has ended; the player goes with it.
    await page.waitForFunction(
        () => document.getElementById('playerWaveform').children.length === 0);
  });

  it('opens a moment from the address and from "Go to", and plays on into the next recording',
     async () => {
       const position = page.locator('#playerPosition');
       const download = page.locator('#playerDownloadButton');
       await page.goto(`${base}/index.html#slot=1&t=${MOMENT_DAY}T14:00:02`);
       await page.locator('#playerModal').waitFor({state: 'visible'});
       await page.waitForFunction(() => !document.getElementById('playButton').disabled);
       assert.match(
           await download.getAttribute('href'), /\/ws\/slot\/1\/getfile\/\d+\/moment-a\.wav$/);
       assert.equal(await position.textContent(), '2:00:02 PM');

       // Played to its end, the first recording hands over to the one that starts there.
       await page.locator('#playButton').click();
       await waitUntil(
           'the next recording',
           async () => /moment-b\.wav$/.test(await download.getAttribute('href')));
       await waitUntil('playing on', async () => {
         const text = await position.textContent();
         return /^2:00:0[5-8] PM$/.test(text);
       });
       assert.ok(await page.locator('#playButton').isDisabled(), 'not playing after the hand-over');
       await closePlayer(page);

       await page.fill('#gotoTime', `${MOMENT_DAY}T14:00:06`);
       await page.locator('#gotoButton').click();
       await page.locator('#playerModal').waitFor({state: 'visible'});
       await page.waitForFunction(() => !document.getElementById('playButton').disabled);
       assert.match(await download.getAttribute('href'), /moment-b\.wav$/);
       assert.equal(await position.textContent(), '2:00:06 PM');
       await closePlayer(page);
       await page.selectOption('#slotselector', '0');
       await page.evaluate(() => {
         window.location.hash = '';
       });
     });

  it('opens an hour of MP3 and of WAV without downloading it, and plays from minute 45',
     async () => {
       const cdp = await context.newCDPSession(page);
       await cdp.send('Network.enable');
       let received = 0;
       cdp.on('Network.dataReceived', (e) => {
         received += e.dataLength;
       });
       const position = page.locator('#playerPosition');
       for (const [hour, name] of [['10', 'hour.mp3'], ['12', 'hour.wav']]) {
         await page.goto(`${base}/status.html`);  // a fresh page for each
         received = 0;
         await page.goto(`${base}/index.html#slot=1&t=${MOMENT_DAY}T${hour}:45:00`);
         await page.locator('#playerModal').waitFor({state: 'visible'});
         await page.waitForFunction(() => !document.getElementById('playButton').disabled);
         const beforePlay = received;
         console.log(`# ${name}: ${beforePlay} bytes received before Play was enabled`);
         assert.ok(beforePlay < 2 * 1024 * 1024, `${name}: ${beforePlay} bytes before Play`);
         assert.match(
             await page.locator('#playerDownloadButton').getAttribute('href'),
             new RegExp(name.replace('.', '\\.') + '$'));
         assert.equal(
             await position.textContent(),
             `${Number(hour) % 12 || 12}:45:00 ${hour < 12 ? 'AM' : 'PM'}`);
         await page.locator('#playButton').click();
         await waitUntil(
             `${name} playing from minute 45`,
             async () => /^\d{1,2}:45:0[1-9] [AP]M$/.test(await position.textContent()));
         await page.locator('#pauseButton').click();
         await closePlayer(page);
       }
       await cdp.detach();
       await page.evaluate(() => {
         window.location.hash = '';
       });
     });

  it('draws the short-term loudness of the recording under its waveform', async () => {
    await page.goto(`${base}/status.html`);  // a fresh page
    await page.goto(`${base}/index.html#slot=1&t=${MOMENT_DAY}T10:45:00`);
    await page.locator('#playerModal').waitFor({state: 'visible'});
    await page.waitForFunction(() => !document.getElementById('playButton').disabled);
    await page.locator('#playerLoudness').waitFor({state: 'visible'});
    const chart = await page.evaluate(() => {
      const svg = document.getElementById('playerLoudnessChart');
      const target = svg.querySelector('.loudness-target');
      return {
        labels: [...svg.querySelectorAll('.loudness-label')].map((t) => t.textContent),
        targetY: Number(target.getAttribute('y1')),
        viewBox: svg.querySelector('svg').getAttribute('viewBox'),
        curves: [...svg.querySelectorAll('.loudness-curve')].map(
            (line) => line.getAttribute('points').split(' ').map((p) => p.split(',').map(Number))),
      };
    });
    assert.deepEqual(
        chart.labels, ['-10 LUFS', '-20 LUFS', '-30 LUFS', '-40 LUFS', 'target -23 LUFS']);
    // The recording's seconds as the waveform spans them (the MP3's length, a little over the
    // hour).
    const [, , width, height] = chart.viewBox.split(' ').map(Number);
    assert.ok(Math.abs(width - 3600) < 5 && height === 72, chart.viewBox);
    // Two runs of steps around the silent minute 30; nothing of the file before.
    assert.equal(chart.curves.length, 2, JSON.stringify(chart.curves));
    const [quiet, loud] = chart.curves;
    assert.equal(quiet.length, 2 * 30);
    assert.equal(loud.length, 2 * 29);
    assert.deepEqual(quiet[0], [0, chart.targetY]);
    assert.deepEqual(quiet.at(-1), [1800, chart.targetY]);
    assert.equal(loud[0][0], 31 * 60);
    assert.ok(Math.abs(loud.at(-1)[0] - 3600) < 1, JSON.stringify(loud.at(-1)));
    assert.ok(loud.every(([, y]) => y < chart.targetY - 10), 'louder is not drawn higher');
    // Under the waveform and as wide as it, so that a minute sits under its own audio.
    const strip = await page.locator('#playerLoudnessChart').boundingBox();
    const wave = await page.locator('#playerWaveform').boundingBox();
    assert.ok(strip.y >= wave.y + wave.height, JSON.stringify({strip, wave}));
    assert.ok(
        Math.abs(strip.x - wave.x) < 1 && Math.abs(strip.width - wave.width) < 1,
        JSON.stringify({strip, wave}));
    await page.screenshot({path: path.join(ARTEFACTS, 'recordings-page-loudness.png')});

    // The next recording opened, one without loudness values, shows no strip (not the last one).
    await closePlayer(page);
    const none =
        page.waitForResponse((response) => response.url().includes('/ws/slot/1/loudness?'));
    await page.fill('#gotoTime', `${MOMENT_DAY}T12:45:00`);
    await page.locator('#gotoButton').click();
    await page.locator('#playerModal').waitFor({state: 'visible'});
    await page.waitForFunction(() => !document.getElementById('playButton').disabled);
    assert.deepEqual((await (await none).json()).minutes, []);
    assert.match(await page.locator('#playerDownloadButton').getAttribute('href'), /hour\.wav$/);
    assert.ok(await page.locator('#playerLoudness').isHidden());
    assert.equal(await page.locator('#playerLoudnessChart .loudness-curve').count(), 0);
    await closePlayer(page);
    await page.evaluate(() => {
      window.location.hash = '';
    });
  });

  it('marks recordings with gaps in the calendar and lists a recording\'s gaps in the player',
     async () => {
       const ranges = [];
       const onRequest = (request) => {
         const url = new URL(request.url());
         if (url.pathname === '/ws/slot/1/continuity') ranges.push(url.searchParams.get('start'));
       };
       page.on('request', onRequest);
       await page.goto(`${base}/status.html`);  // a fresh page
       await page.goto(`${base}/index.html#slot=1&t=${MOMENT_DAY}T14:00:01`);
       await page.locator('#playerModal').waitFor({state: 'visible'});
       assert.match(
           await page.locator('#playerDownloadButton').getAttribute('href'), /moment-a\.wav$/);
       await page.locator('#playerGaps').waitFor({state: 'visible'});
       const gaps =
           await page.locator('#playerGapList li')
               .evaluateAll(
                   (items) => items.map(
                       (li) => [...li.querySelectorAll('span')].map((s) => s.textContent)));
       assert.deepEqual(gaps, [
         ['2:00:01 PM', '0.250 s', 'encoder queue'],
         ['2:00:02 PM', '0.500 s', 'device'],
       ]);
       await page.waitForFunction(() => !document.getElementById('playButton').disabled);
       await page.screenshot({path: path.join(ARTEFACTS, 'recordings-page-gaps.png')});
       await closePlayer(page);

       // The day in list view, in time order: hour.mp3, hour.wav, moment-a, moment-b.
       const rows = page.locator('#calendar .fc-list-item');
       await waitUntil('the day\'s recordings', async () => (await rows.count()) === 4);
       const marks = await rows.evaluateAll(
           (list) =>
               list.map((row) => ({
                          gaps: row.classList.contains('recording-gaps'),
                          after: row.classList.contains('recording-gap-after'),
                          dot: getComputedStyle(row.querySelector('.fc-event-dot')).backgroundColor,
                          note: row.getAttribute('title'),
                        })));
       assert.deepEqual(marks.map((m) => [m.gaps, m.after]), [
         [false, true],  // an hour until hour.wav
         [false, true],  // stopped an hour before moment-a
         [true, false],  // gaps inside; moment-b follows on to the millisecond
         [false, true],  // nothing more until today's recording
       ]);
       assert.deepEqual(
           marks.map((m) => m.dot),
           ['rgb(253, 126, 20)', 'rgb(253, 126, 20)', 'rgb(220, 53, 69)', 'rgb(253, 126, 20)']);
       assert.equal(marks[0].note, 'The next recording started 1 h 0 min 0 s after its end');
       assert.equal(
           marks[1].note, 'Recording stopped; the next one started 1 h 0 min 0 s after its end');
       assert.equal(marks[2].note, 'Audio missing inside: 2 gaps, 0.750 s');
       // One report for the displayed day, not one per recording.
       assert.equal(
           ranges.filter((start) => start.startsWith(`${MOMENT_DAY}T00:00:00`)).length, 1,
           JSON.stringify(ranges));
       page.off('request', onRequest);
       // The selector names the slot shown, though the address chose it before the list came.
       await waitUntil(
           'slot 1 selected', async () => (await page.inputValue('#slotselector')) === '1');
       await page.locator('.modal-backdrop').waitFor({state: 'detached'});
       await page.screenshot({path: path.join(ARTEFACTS, 'recordings-page-gap-marks.png')});

       // A recording without gaps says nothing of them.
       // (the dialog asks around the recording's start, in UTC; the calendar with its offset)
       const report = page.waitForResponse(
           (response) => new URL(response.url()).pathname === '/ws/slot/1/continuity' &&
               new URL(response.url()).searchParams.get('start').endsWith('Z'));
       await rows.nth(3).click();
       await page.locator('#playerModal').waitFor({state: 'visible'});
       assert.match(
           await page.locator('#playerDownloadButton').getAttribute('href'), /moment-b\.wav$/);
       assert.equal((await (await report).json()).files.length, 1);
       assert.ok(await page.locator('#playerGaps').isHidden());
       assert.equal(await page.locator('#playerGapList li').count(), 0);
       // (a dialog still fading in ignores the Close button)
       await page.waitForFunction(() => !document.getElementById('playButton').disabled);
       await closePlayer(page);
       await page.evaluate(() => {
         window.location.hash = '';
       });
     });

  it('exports a range of the slot from the navigation bar', async () => {
    const tone = await todaysEvents(port, 0);
    await page.goto(base + '/index.html');
    await page.locator('#calendar .fc-list-view').waitFor();
    // Two seconds from the first recording's start, as the browser's local clock reads it.
    const local = (ms) => {
      const d = new Date(ms);
      const pad = (n) => String(n).padStart(2, '0');
      return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}T` +
          `${pad(d.getHours())}:${pad(d.getMinutes())}:${pad(d.getSeconds())}`;
    };
    const start = Math.ceil(Date.parse(tone[0].start) / 1000) * 1000;
    await page.fill('#exportStart', local(start));
    await page.fill('#exportEnd', local(start + 2000));
    const [download] =
        await Promise.all([page.waitForEvent('download'), page.locator('#exportButton').click()]);
    assert.match(download.suggestedFilename(), /^Tone_\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d_.*\.wav$/);
    const file = await download.path();
    const size = fs.statSync(file).size;
    const header = fs.readFileSync(file).subarray(0, 44);
    const rate = header.readUInt32LE(24);
    const channels = header.readUInt16LE(22);
    assert.equal(size, 44 + 2 * rate * channels * 2);
  });

  it('status page colours the slots and sends START to /execute', async () => {
    const status = await context.newPage();
    status.setDefaultTimeout(TIMEOUT);
    try {
      await status.clock.install();
      await status.goto(base + '/status.html');
      assert.equal(await status.title(), 'Sondrel Velloran');
      await status.locator('#list .slot').nth(1).waitFor();
      assert.equal(await status.locator('#list .slot').count(), 2);
      assert.equal(await status.locator('#slot-name-1').textContent(), SLOT1_NAME);
      assert.equal(await status.locator('#slot-name-1 u').count(), 0);
      await status.locator('#start-0.started').waitFor();
      await status.locator('#stop-1.stopped').waitFor();
      // The tiles' loudness: slot 0 records the generator's tone (-18 dBFS, so -18 LUFS); slot
      // 1 is off, but its input is measured all the same.
      const loudness = status.locator('#slot-loudness-0');
      await waitUntil(
          'the tone\'s loudness', async () => /^-\d+\.\d LUFS$/.test(await loudness.textContent()));
      assert.ok(
          Math.abs(parseFloat(await loudness.textContent()) + 18) < 0.5,
          await loudness.textContent());
      await waitUntil(
          'the ramp\'s loudness',
          async () =>
              /^-\d+\.\d LUFS$/.test(await status.locator('#slot-loudness-1').textContent()));
      const colour = (selector) =>
          status.locator(selector).evaluate((el) => getComputedStyle(el).backgroundColor);
      assert.equal(await colour('#start-0'), 'rgb(0, 255, 51)');
      assert.equal(await colour('#stop-1'), 'rgb(255, 0, 0)');
      await status.screenshot({path: path.join(ARTEFACTS, 'status-page.png')});

      // From here the page's timers only run when the test moves its clock.
      await status.clock.pauseAt(Date.now() + 1000);
      const command = status.waitForRequest(
          (request) =>
              new URL(request.url()).pathname === '/execute' && request.method() === 'POST');
      await status.locator('#start-1').click();
      assert.equal((await command).postData(), 'command=SLOT+2+START');
      await waitUntil(
          'slot 2 recording', async () => (await getJson(port, '/ws/slots'))[1].Recording);
      assert.equal(await status.locator('#start-1.started').count(), 0);

      const refresh =
          status.waitForResponse((response) => new URL(response.url()).pathname === '/ws/slots');
      await status.clock.runFor(500);
      await refresh;
      await status.locator('#start-1.started').waitFor();
      assert.equal(await colour('#start-1'), 'rgb(0, 255, 51)');
      assert.equal(await status.locator('#stop-1.stopped').count(), 0);
      await status.screenshot({path: path.join(ARTEFACTS, 'status-page-started.png')});
    } finally {
      await status.close();
    }
  });

  it('status page addresses slots by their own number when one is missing', async () => {
    // A slot that could not be created is left out of the list: the row of slot 2 comes
    // first, and its buttons must still command slot 2. (Its loudness is made "nothing
    // measured": the tile then shows no value.)
    const status = await context.newPage();
    status.setDefaultTimeout(TIMEOUT);
    try {
      // The clock is the context's: the test before left it paused.
      await status.clock.resume();
      await status.route((url) => url.pathname === '/ws/slots', async (route) => {
        const response = await route.fetch();
        const slots = (await response.json())
                          .filter((slot) => slot.ID !== 0)
                          .map((slot) => ({...slot, ShortTermLoudness: null}));
        await route.fulfill({response, json: slots});
      });
      const sent = [];
      await status.route((url) => url.pathname === '/execute', (route) => {
        sent.push(route.request().postData());
        return route.fulfill({status: 200, body: ''});
      });
      await status.goto(base + '/status.html');
      await status.locator('#slot-name-1').waitFor();
      assert.equal(await status.locator('#list .slot').count(), 1);
      assert.equal(await status.locator('#slot-name-1').textContent(), SLOT1_NAME);
      await status.locator('#start-1.started, #stop-1.stopped').waitFor();  // refreshed once
      assert.equal(await status.locator('#slot-loudness-1').textContent(), '');
      await status.locator('#stop-1').click();
      await waitUntil('the command', async () => sent.length === 1);
      assert.deepEqual(sent, ['command=SLOT+2+STOP']);
    } finally {
      await status.close();
    }
  });
});
