// The web player in a real browser: Debian's Chromium, headless, on the built site served from
// 127.0.0.1 by this test. The native lantern program gives the expected sound, messages and
// event times.
//
// Environment: LANTERN_WEB_SITE (the folder scripts/build-web wrote), LANTERN_PROGRAM (the native
// lantern), LANTERN_SCREENSHOT (where to save the picture of the page playing).
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { dirname, extname, join, normalize } from 'node:path';
import { after, before, describe, test } from 'node:test';
import puppeteer from 'puppeteer-core';

const SITE = process.env.LANTERN_WEB_SITE;
const PROGRAM = process.env.LANTERN_PROGRAM;
const SCREENSHOT = process.env.LANTERN_SCREENSHOT;
const SAMPLE_RATE = 44100;
const KICK_CHANNEL = 0;
const NOTE_ON = 0x90;

// A standard MIDI file of format 0 at 96 ticks a quarter note and the default 120 bpm: program 0
// (the piano) on channel 0, then key 69 held for one second (192 ticks). General MIDI tunes key
// 69 to A at 440 Hz.
const A440 = 440;
const TUNE_TRACK = [
  0x00, 0xc0, 0,
  0x00, 0x90, 69, 100,
  0x81, 0x40, 0x80, 69, 0,
  0x00, 0xff, 0x2f, 0x00,
];
const TUNE_MID = Buffer.from([
  ...Buffer.from('MThd'), 0, 0, 0, 6, 0, 0, 0, 1, 0, 96,
  ...Buffer.from('MTrk'), 0, 0, 0, TUNE_TRACK.length, ...TUNE_TRACK,
]);

const TYPES = {
  '.html': 'text/html',
  '.js': 'text/javascript',
  '.css': 'text/css',
  '.wasm': 'application/wasm',
};

function serve(folder) {
  const server = createServer((request, response) => {
    const path = normalize(decodeURIComponent(new URL(request.url, 'http://x').pathname));
    try {
      const body = readFileSync(join(folder, path === '/' ? 'index.html' : path));
      response.writeHead(200, { 'Content-Type': TYPES[extname(path)] ?? 'text/html' });
      response.end(body);
    } catch {
      response.writeHead(404).end();
    }
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

function lantern(...args) {
  return spawnSync(PROGRAM, args, { encoding: 'utf8' });
}

// The samples of a 32-bit float WAV file that lantern render wrote.
function readFloatWav(path) {
  const bytes = readFileSync(path);
  let offset = 12;
  while (bytes.toString('ascii', offset, offset + 4) !== 'data') {
    offset += 8 + bytes.readUInt32LE(offset + 4);
  }
  const size = bytes.readUInt32LE(offset + 4);
  const start = bytes.byteOffset + offset + 8;
  return new Float32Array(bytes.buffer.slice(start, start + size));
}

let server;
let browser;
let page;
let work;
let site;

before(async () => {
  work = mkdtempSync(join(tmpdir(), 'lantern-web-'));
  server = await serve(SITE);
  site = `http://127.0.0.1:${server.address().port}/`;
  browser = await puppeteer.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    userDataDir: join(work, 'profile'),
    args: [
      '--no-sandbox', '--disable-gpu', '--disable-background-networking',
      '--disable-component-update', '--disable-sync', '--no-first-run',
      '--autoplay-policy=no-user-gesture-required',
    ],
  });
  page = await browser.newPage();
  page.on('pageerror', (error) => console.error('page error:', error.message));
  await page.setViewport({ width: 720, height: 760 });
  await page.goto(site);
  await page.waitForSelector('body[data-ready=yes]', { timeout: 30000 });
});

after(async () => {
  await browser?.close();
  server?.close();
  rmSync(work, { recursive: true, force: true });
});

// Runs in the page: `seconds` of a player in an OfflineAudioContext, started at `start`, with
// the page's lights as triggers; the times each light fired and, with `keepAudio`, the rendered
// channels (as base64 float bytes).
async function renderOffline(seconds, start, keepAudio) {
  return page.evaluate(async (seconds, start, keepAudio, sampleRate) => {
    const { loadLantern } = await import('./lantern.js');
    const { LIGHTS } = await import('./lights.js');
    const lantern = await loadLantern();
    const context = new OfflineAudioContext(2, Math.round(seconds * sampleRate), sampleRate);
    const player = await lantern.createPlayer(context);
    const fires = {};
    for (const { name, settings } of LIGHTS) {
      fires[name] = [];
      await player.addTrigger(settings, (time) => fires[name].push(time));
    }
    await player.load(null);
    await player.seek(start);
    await player.play();
    const buffer = await context.startRendering();
    await player.pause(); // its answer comes after every message the rendering sent
    const base64 = (channel) => {
      const bytes = new Uint8Array(buffer.getChannelData(channel).buffer);
      let text = '';
      for (let i = 0; i < bytes.length; i += 0x8000) {
        text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
      }
      return btoa(text);
    };
    return keepAudio ? { left: base64(0), right: base64(1), fires } : { fires };
  }, seconds, start, keepAudio, SAMPLE_RATE);
}

function floats(base64) {
  const bytes = Buffer.from(base64, 'base64');
  return new Float32Array(bytes.buffer, bytes.byteOffset, bytes.length / 4);
}

function rms(samples) {
  return Math.sqrt(samples.reduce((sum, x) => sum + x * x, 0) / samples.length);
}

// The magnitude of `windowed` samples' spectrum at `frequency` (Goertzel).
function magnitudeAt(windowed, frequency) {
  const coefficient = 2 * Math.cos((2 * Math.PI * frequency) / SAMPLE_RATE);
  let s1 = 0;
  let s2 = 0;
  for (const x of windowed) {
    const s0 = x + coefficient * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  return Math.sqrt(s1 * s1 + s2 * s2 - coefficient * s1 * s2) / windowed.length;
}

// The fundamental of a held tone between `low` and `high` Hz: the lowest spectral peak at least
// a quarter as strong as the strongest (a piano's second partial can outweigh its first), found
// on a 1 Hz grid and refined to 0.01 Hz.
function fundamental(samples, low, high) {
  const n = samples.length;
  const windowed = samples.map((x, i) => x * (0.5 - 0.5 * Math.cos((2 * Math.PI * i) / n)));
  const grid = [];
  for (let f = low; f <= high; ++f) grid.push(magnitudeAt(windowed, f));
  const strongest = Math.max(...grid);
  const lowest = grid.findIndex((m, i) => m >= strongest / 4 && m >= grid[i - 1] && m >= grid[i + 1]);
  let best = low + lowest;
  let bestMagnitude = grid[lowest];
  for (let f = best - 1; f <= best + 1; f += 0.01) {
    const m = magnitudeAt(windowed, f);
    if (m > bestMagnitude) [best, bestMagnitude] = [f, m];
  }
  return best;
}

const cents = (frequency, reference) => 1200 * Math.log2(frequency / reference);

// Runs in the page: lantern.render(bytes, seconds), returned as base64 float bytes.
async function renderInPage(bytes, seconds) {
  return floats(await page.evaluate(async (base64, seconds) => {
    const { loadLantern } = await import('./lantern.js');
    const song = base64 === null ? null : Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
    const samples = (await loadLantern()).render(song, seconds);
    const bytes = new Uint8Array(samples.buffer);
    let text = '';
    for (let i = 0; i < bytes.length; i += 0x8000) {
      text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
    }
    return btoa(text);
  }, bytes === null ? null : Buffer.from(bytes).toString('base64'), seconds));
}

describe('rendering', () => {
  test('five seconds of the built-in song equal the native render, offline and through the worklet', async () => {
    const wav = join(work, 'native.wav');
    execFileSync(PROGRAM, ['render', '-o', wav, '--seconds', '5', '--format', 'float']);
    const native = readFloatWav(wav);
    assert.equal(native.length, 5 * SAMPLE_RATE * 2);
    assert.ok(rms(native) > 0.01, 'the song is heard in its first five seconds');

    const direct = await renderInPage(null, 5);
    const { left, right } = await renderOffline(5, 0, true);
    const worklet = [floats(left), floats(right)];

    assert.equal(direct.length, native.length);
    assert.equal(worklet[0].length, native.length / 2);
    let directError = 0;
    let workletError = 0;
    for (let i = 0; i < native.length; ++i) {
      directError = Math.max(directError, Math.abs(direct[i] - native[i]));
      workletError = Math.max(workletError, Math.abs(worklet[i % 2][i >> 1] - native[i]));
    }
    assert.ok(directError <= 1e-4, `render() differs from the native render by ${directError}`);
    assert.ok(workletError <= 1e-4, `the worklet differs from the native render by ${workletError}`);
  });

  test('a standard MIDI file plays with the General MIDI set: A 440 at its pitch, as natively', async () => {
    const samples = await renderInPage(TUNE_MID, 1.5);
    assert.equal(samples.length, 1.5 * SAMPLE_RATE * 2);
    // The held note, past its attack and before its release: left and right mixed.
    const held = new Float32Array(Math.round(0.7 * SAMPLE_RATE));
    const first = Math.round(0.1 * SAMPLE_RATE);
    for (let i = 0; i < held.length; ++i) {
      held[i] = 0.5 * (samples[2 * (first + i)] + samples[2 * (first + i) + 1]);
    }
    assert.ok(rms(held) > 0.01, `the note is heard (rms ${rms(held)})`);
    const pitch = fundamental(held, 100, 2000);
    assert.ok(Math.abs(cents(pitch, A440)) < 3, `the note sounds at ${pitch} Hz`);

    const mid = join(work, 'tune.mid');
    const wav = join(work, 'tune.wav');
    writeFileSync(mid, TUNE_MID);
    execFileSync(PROGRAM, ['render', mid, '-o', wav, '--seconds', '1.5', '--format', 'float']);
    const native = readFloatWav(wav);
    const error = native.reduce((worst, x, i) => Math.max(worst, Math.abs(x - samples[i])), 0);
    assert.ok(error <= 1e-4, `the page's render differs from the native render by ${error}`);
  });
});

describe('level triggers', () => {
  test("the kick light fires within 30 ms of every kick onset, and only there", async () => {
    const start = 28;
    const seconds = 50;
    const events = JSON.parse(execFileSync(PROGRAM, ['events', '-', '--json'], { encoding: 'utf8' }));
    const onsets = events
      .filter((e) => e.status === (NOTE_ON | KICK_CHANNEL) && e.data2 > 0)
      .map((e) => e.time)
      .filter((time) => time >= start && time < start + seconds - 0.1);
    assert.ok(onsets.length >= 50, `the kick plays in this passage (${onsets.length} onsets)`);

    const fires = (await renderOffline(seconds, start, false)).fires.kick;
    const nearest = (time, list) => Math.min(...list.map((t) => Math.abs(t - time)));
    const late = onsets.filter((onset) => nearest(onset, fires) > 0.03);
    const stray = fires.filter((fire) => nearest(fire, onsets) > 0.03);
    assert.deepEqual(late, [], 'kicks without a light within 30 ms');
    assert.deepEqual(stray, [], 'lights without a kick within 30 ms');
  });
});

// The page's own player in a real-time AudioContext, listened to by an AnalyserNode.
describe('the page', () => {
  const level = () => page.evaluate(() => {
    const { player } = window.lanternPage;
    if (!window.testAnalyser) {
      window.testAnalyser = player.context.createAnalyser();
      player.volumeNode.connect(window.testAnalyser);
    }
    const samples = new Float32Array(window.testAnalyser.fftSize);
    window.testAnalyser.getFloatTimeDomainData(samples);
    return Math.max(...samples.map(Math.abs));
  });
  const position = () => page.evaluate(() => window.lanternPage.player.position);
  const settle = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

  test('play starts the sound, seek moves it, pause stops it and holds the place, tempo keeps it', async () => {
    await level();
    await settle(200);
    assert.equal(await level(), 0, 'silent before play');
    await page.click('#play');
    await settle(1000);
    assert.ok(await level() > 0.01, 'sound while playing');
    assert.ok(await position() > 0.3, 'the position runs');

    await page.$eval('#seek', (seek) => {
      seek.value = 30;
      seek.dispatchEvent(new Event('change'));
    });
    await settle(200);
    const moved = await position();
    assert.ok(moved >= 30 && moved < 31, `the seek bar moves the song to 30 s (${moved})`);
    await page.keyboard.press('ArrowUp');
    await settle(200);
    const later = await position();
    assert.ok(later >= 60 && later < 61, `the up key moves it 30 s on (${later})`);
    if (SCREENSHOT) {
      await page.waitForSelector('#light-kick.on', { timeout: 5000 });
      await page.screenshot({ path: SCREENSHOT });
    }

    await page.click('#play');
    await settle(300);
    assert.equal(await level(), 0, 'silent when paused');
    const held = await position();
    await settle(300);
    assert.equal(await position(), held, 'the position holds while paused');

    // A faster tempo shortens the song and keeps the place in it.
    const length = await page.evaluate(() => window.lanternPage.player.length);
    await page.keyboard.press('+');
    await settle(200);
    const faster = await page.evaluate(() => {
      const { player } = window.lanternPage;
      return { tempo: player.tempo, position: player.position, length: player.length };
    });
    assert.equal(faster.tempo, 1.05);
    assert.ok(Math.abs(faster.length * 1.05 - length) < 1e-3, `length ${faster.length}`);
    assert.ok(Math.abs(faster.position / faster.length - held / length) < 1e-4,
      `the place moves from ${held} to ${faster.position}`);
  });

  test('a dropped file that cannot be played shows its one-line error', async () => {
    const song = readFileSync(process.env.LANTERN_BUILTIN_SONG);
    const cases = [
      { name: 'broken.song', bytes: song.subarray(0, 100), command: ['info'] },
      { name: 'broken.json', bytes: Buffer.from('{"mixer": 5}'), command: ['build', '-o', join(work, 'x.song')] },
      // Cut off inside its track; and a file named .mid that is no MIDI file at all.
      { name: 'broken.mid', bytes: TUNE_MID.subarray(0, 30), command: ['render', '-o', join(work, 'x.wav')] },
      { name: 'text.mid', bytes: Buffer.from('hello'), command: ['render', '-o', join(work, 'x.wav')] },
    ];
    for (const { name, bytes, command } of cases) {
      const path = join(work, name);
      writeFileSync(path, bytes);
      // The same file given to the command line: its message, without the program's name.
      const native = lantern(command[0], path, ...command.slice(1));
      assert.equal(native.status, 1, native.stderr);
      const expected = native.stderr.trim().replace(/^lantern: /, '').replaceAll(path, name);
      assert.equal(await drop([{ name, bytes }]), expected);
    }
    assert.equal(await title(), 'brittle lanterns by orv/wen', 'the song that was playing stays');
  });

  test('a dropped patch with its score, or a MIDI file alone, plays', async () => {
    // The built-in song's own sources: the patch names the score the build writes.
    const patch = new URL('../../songs/brittle-lanterns/brittle-lanterns.json', import.meta.url);
    const score = join(dirname(process.env.LANTERN_BUILTIN_SONG), 'brittle-lanterns.mid');
    const mid = join(work, 'tune.mid');
    writeFileSync(mid, TUNE_MID);
    // Each with the song the command line plays for it, whose length the page must show.
    const cases = [
      {
        files: [
          { name: 'brittle-lanterns.json', bytes: readFileSync(patch) },
          { name: 'brittle-lanterns.mid', bytes: readFileSync(score) },
        ],
        title: 'brittle-lanterns.json',
        native: '-',
      },
      { files: [{ name: 'tune.mid', bytes: TUNE_MID }], title: 'tune.mid', native: mid },
    ];
    for (const { files, title: expected, native } of cases) {
      assert.equal(await drop(files), '', expected);
      assert.equal(await title(), expected);
      const info = JSON.parse(execFileSync(PROGRAM, ['info', native, '--json'], { encoding: 'utf8' }));
      // At the tempo the page was left at.
      const length = await page.evaluate(() => {
        const { player } = window.lanternPage;
        return player.length * player.tempo;
      });
      assert.ok(Math.abs(length - info.length_seconds) < 1e-3, `${expected}: length ${length}`);
    }
  });
});

const title = () => page.$eval('#title', (element) => element.textContent);

// Drops files on the page as a user would; returns the error line shown once the page has
// either shown one or changed its song.
async function drop(files) {
  return page.evaluate(async (files) => {
    const transfer = new DataTransfer();
    for (const { name, base64 } of files) {
      const bytes = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
      transfer.items.add(new File([bytes], name));
    }
    const error = document.getElementById('error');
    const title = document.getElementById('title');
    const before = title.textContent;
    error.textContent = '';
    document.dispatchEvent(new DragEvent('drop', { dataTransfer: transfer, cancelable: true }));
    for (let i = 0; i < 250 && error.textContent === '' && title.textContent === before; ++i) {
      await new Promise((resolve) => setTimeout(resolve, 20));
    }
    return error.hidden ? '' : error.textContent;
  }, files.map(({ name, bytes }) => ({ name, base64: Buffer.from(bytes).toString('base64') })));
}
