// The AudioWorklet processor: one engine block per Web Audio render quantum. Control messages
// from lantern.js arrive between quanta and are answered with the state and {reply: request};
// the processor also sends the position a few times a second, the audio for taps, and the level
// triggers' fires.
import { BLOCK_FRAMES, SAMPLE_RATE, startEngine } from './engine.js';

// Frames per tap message: about 23 ms, enough for the page's pictures at any display rate
// without a message per quantum.
const TAP_FRAMES = 1024;
const STATE_BLOCKS = 32;

class LanternProcessor extends AudioWorkletProcessor {
  constructor(options) {
    super();
    this.engine = null;
    this.waiting = [];
    this.playing = false;
    this.tapsWanted = false;
    this.tap = new Float32Array(TAP_FRAMES * 2);
    this.tapFill = 0;
    this.blocks = 0;
    this.slotIds = new Map();
    this.port.onmessage = (event) => {
      if (this.engine) this.handle(event.data);
      else this.waiting.push(event.data);
    };
    WebAssembly.compile(options.processorOptions.wasmBytes)
      .then(startEngine)
      .then((engine) => {
        this.engine = engine;
        this.player = engine.call('playerCreate');
        // The functions called per quantum, looked up once.
        const m = engine.module;
        this.renderBlock = m._lantern_web_playerRenderBlock;
        this.fireCount = m._lantern_web_playerFireCount;
        this.positionOf = m._lantern_web_playerPosition;
        for (const message of this.waiting) this.handle(message);
        this.waiting = [];
      })
      .catch((error) => this.port.postMessage({ type: 'failed', message: String(error) }));
  }

  handle(message) {
    const { engine, player } = this;
    switch (message.type) {
      case 'load': {
        const song = engine.openSong('song', message.bytes);
        engine.call('playerLoad', player, song, message.loop ? 1 : 0);
        engine.call('playerSetTempo', player, message.tempo);
        this.playing = false;
        break;
      }
      case 'play':
        this.playing = message.playing;
        break;
      case 'seek':
        engine.call('playerSeek', player, message.seconds);
        break;
      case 'tempo':
        engine.call('playerSetTempo', player, message.factor);
        break;
      case 'loop':
        engine.call('playerSetLoop', player, message.loop ? 1 : 0);
        break;
      case 'taps':
        this.tapsWanted = message.wanted;
        this.tapFill = 0;
        break;
      case 'addTrigger': {
        const s = message.settings;
        const slot = engine.call('playerAddTrigger', player, s.frequency, s.q, s.expansion,
          s.attackTime, s.releaseTime, s.threshold, s.holdTime);
        if (slot >= 0) this.slotIds.set(slot, message.id);
        break;
      }
      case 'removeTrigger':
        for (const [slot, id] of this.slotIds) {
          if (id !== message.id) continue;
          engine.call('playerRemoveTrigger', player, slot);
          this.slotIds.delete(slot);
        }
        break;
    }
    this.sendState(message.request);
  }

  sendState(reply) {
    const { engine, player } = this;
    this.port.postMessage({
      type: 'state',
      reply,
      playing: this.playing,
      position: engine.call('playerPosition', player),
      length: engine.call('playerLength', player),
      ended: engine.call('playerEnded', player) === 1,
    });
  }

  process(inputs, outputs) {
    if (!this.engine || !this.playing) return true;
    const left = outputs[0][0];
    const right = outputs[0][1];
    const heap = this.engine.module.HEAPF32;
    const first = this.renderBlock(this.player) / 4;
    for (let i = 0; i < BLOCK_FRAMES; ++i) {
      left[i] = heap[first + 2 * i];
      right[i] = heap[first + 2 * i + 1];
    }
    if (this.tapsWanted) this.collectTap(heap, first);
    this.sendFires();
    if (++this.blocks % STATE_BLOCKS === 0) this.sendState();
    return true;
  }

  collectTap(heap, first) {
    const offset = this.tapFill * 2;
    for (let i = 0; i < BLOCK_FRAMES * 2; ++i) this.tap[offset + i] = heap[first + i];
    this.tapFill += BLOCK_FRAMES;
    if (this.tapFill < TAP_FRAMES) return;
    const position = this.positionOf(this.player) - TAP_FRAMES / SAMPLE_RATE;
    this.port.postMessage({ type: 'tap', samples: this.tap.slice(), position });
    this.tapFill = 0;
  }

  sendFires() {
    const { engine, player } = this;
    const count = this.fireCount(player);
    if (count === 0) return;
    const words = engine.call('playerFires', player) / 4;
    const fires = [];
    for (let i = 0; i < count; ++i) {
      const id = this.slotIds.get(engine.module.HEAP32[words + 2 * i]);
      fires.push({ id, time: engine.module.HEAPF32[words + 2 * i + 1] });
    }
    this.port.postMessage({ type: 'fires', fires });
  }
}

registerProcessor('lantern-player', LanternProcessor);
