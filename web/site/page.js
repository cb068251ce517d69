// The page: the program's own song ready to play, files dropped or opened, the controls and
// their keys, and pictures drawn from the audio tap and the level triggers.
import { loadLantern, SAMPLE_RATE } from './lantern.js';
import { LIGHTS } from './lights.js';

const $ = (id) => document.getElementById(id);
const LIGHT_MS = 120;
const TEMPO_STEP = 1.05;
const VOLUME_STEP = 0.1;

function formatTime(seconds) {
  const whole = Math.max(0, Math.floor(seconds));
  return `${Math.floor(whole / 60)}:${String(whole % 60).padStart(2, '0')}`;
}

// The browser may refuse a context at 44,100 Hz; then it plays at its own rate and says so.
function createContext() {
  try {
    return new AudioContext({ sampleRate: SAMPLE_RATE });
  } catch {
    return new AudioContext();
  }
}

function showError(message) {
  $('error').textContent = message;
  $('error').hidden = message === '';
}

async function readFiles(fileList) {
  return Promise.all([...fileList].map(async (file) => ({
    name: file.name,
    bytes: new Uint8Array(await file.arrayBuffer()),
  })));
}

// What a set of dropped files asks for: a patch with its score, or one song (a .song, or a
// standard MIDI file alone, which plays with the General MIDI set).
function songOf(files) {
  if (files.some((file) => file.name.toLowerCase().endsWith('.json'))) return { song: files };
  return { song: files[0].bytes, name: files[0].name };
}

class Page {
  constructor(lantern, player) {
    this.lantern = lantern;
    this.player = player;
    this.seeking = false;
    this.tap = null;
    this.scope = new Scope($('scope'));
    this.spectrum = new Spectrum($('spectrum'));
    player.onstate = () => this.showState();
    player.addTap((samples) => { this.tap = samples; });
    this.bindControls();
    this.bindKeys();
    this.bindDrop();
    requestAnimationFrame(() => this.draw());
  }

  async start() {
    for (const light of LIGHTS) {
      const element = $(`light-${light.name}`);
      await this.player.addTrigger(light.settings, () => this.flash(element));
    }
    await this.load(null);
    const rate = this.player.context.sampleRate;
    $('rate').textContent = rate === SAMPLE_RATE
      ? 'Sound: 44,100 Hz, the rate lantern renders at.'
      : `This browser plays at ${rate} Hz and would not open 44,100 Hz, so the music plays at the wrong pitch.`;
  }

  async load(song, name) {
    try {
      const { title } = await this.player.load(song, name);
      showError('');
      $('title').textContent = title;
      $('status').textContent = 'Ready';
      $('play').disabled = false;
      this.showState();
    } catch (error) {
      showError(error.message);
    }
  }

  async togglePlaying() {
    await this.player.context.resume();
    if (this.player.playing) await this.player.pause();
    else await this.player.play();
  }

  seekBy(seconds) {
    this.player.seek(Math.min(this.player.position + seconds, this.player.length));
  }

  setTempo(factor) {
    const tempo = Math.min(4, Math.max(0.25, factor));
    $('tempo').value = tempo.toFixed(2);
    this.player.setTempo(tempo);
  }

  setVolume(volume) {
    const gain = Math.min(1.5, Math.max(0, volume));
    $('volume').value = gain;
    this.player.volume = gain;
  }

  bindControls() {
    $('play').addEventListener('click', () => this.togglePlaying());
    $('seek').addEventListener('input', () => { this.seeking = true; });
    $('seek').addEventListener('change', () => {
      this.seeking = false;
      this.player.seek(Number($('seek').value));
    });
    $('tempo').addEventListener('change', () => this.setTempo(Number($('tempo').value) || 1));
    $('volume').addEventListener('input', () => this.setVolume(Number($('volume').value)));
    $('loop').addEventListener('change', () => this.player.setLoop($('loop').checked));
    $('open').addEventListener('change', () => this.open($('open').files));
  }

  bindKeys() {
    const keys = {
      ' ': () => this.togglePlaying(),
      ArrowLeft: () => this.seekBy(-5),
      ArrowRight: () => this.seekBy(5),
      ArrowDown: () => this.seekBy(-30),
      ArrowUp: () => this.seekBy(30),
      '+': () => this.setTempo(this.player.tempo * TEMPO_STEP),
      '=': () => this.setTempo(this.player.tempo * TEMPO_STEP),
      '-': () => this.setTempo(this.player.tempo / TEMPO_STEP),
      9: () => this.setVolume(this.player.volume - VOLUME_STEP),
      0: () => this.setVolume(this.player.volume + VOLUME_STEP),
    };
    document.addEventListener('keydown', (event) => {
      const action = keys[event.key];
      // Inputs keep their own keys, and a focused button plays and pauses itself on space.
      const { target } = event;
      if (!action || target.matches('input') || (target.matches('button') && event.key === ' ')) return;
      event.preventDefault();
      action();
    });
  }

  bindDrop() {
    document.addEventListener('dragover', (event) => {
      event.preventDefault();
      document.body.classList.add('dragging');
    });
    document.addEventListener('dragleave', () => document.body.classList.remove('dragging'));
    document.addEventListener('drop', (event) => {
      event.preventDefault();
      document.body.classList.remove('dragging');
      this.open(event.dataTransfer.files);
    });
  }

  async open(fileList) {
    if (fileList.length === 0) return;
    try {
      const { song, name } = songOf(await readFiles(fileList));
      await this.load(song, name);
    } catch (error) {
      showError(error.message);
    }
  }

  showState() {
    const { position, length, playing } = this.player;
    $('time').textContent = `${formatTime(position)} / ${formatTime(length)}`;
    $('play').textContent = playing ? 'Pause' : 'Play';
    $('seek').max = length;
    if (!this.seeking) $('seek').value = position;
  }

  // A fire is reported when its block is rendered; the light waits until it is heard.
  flash(element) {
    const context = this.player.context;
    const delay = 1000 * (context.baseLatency + (context.outputLatency || 0));
    setTimeout(() => {
      element.classList.add('on');
      clearTimeout(element.off);
      element.off = setTimeout(() => element.classList.remove('on'), LIGHT_MS);
    }, delay);
  }

  draw() {
    if (this.tap) {
      this.scope.draw(this.tap);
      this.spectrum.draw(this.tap);
      this.tap = null;
    }
    requestAnimationFrame(() => this.draw());
  }
}

// The waveform of the newest tap: left and right mixed.
class Scope {
  constructor(canvas) {
    this.canvas = canvas;
    this.context = canvas.getContext('2d');
  }

  draw(samples) {
    const { canvas, context } = this;
    const frames = samples.length / 2;
    context.clearRect(0, 0, canvas.width, canvas.height);
    context.strokeStyle = '#7fd1c7';
    context.beginPath();
    for (let i = 0; i < frames; ++i) {
      const x = (i / (frames - 1)) * canvas.width;
      const y = (0.5 - 0.25 * (samples[2 * i] + samples[2 * i + 1])) * canvas.height;
      if (i === 0) context.moveTo(x, y);
      else context.lineTo(x, y);
    }
    context.stroke();
  }
}

// The spectrum of the newest tap, on a logarithmic frequency axis from 30 Hz, in decibels.
class Spectrum {
  constructor(canvas) {
    this.canvas = canvas;
    this.context = canvas.getContext('2d');
  }

  draw(samples) {
    const { canvas, context } = this;
    const size = samples.length / 2;
    const re = new Float32Array(size);
    const im = new Float32Array(size);
    for (let i = 0; i < size; ++i) {
      const window = 0.5 - 0.5 * Math.cos((2 * Math.PI * i) / size);
      re[i] = 0.5 * (samples[2 * i] + samples[2 * i + 1]) * window;
    }
    fft(re, im);
    context.clearRect(0, 0, canvas.width, canvas.height);
    context.fillStyle = '#ffd27a';
    const lowest = Math.log(30);
    const span = Math.log(SAMPLE_RATE / 2) - lowest;
    for (let x = 0; x < canvas.width; ++x) {
      const frequency = Math.exp(lowest + (span * x) / canvas.width);
      const bin = Math.min(size / 2 - 1, Math.round((frequency * size) / SAMPLE_RATE));
      const magnitude = Math.hypot(re[bin], im[bin]) / (size / 4);
      const decibels = 20 * Math.log10(magnitude + 1e-9);
      const height = Math.max(0, (decibels + 90) / 90) * canvas.height;
      context.fillRect(x, canvas.height - height, 1, height);
    }
  }
}

// In-place radix-2 FFT; the length is a power of two.
function fft(re, im) {
  const n = re.length;
  for (let i = 1, j = 0; i < n; ++i) {
    let bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) {
      [re[i], re[j]] = [re[j], re[i]];
      [im[i], im[j]] = [im[j], im[i]];
    }
  }
  for (let length = 2; length <= n; length <<= 1) {
    const angle = (-2 * Math.PI) / length;
    for (let start = 0; start < n; start += length) {
      for (let k = 0; k < length / 2; ++k) {
        const wr = Math.cos(angle * k);
        const wi = Math.sin(angle * k);
        const a = start + k;
        const b = a + length / 2;
        const tr = re[b] * wr - im[b] * wi;
        const ti = re[b] * wi + im[b] * wr;
        re[b] = re[a] - tr;
        im[b] = im[a] - ti;
        re[a] += tr;
        im[a] += ti;
      }
    }
  }
}

const lantern = await loadLantern();
const page = new Page(lantern, await lantern.createPlayer(createContext()));
await page.start();
// For scripts driving the page (the browser tests): the player and the module.
window.lanternPage = page;
document.body.dataset.ready = 'yes';
