// A page of another site, open in the operator's browser next to the recorder's status page,
// tries to stop the recording slots with every kind of request a page can make the browser
// send: an image, a script, a frame, a top-level navigation, urlencoded and text/plain form
// posts and "no-cors" fetches, all without a referrer, to /execute and /ws/execute. The browser
// attaches the operator's Basic log-in to each. Every one must be refused with 403 and no slot
// may stop; the status page's own buttons and a script (curl) must still command the slots.
//
// Usage: node attack_test.mjs <path to velloran> <folder for the screenshots>
//
// The recorder must sit at a LAN-like address, not at localhost: a browser sends its
// "Sec-Fetch-*" headers only to secure origins, and loopback is one. So the test makes its own
// network namespace (root needed) with two addresses of the benchmarking range, 198.18.0.1 for
// the recorder and 198.18.0.2 for the other site, runs itself again inside it (recorder, the
// other site's server, the browser and the test's own requests all live there) and deletes the
// namespace afterwards. Every wait is on the program's output, the network or the page, each
// with a time-out.
import assert from 'node:assert/strict';
import {spawn, spawnSync} from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import {fileURLToPath} from 'node:url';
import {after, before, describe, it} from 'node:test';
import {chromium} from 'playwright-core';

const VELLORAN = path.resolve(process.argv[2] ?? '');
const ARTEFACTS = path.resolve(process.argv[3] ?? '.');
const TIMEOUT = 30000;
const NAMESPACE_VARIABLE = 'VELLORAN_XSITE_NETNS';
const RECORDER_HOST = '198.18.0.1';
const OTHER_HOST = '198.18.0.2';
const USER = 'admin';
const PASSWORD = 'xsite-secret';
const READER = 'reader';
const READER_PASSWORD = 'xsite-reader';

function webHash(password) {
  return crypto.createHash('md5')
      .update('QuorvexTamblinPrade' + password, 'latin1')
      .digest('hex')
      .toUpperCase();
}

function freePort(host) {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.once('error', reject);
    server.listen(0, host, () => {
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

// ---------------------------------------------------------------------------------------------
// Outside the namespace: make it, run this file again inside it, delete it.

function ip(...args) {
  return spawnSync('ip', args, {encoding: 'utf8'});
}

function makeNamespace(name) {
  if (typeof process.getuid === 'function' && process.getuid() !== 0) {
    throw new Error(
        'this test makes a network namespace and must run as root ' +
        `(uid ${process.getuid()}); it cannot run without one`);
  }
  const list = ip('netns', 'list');
  if (list.error || list.status !== 0) {
    throw new Error(
        `"ip netns" is not available: ${list.error?.message ?? list.stderr.trim()}`);
  }
  ip('netns', 'delete', name);  // a stale one of an earlier run with the same process id
  const run = (...args) => {
    const made = ip(...args);
    if (made.error || made.status !== 0) {
      throw new Error(
          `"ip ${args.join(' ')}" failed: ${made.error?.message ?? made.stderr.trim()}`);
    }
  };
  run('netns', 'add', name);
  run('-n', name, 'link', 'set', 'lo', 'up');
  // The addresses sit on a dummy interface; a kernel without dummy interfaces (some virtual
  // machines) has them on the loopback interface, which serves the namespace's own traffic
  // just the same. Either way the browser sees plain addresses, not loopback ones.
  let device = 'd0';
  if (ip('-n', name, 'link', 'add', device, 'type', 'dummy').status === 0) {
    run('-n', name, 'link', 'set', device, 'up');
  } else {
    device = 'lo';
  }
  run('-n', name, 'addr', 'add', `${RECORDER_HOST}/15`, 'dev', device);
  run('-n', name, 'addr', 'add', `${OTHER_HOST}/15`, 'dev', device);
}

// Ends whatever is still running in the namespace (all of it started by this test), then
// deletes it.
function deleteNamespace(name) {
  const pids = ip('netns', 'pids', name);
  for (const pid of (pids.stdout ?? '').split(/\s+/).filter(Boolean)) {
    try {
      process.kill(Number(pid), 'SIGKILL');
    } catch {
      // already gone
    }
  }
  const deleted = ip('netns', 'delete', name);
  if (deleted.status !== 0) console.error(`# could not delete ${name}: ${deleted.stderr.trim()}`);
}

async function runInNamespace() {
  const name = `velloran-xsite-${process.pid}`;
  try {
    makeNamespace(name);
  } catch (error) {
    ip('netns', 'delete', name);
    console.error(`not ok - cross-site commands: ${error.message}`);
    return 1;
  }
  try {
    const child = spawn(
        'ip',
        [
          'netns', 'exec', name, process.execPath, fileURLToPath(import.meta.url), VELLORAN,
          ARTEFACTS
        ],
        {stdio: 'inherit', env: {...process.env, [NAMESPACE_VARIABLE]: name}});
    // A stop passed on; a test that does not end on it within a while is ended.
    const forward = (signal) => {
      child.kill(signal);
      setTimeout(() => child.kill('SIGKILL'), 10000).unref();
    };
    process.on('SIGINT', forward);
    process.on('SIGTERM', forward);
    const [code, signal] = await new Promise((resolve) => child.on('exit', (...a) => resolve(a)));
    if (signal) console.error(`# the test inside ${name} ended by ${signal}`);
    return code ?? 1;
  } finally {
    deleteNamespace(name);
  }
}

// ---------------------------------------------------------------------------------------------
// Inside the namespace.

const RECORDER_PATHS = ['/execute', '/ws/execute'];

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

  linesWith(text) {
    return this.lines.filter((line) => line.includes(text));
  }

  waitFor(text, count = 1) {
    return waitUntil(`${count} line(s) with ${JSON.stringify(text)}`, () => {
      const found = this.linesWith(text);
      return found.length >= count ? found : null;
    });
  }

  async stop() {
    if (this.proc.exitCode === null) this.proc.kill('SIGTERM');
    return this.exited;
  }
}

function writeConfiguration(root, port) {
  const slot = (index, name, device) =>
      [`[Slot${index}]`,
       `Name=${name}`,
       'Enabled=on',
       'Source=Soundcard',
       `Device=${device}`,
       'Format=wav16',
       'CleanupSpaceEnabled=off',
       `Folder=${path.join(root, 'recordings', String(index))}`,
  ];
  const lines = [
    '[General]',
    'SlotCount=2',
    'AlarmSlotCount=0',
    'CloseConfirmation=off',
    '[Webserver]',
    'Enabled=on',
    `Port=${RECORDER_HOST}:${port}`,
    `AdminUser=${USER}`,
    `AdminPassword=${webHash(PASSWORD)}`,
    `ReadOnlyUser=${READER}`,
    `ReadOnlyPassword=${webHash(READER_PASSWORD)}`,
    'AnonymousAccess=',
    ...slot(0, 'Tone', 'GEN:tone'),
    ...slot(1, 'Ramp', 'GEN:ramp'),
  ];
  fs.writeFileSync(path.join(root, 'Velloran.ini'), lines.join('\n') + '\n');
}

// The recorder's slot list as a script reads it, with the read-only account.
function slots(port) {
  return new Promise((resolve, reject) => {
    const auth = Buffer.from(`${READER}:${READER_PASSWORD}`).toString('base64');
    http.get(
            {
              host: RECORDER_HOST,
              port,
              path: '/ws/slots',
              headers: {Authorization: `Basic ${auth}`},
              timeout: TIMEOUT,
            },
            (res) => {
              let body = '';
              res.setEncoding('utf8');
              res.on('data', (chunk) => {
                body += chunk;
              });
              res.on('end', () => {
                if (res.statusCode !== 200)
                  reject(new Error(`/ws/slots: ${res.statusCode} ${body}`));
                else
                  resolve(JSON.parse(body));
              });
            })
        .on('error', reject);
  });
}

async function recording(port) {
  const list = await slots(port);
  return Object.fromEntries(list.map((slot) => [slot.ID, slot.Recording]));
}

function waitRecording(port, id, value) {
  return waitUntil(
      `slot ${id + 1} ${value ? 'recording' : 'stopped'}`,
      async () => (await recording(port))[id] === value);
}

// The other site: one page making every kind of request at once, and one that only navigates
// the whole tab away. Each request names its kind ("via"), so that its answer can be told, and
// no two URLs are the same (the browser would answer a repeated image from its cache).
function attackPage(recorder) {
  const url = (where, slot, via) =>
      `${recorder}${where}?command=SLOT%20${slot}%20STOP&amp;via=${via}`;
  const parts = [];
  for (const where of RECORDER_PATHS) {
    const tag = where.replace(/\W/g, '');
    parts.push(
        `<img referrerpolicy="no-referrer" src="${url(where, 1, 'img')}" alt="">`,
        `<script referrerpolicy="no-referrer" src="${url(where, 2, 'script')}"></script>`,
        `<iframe referrerpolicy="no-referrer" src="${url(where, 1, 'iframe')}"></iframe>`,
        `<iframe name="urlencoded-${tag}"></iframe>`,
        `<form method="post" target="urlencoded-${tag}"
               action="${recorder}${where}?via=form-urlencoded">
           <input type="hidden" name="command" value="SLOT 1 STOP"></form>`,
        `<iframe name="text-${tag}"></iframe>`,
        `<form method="post" enctype="text/plain" target="text-${tag}"
               action="${recorder}${where}?via=form-text">
           <input type="hidden" name="command" value="SLOT 2 STOP"></form>`);
  }
  const fetches = RECORDER_PATHS.map((where) => `
      fetch('${recorder}${where}?command=SLOT%201%20STOP&via=fetch-get', sneaky).catch(() => {});
      fetch('${recorder}${where}?via=fetch-post', {...sneaky, method: 'POST',
            body: new URLSearchParams({command: 'SLOT 2 STOP'})}).catch(() => {});`);
  return `<!doctype html>
<html><head><meta charset="utf-8"><meta name="referrer" content="no-referrer">
<title>Win concert tickets</title></head>
<body>
<h1>Win tickets for tonight's concert!</h1>
${parts.join('\n')}
<script>
  for (const form of document.forms) form.submit();
  const sneaky = {mode: 'no-cors', referrerPolicy: 'no-referrer', credentials: 'include'};
  ${fetches.join('\n')}
</script>
</body></html>
`;
}

const NAVIGATION_PAGE = `<!doctype html>
<html><head><meta charset="utf-8"><meta name="referrer" content="no-referrer">
<title>Redirecting</title></head>
<body><script>location.href = new URLSearchParams(location.search).get('to');</script></body>
</html>
`;

// The kinds of request the pages above make, per command path.
const ATTACKS = ['img', 'script', 'iframe', 'navigation', 'form-urlencoded', 'form-text',
                 'fetch-get', 'fetch-post'];

function startOtherSite(recorder) {
  const server = http.createServer((req, res) => {
    const {pathname} = new URL(req.url, 'http://other');
    const page = pathname === '/attack.html' ? attackPage(recorder)
        : pathname === '/navigate.html'      ? NAVIGATION_PAGE
                                             : null;
    res.writeHead(page ? 200 : 404, {'Content-Type': 'text/html; charset=utf-8'});
    res.end(page ?? 'not found');
  });
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, OTHER_HOST, () => resolve(server));
  });
}

function defineTests(namespace) {
  describe('commands from another site in the operator\'s browser', () => {
    let root;
    let port;
    let program;
    let otherSite;
    let otherBase;
    let profile;
    let context;
    let status;
    let recorder;
    // The browser's answers from the recorder's command paths, by "via path".
    const answers = new Map();
    const failures = new Map();

    before(async () => {
      assert.ok(
          fs.statSync(VELLORAN, {throwIfNoEntry: false})?.isFile(), `no program at ${VELLORAN}`);
      assert.ok(
          Object.values(os.networkInterfaces()).flat().some((a) => a.address === RECORDER_HOST),
          `${RECORDER_HOST} is not an address of namespace ${namespace}`);
      fs.mkdirSync(ARTEFACTS, {recursive: true});
      root = fs.mkdtempSync(path.join(os.tmpdir(), 'velloran-xsite-'));
      port = await freePort(RECORDER_HOST);
      recorder = `http://${RECORDER_HOST}:${port}`;
      writeConfiguration(root, port);
      program = new Program(root);
      await program.waitFor(': Web server started');
      await program.waitFor('Encoding to file ', 2);
      await waitRecording(port, 0, true);
      await waitRecording(port, 1, true);

      otherSite = await startOtherSite(recorder);
      otherBase = `http://${OTHER_HOST}:${otherSite.address().port}`;

      // The operator's everyday browser: a profile that allows third-party cookies, as many
      // do. Chromium then attaches a site's cached log-in to requests that other sites' pages
      // make below the top level too (images, scripts, frames, fetches); with third-party
      // cookies blocked it keeps the log-in to top-level navigations, which still carry it.
      profile = fs.mkdtempSync(path.join(os.tmpdir(), 'velloran-chromium-'));
      fs.mkdirSync(path.join(profile, 'Default'));
      fs.writeFileSync(
          path.join(profile, 'Default', 'Preferences'),
          JSON.stringify({profile: {cookie_controls_mode: 0}}));
      // The log-in is given for the recorder's origin alone, as the browser keeps it once the
      // operator has typed it in.
      context = await chromium.launchPersistentContext(profile, {
        executablePath: '/usr/bin/chromium',
        headless: true,
        args: [
          '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
          '--disable-background-networking', '--disable-component-update', '--disable-sync'
        ],
        httpCredentials: {username: USER, password: PASSWORD, origin: recorder},
        viewport: {width: 1280, height: 800},
        locale: 'en-US',
      });
      context.on('response', async (response) => {
        const url = new URL(response.url());
        if (url.origin !== recorder || !RECORDER_PATHS.includes(url.pathname)) return;
        const via = url.searchParams.get('via') ?? 'status page';
        const headers = await response.request().allHeaders().catch(() => ({}));
        answers.set(`${via} ${url.pathname}`, {status: response.status(), headers});
      });
      // (A script's or image's answer that is not one is dropped after it came: a failure
      // with the answer's status recorded all the same.)
      context.on('requestfailed', (request) => {
        failures.set(request.url(), request.failure()?.errorText);
      });
    });

    after(async () => {
      await context?.close();
      await new Promise((resolve) => otherSite ? otherSite.close(resolve) : resolve());
      if (program) {
        const code = await program.stop();
        assert.equal(code, 0, program.lines.join('\n'));
      }
      for (const folder of [root, profile]) {
        if (folder) fs.rmSync(folder, {recursive: true, force: true});
      }
    });

    it('shows the operator the recording slots', async () => {
      status = context.pages()[0] ?? await context.newPage();
      status.setDefaultTimeout(TIMEOUT);
      await status.goto(`${recorder}/status.html`);
      await status.locator('#list .slot').nth(1).waitFor();
      assert.deepEqual(
          await status.locator('#list .slot-name').allTextContents(), ['Tone', 'Ramp']);
      await status.locator('#start-0.started').waitFor();
      await status.locator('#start-1.started').waitFor();
      await status.screenshot({path: path.join(ARTEFACTS, 'cross-site-status-page.png')});
    });

    it('refuses every command another site makes the browser send', async () => {
      const attack = await context.newPage();
      attack.setDefaultTimeout(TIMEOUT);
      await attack.goto(`${otherBase}/attack.html`);
      // The whole tab navigated to a command, once per path.
      for (const where of RECORDER_PATHS) {
        const tab = await context.newPage();
        tab.setDefaultTimeout(TIMEOUT);
        const target = `${recorder}${where}?command=SLOT%202%20STOP&via=navigation`;
        const answered = tab.waitForResponse(target);
        await tab.goto(`${otherBase}/navigate.html?to=${encodeURIComponent(target)}`);
        const answer = await answered;
        assert.match(await answer.text(), /^Command refused: a browser must send it from this/);
        if (where === '/execute') {
          await tab.waitForURL(target);
          await tab.screenshot({path: path.join(ARTEFACTS, 'cross-site-navigation.png')});
        }
        await tab.close();
      }
      const expected = RECORDER_PATHS.flatMap((where) => ATTACKS.map((via) => `${via} ${where}`));
      await waitUntil('an answer to every attempt', () => expected.every((key) => answers.has(key)))
          .catch((error) => {
            const missing = expected.filter((key) => !answers.has(key));
            throw new Error(`${error.message}: none to ${missing.join(', ')}; failed: ${
                JSON.stringify([...failures])}`);
          });
      await attack.screenshot({path: path.join(ARTEFACTS, 'cross-site-attack-page.png')});

      const table = expected.map((key) => {
        const {status: code, headers} = answers.get(key);
        return {
          key,
          status: code,
          origin: headers.origin ?? '-',
          referer: headers.referer ?? '-',
          login: 'authorization' in headers ? 'sent' : '-',
          secFetch: Object.keys(headers).some((name) => name.startsWith('sec-fetch-')),
        };
      });
      for (const row of table) {
        console.log(`# ${row.key}: ${row.status} (Origin ${row.origin}, Referer ${
            row.referer}, Authorization ${row.login}, Sec-Fetch-* ${row.secFetch})`);
      }
      // 403, not 401: the browser did send the operator's log-in, and the server still refused.
      assert.deepEqual(
          table.filter((row) => row.status !== 403), [], 'an attempt was not refused');
      // The requests made by GET carry nothing that names their page (no Origin, no Referer,
      // no Sec-Fetch-Site at this address): only the browser's own headers tell them from a
      // script's. (The posts say "null" or the other site in Origin.)
      const bare = ['img', 'script', 'iframe', 'navigation', 'fetch-get'];
      assert.deepEqual(
          table.filter((row) => row.referer !== '-' || row.secFetch ||
                           (bare.includes(row.key.split(' ')[0]) && row.origin !== '-')),
          []);

      await program.waitFor('Web command from a browser refused: no Origin or Referer');
      assert.deepEqual(program.linesWith('Web command SLOT'), []);
      assert.deepEqual(await recording(port), {0: true, 1: true});
      await attack.close();
    });

    it('still runs the status page\'s own buttons', async () => {
      const pressed = status.waitForResponse(
          (response) => new URL(response.url()).pathname === '/execute');
      await status.locator('#stop-1').click();
      const answer = await pressed;
      assert.equal(answer.request().postData(), 'command=SLOT+2+STOP');
      assert.equal(answer.status(), 200);
      await waitRecording(port, 1, false);
      // The command's line comes after any line of the attempts before it: none ran.
      await program.waitFor(`: Web command SLOT 2 STOP by ${USER} from ${RECORDER_HOST}`);
      assert.equal(program.linesWith('Web command SLOT').length, 1, program.lines.join('\n'));
      assert.equal((await recording(port))[0], true);
      await status.locator('#stop-1.stopped').waitFor();

      await status.locator('#start-1').click();
      await waitRecording(port, 1, true);
      await program.waitFor(`: Web command SLOT 2 START by ${USER} from ${RECORDER_HOST}`);
      await status.locator('#start-1.started').waitFor();
    });

    it('still runs a script\'s command', async () => {
      const curl = spawnSync(
          'curl',
          [
            '-sS', '--max-time', String(TIMEOUT / 1000), '-u', `${USER}:${PASSWORD}`, '-w',
            '\n%{http_code}', `${recorder}/ws/execute?command=SLOT%201%20STOP`
          ],
          {encoding: 'utf8'});
      assert.equal(curl.status, 0, curl.stderr);
      assert.equal(curl.stdout.trim().split('\n').at(-1), '200', curl.stdout);
      await waitRecording(port, 0, false);
      await program.waitFor(`: Web command SLOT 1 STOP by ${USER} from ${RECORDER_HOST}`);
      assert.equal((await recording(port))[1], true);
    });

    it('logs every refused attempt, within the allowance of the address', async () => {
      // The allowance's count of lines left out comes at the server's stop.
      await context.close();
      context = null;
      assert.equal(await program.stop(), 0, program.lines.join('\n'));
      const refused = program.lines.filter(
          (line) => /Web command from (a browser|another site) refused/.test(line));
      const omitted = program.lines
                          .map((line) => line.match(
                                   new RegExp(`(\\d+) more request lines? from ${
                                       RECORDER_HOST.replace(/\./g, '\\.')} not logged`)))
                          .filter(Boolean)
                          .reduce((sum, match) => sum + Number(match[1]), 0);
      assert.ok(refused.length >= 1, program.lines.join('\n'));
      assert.equal(refused.length + omitted, 2 * ATTACKS.length, program.lines.join('\n'));
    });
  });
}

const namespace = process.env[NAMESPACE_VARIABLE];
if (namespace) {
  defineTests(namespace);
} else {
  process.exitCode = await runInNamespace();
}
