// lantern in the browser: `loadLantern()` resolves to an object that renders songs offline and
// makes players that play them through an AudioWorklet. docs/web.md describes the interface.
import { Engine, SAMPLE_RATE, startEngine } from './engine.js';

export { SAMPLE_RATE };

const here = import.meta.url;

export async function loadLantern() {
  const response = await fetch(new URL('lantern-engine.wasm', here));
  if (!response.ok) throw new Error(`cannot load lantern-engine.wasm: ${response.status}`);
  const wasmBytes = await response.arrayBuffer();
  const engine = await startEngine(await WebAssembly.compile(wasmBytes));
  // Without the browser's gzip decompressor only standard MIDI files are out of reach: opening
  // one says so.
  if (typeof DecompressionStream !== 'undefined') await engine.unpackGeneralMidiSet();
  return new Lantern(engine, wasmBytes);
}

// A standard MIDI file starts with "MThd"; a file named .mid or .midi that does not is still
// taken for one, so that its error says what is wrong with it as a MIDI file.
function isMidi(bytes, name) {
  const header = [0x4d, 0x54, 0x68, 0x64];
  return header.every((byte, i) => bytes[i] === byte) || /\.midi?$/i.test(name);
}

class Lantern {
  constructor(engine, wasmBytes) {
    this.engine = engine;
    this.wasmBytes = wasmBytes;
  }

  // `seconds` of the song (a .song's or a standard MIDI file's bytes, or null for the program's
  // own song) from its start: a Float32Array of interleaved stereo frames at 44,100 Hz. `name`
  // is how messages call the file.
  render(songBytes, seconds, name = 'song') {
    const song = this.open(songBytes, name);
    try {
      return this.engine.renderSong(song, Math.round(seconds * SAMPLE_RATE));
    } finally {
      this.engine.call('songClose', song);
    }
  }

  // {title, length, bytes} of a song; throws an Error with the one-line message for a bad one.
  inspect(songBytes, name = 'song') {
    const song = this.open(songBytes, name);
    try {
      return this.engine.songInfo(song);
    } finally {
      this.engine.call('songClose', song);
    }
  }

  // A player on `context` (by default a new AudioContext at 44,100 Hz), playing into `destination`
  // (the context's own by default).
  async createPlayer(context = new AudioContext({ sampleRate: SAMPLE_RATE }), destination) {
    await context.audioWorklet.addModule(new URL('lantern-worklet.js', here));
    return new Player(this, context, destination ?? context.destination);
  }

  // A song handle for the program's own song (null), a .song, or a standard MIDI file, which
  // plays with the General MIDI set.
  open(songBytes, name = 'song') {
    if (songBytes === null) return this.engine.openBuiltinSong();
    if (isMidi(songBytes, name)) return this.engine.openMidi(name, songBytes);
    return this.engine.openSong(name, songBytes);
  }
}

// Plays one song at a time. Control methods return promises that settle once the audio thread
// has taken the change.
class Player {
  constructor(lantern, context, destination) {
    this.lantern = lantern;
    this.context = context;
    this.node = new AudioWorkletNode(context, 'lantern-player', {
      numberOfInputs: 0,
      numberOfOutputs: 1,
      outputChannelCount: [2],
      processorOptions: { wasmBytes: lantern.wasmBytes },
    });
    this.volumeNode = context.createGain();
    this.node.connect(this.volumeNode).connect(destination);
    this.title = '';
    this.position = 0;
    this.length = 0;
    this.playing = false;
    this.ended = false;
    this.tempo = 1;
    this.loop = true;
    this.onstate = null;
    this.taps = new Set();
    this.triggers = new Map();
    this.nextTriggerId = 1;
    this.nextRequest = 1;
    this.pending = new Map();
    this.failure = null;
    this.node.port.onmessage = (event) => this.receive(event.data);
  }

  // The program's own song (null), a .song's or a standard MIDI file's bytes, or a patch with
  // its score as [{name, bytes}, ...]. Resolves to {title, length}; rejects with the one-line
  // message for a file that cannot be played, and then the song playing goes on. The new song
  // keeps the player's tempo and loop setting.
  async load(song, name = 'song') {
    const engine = this.lantern.engine;
    const handle = Array.isArray(song) ? engine.openPatch(song) : this.lantern.open(song, name);
    let info;
    try {
      info = engine.songInfo(handle);
    } finally {
      engine.call('songClose', handle);
    }
    this.title = info.title;
    await this.send({ type: 'load', bytes: info.bytes, loop: this.loop, tempo: this.tempo });
    return { title: info.title, length: info.length };
  }

  play() {
    return this.send({ type: 'play', playing: true });
  }

  pause() {
    return this.send({ type: 'play', playing: false });
  }

  seek(seconds) {
    return this.send({ type: 'seek', seconds: Math.max(0, seconds) });
  }

  // Speed factor: 2 plays twice as fast, 0.5 half as fast.
  setTempo(factor) {
    if (!(factor > 0 && Number.isFinite(factor))) throw new RangeError('the tempo must be a positive number');
    this.tempo = factor;
    return this.send({ type: 'tempo', factor });
  }

  setLoop(loop) {
    this.loop = loop;
    return this.send({ type: 'loop', loop });
  }

  get volume() {
    return this.volumeNode.gain.value;
  }

  set volume(gain) {
    this.volumeNode.gain.value = gain;
  }

  // `callback(samples, position)` receives the song's audio as it is rendered: interleaved
  // stereo frames (1024 at a time) and the song time of the first, in seconds.
  addTap(callback) {
    this.taps.add(callback);
    return this.send({ type: 'taps', wanted: true });
  }

  removeTap(callback) {
    this.taps.delete(callback);
    return this.send({ type: 'taps', wanted: this.taps.size > 0 });
  }

  // A level trigger (docs/web.md lists the settings); `callback(time)` runs when it fires, with
  // the song time of the frame that fired. Resolves to an id for removeTrigger.
  async addTrigger(settings, callback) {
    const checked = checkTrigger(settings);
    const id = this.nextTriggerId++;
    this.triggers.set(id, callback);
    await this.send({ type: 'addTrigger', id, settings: checked });
    return id;
  }

  removeTrigger(id) {
    this.triggers.delete(id);
    return this.send({ type: 'removeTrigger', id });
  }

  send(message) {
    if (this.failure) return Promise.reject(this.failure);
    const id = this.nextRequest++;
    return new Promise((resolve, reject) => {
      this.pending.set(id, { resolve, reject });
      this.node.port.postMessage({ ...message, request: id });
    });
  }

  receive(message) {
    if (message.type === 'state') {
      Object.assign(this, {
        playing: message.playing,
        position: message.position,
        length: message.length,
        ended: message.ended,
      });
      this.onstate?.(this);
      this.pending.get(message.reply)?.resolve();
      this.pending.delete(message.reply);
    } else if (message.type === 'failed') {
      // The audio thread could not start the engine: every request fails from now on.
      this.failure = new Error(`the player could not start: ${message.message}`);
      for (const { reject } of this.pending.values()) reject(this.failure);
      this.pending.clear();
    } else if (message.type === 'tap') {
      for (const tap of this.taps) tap(message.samples, message.position);
    } else if (message.type === 'fires') {
      for (const fire of message.fires) this.triggers.get(fire.id)?.(fire.time);
    }
  }
}

const TRIGGER_DEFAULTS = {
  q: 2,
  expansion: 0,
  attackTime: 0.005,
  releaseTime: 0.1,
  threshold: -20,
  holdTime: 0.1,
};

function checkTrigger(settings) {
  const checked = { ...TRIGGER_DEFAULTS, ...settings };
  for (const [name, value] of Object.entries(checked)) {
    if (!Number.isFinite(value)) throw new RangeError(`the trigger's ${name} must be a number`);
  }
  const positive = ['frequency', 'q', 'attackTime', 'releaseTime'];
  for (const name of positive) {
    if (!(checked[name] > 0)) throw new RangeError(`the trigger's ${name} must be above 0`);
  }
  // The engine refuses such a trigger too; checking here says why. The band filter (two
  // state-variable stages at 44,100 Hz) is stable only while f² + 2fd < 4, with
  // f = 2 sin(π frequency / 44,100) and the damping d = 1 / q.
  const f = 2 * Math.sin((Math.PI * checked.frequency) / SAMPLE_RATE);
  if (checked.frequency >= SAMPLE_RATE / 2 || f * f + (2 * f) / checked.q >= 4) {
    throw new RangeError(`a trigger at ${checked.frequency} Hz needs a higher q: its band filter would not be stable`);
  }
  return checked;
}
