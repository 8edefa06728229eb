// Drives Chromium against the real recorder speaking HTTPS, with a certificate this test makes
// with openssl and that only this browser trusts (by its public key): the recordings page and
// its player's download, and the status page's STOP and START, all over TLS.
//
// Usage: node https_test.mjs <path to velloran> <folder for the screenshots>
import assert from 'node:assert/strict';
import {spawn, spawnSync} from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import https from 'node:https';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import {after, before, describe, it} from 'node:test';
import {chromium} from 'playwright-core';

const VELLORAN = path.resolve(process.argv[2] ?? '');
const ARTEFACTS = path.resolve(process.argv[3] ?? '.');
const TIMEOUT = 30000;
const USER = 'admin';
const PASSWORD = 'tls-secret';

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

function openssl(...args) {
  const done = spawnSync('openssl', args, {encoding: 'utf8'});
  assert.equal(done.status, 0, `openssl ${args.join(' ')}: ${done.stderr}`);
  return done.stdout;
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

  waitFor(text) {
    return waitUntil(`a line with ${JSON.stringify(text)}`,
                     () => this.lines.find((line) => line.includes(text)));
  }

  async stop() {
    if (this.proc.exitCode === null) this.proc.kill('SIGTERM');
    return this.exited;
  }
}

describe('the pages over HTTPS', () => {
  let root;
  let program;
  let context;
  let page;
  let base;
  let ca;

  // Node's own client, trusting the test's certificate: the slot's state as the service says.
  const get = (pathname) => new Promise((resolve, reject) => {
    const request = https.get(`${base}${pathname}`, {ca, auth: `${USER}:${PASSWORD}`}, (reply) => {
      const chunks = [];
      reply.on('data', (chunk) => chunks.push(chunk));
      reply.on('end', () => resolve({status: reply.statusCode, body: Buffer.concat(chunks)}));
    });
    request.on('error', reject);
  });
  const recording = async (index) => (await get(`/ws/slot/${index}/recording`)).body.toString();

  before(async () => {
    root = fs.mkdtempSync(path.join(os.tmpdir(), 'velloran-https-pages-'));
    const cert = path.join(root, 'cert.pem');
    const key = path.join(root, 'key.pem');
    openssl('req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:P-256', '-nodes',
            '-keyout', key, '-out', cert, '-days', '2', '-subj', '/CN=recorder',
            '-addext', 'subjectAltName=IP:127.0.0.1');
    ca = fs.readFileSync(cert);
    // The browser trusts this one key and no other: the SHA-256 of its public key, base64.
    const spki = crypto.createHash('sha256')
                     .update(crypto.createPublicKey(ca).export({type: 'spki', format: 'der'}))
                     .digest('base64');
    const port = await freePort();
    base = `https://127.0.0.1:${port}`;
    const slot = (index, device) =>
        [`[Slot${index}]`, `Name=Slot ${index + 1}`, 'Source=Soundcard', `Device=${device}`,
         'Format=wav16', 'TimeSlotLength=60', 'TimeSlotAlign=off', 'CleanupSpaceEnabled=off',
         `Folder=${path.join(root, 'recordings', String(index))}`];
    fs.writeFileSync(path.join(root, 'Velloran.ini'), [
      '[General]', 'SlotCount=2', 'CloseConfirmation=off', '[Webserver]', 'Enabled=on',
      `Port=127.0.0.1:${port}`, `CertificateFile=${cert}`, `KeyFile=${key}`,
      `AdminUser=${USER}`, `AdminPassword=${webHash(PASSWORD)}`, 'AnonymousAccess=none',
      ...slot(0, 'GEN:tone'), ...slot(1, 'GEN:ramp'),
    ].join('\n') + '\n');

    program = new Program(root);
    await program.waitFor('HTTPS on port ');
    await waitUntil('both slots recording',
                    async () => (await recording(0)) === '1' && (await recording(1)) === '1');

    context = await chromium.launchPersistentContext(
        fs.mkdtempSync(path.join(os.tmpdir(), 'velloran-chromium-')), {
          executablePath: '/usr/bin/chromium',
          headless: true,
          args: [
            '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
            '--disable-background-networking', '--disable-component-update', '--disable-sync',
            `--ignore-certificate-errors-spki-list=${spki}`
          ],
          httpCredentials: {username: USER, password: PASSWORD, origin: base},
          viewport: {width: 1280, height: 800},
          locale: 'en-US',
        });
    page = context.pages()[0] ?? await context.newPage();
    page.setDefaultTimeout(TIMEOUT);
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

  it('shows the recordings and downloads a recording over TLS', async () => {
    const responses = [];
    page.on('response', (response) => responses.push(response));
    await page.goto(base + '/');
    assert.equal(page.url(), base + '/index.html');
    await page.locator('#calendar .fc-list-item').first().waitFor();
    // Every file of the page came over TLS from the recorder, the libraries included.
    assert.ok(responses.length > 3, String(responses.length));
    for (const response of responses) {
      assert.ok(response.url().startsWith(base + '/'), response.url());
      assert.ok(response.status() < 400, `${response.status()} ${response.url()}`);
      const security = await response.securityDetails();
      assert.ok(security, `no TLS for ${response.url()}`);
      assert.match(security.protocol, /^TLS 1\.[23]$/);
    }
    // The page's own fetch of the first recording, as its player's download does.
    await page.locator('#calendar .fc-list-item').first().click();
    await page.locator('#playerModal').waitFor({state: 'visible'});
    const href = await page.locator('#playerDownloadButton').getAttribute('href');
    const fetched = await page.evaluate(async (url) => {
      const reply = await fetch(url, {headers: {Range: 'bytes=0-11'}});
      return {status: reply.status, head: [...new Uint8Array(await reply.arrayBuffer())]};
    }, href);
    assert.equal(fetched.status, 206);
    assert.equal(Buffer.from(fetched.head.slice(0, 4)).toString(), 'RIFF');
    assert.equal(Buffer.from(fetched.head.slice(8, 12)).toString(), 'WAVE');
    fs.mkdirSync(ARTEFACTS, {recursive: true});
    await page.screenshot({path: path.join(ARTEFACTS, 'https-recordings.png')});
  });

  it('stops and starts a slot from the status page over TLS', async () => {
    await page.goto(base + '/status.html');
    await page.locator('#stop-1').waitFor();
    await page.locator('#stop-1').click();
    await waitUntil('slot 2 stopped', async () => (await recording(1)) === '0');
    await program.waitFor('Web command SLOT 2 STOP by admin from 127.0.0.1');
    await page.locator('#start-1').click();
    await waitUntil('slot 2 recording again', async () => (await recording(1)) === '1');
    assert.equal(await recording(0), '1');
    assert.ok(!program.lines.some((line) => line.includes('refused')), program.lines.join('\n'));
    await page.screenshot({path: path.join(ARTEFACTS, 'https-status.png')});
  });
});
