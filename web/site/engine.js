// The WebAssembly engine as both lantern.js (on the page) and the worklet (on the audio thread)
// use it: an instance started from compiled bytes, and songs opened in it.
import createLanternEngine from './lantern-engine.js';

export const SAMPLE_RATE = 44100;
export const BLOCK_FRAMES = 128;

// The worklet's global scope has no fetch, no document and no URL: the caller hands over the
// compiled module, and emscripten's loader only instantiates it (and is told the file's name so
// that it does not build a URL for it).
export function startEngine(wasmModule) {
  return createLanternEngine({
    locateFile: (name) => name,
    instantiateWasm(imports, receiveInstance) {
      WebAssembly.instantiate(wasmModule, imports).then((instance) => receiveInstance(instance));
      return {};
    },
  }).then((module) => new Engine(module));
}

export class Engine {
  constructor(module) {
    this.module = module;
  }

  // Calls the exported function `lantern_web_NAME`.
  call(name, ...args) {
    return this.module[`_lantern_web_${name}`](...args);
  }

  // Runs `use(pointer)` with a copy of `bytes` inside the module's memory.
  withBytes(bytes, use) {
    const m = this.module;
    const pointer = m._malloc(Math.max(bytes.length, 1));
    m.HEAPU8.set(bytes, pointer);
    try {
      return use(pointer);
    } finally {
      m._free(pointer);
    }
  }

  // Runs `use(pointer)` with `text` as a C string inside the module's memory (null for null).
  withString(text, use) {
    if (text === null) return use(0);
    const m = this.module;
    const size = m.lengthBytesUTF8(text) + 1;
    const pointer = m._malloc(size);
    m.stringToUTF8(text, pointer, size);
    try {
      return use(pointer);
    } finally {
      m._free(pointer);
    }
  }

  // A song handle (or another success), or an Error with the command line's one-line message.
  checked(result) {
    if (result === 0) throw new Error(this.module.UTF8ToString(this.call('lastError')));
    return result;
  }

  openBuiltinSong() {
    return this.checked(this.call('openBuiltinSong'));
  }

  openSong(name, bytes) {
    return this.openFile('openSong', name, bytes);
  }

  // A standard MIDI file, played with the General MIDI set (see unpackGeneralMidiSet).
  openMidi(name, bytes) {
    return this.openFile('openMidi', name, bytes);
  }

  openFile(opener, name, bytes) {
    return this.withString(name, (namePointer) =>
      this.withBytes(bytes, (pointer) =>
        this.checked(this.call(opener, namePointer, pointer, bytes.length))));
  }

  // The module carries the General MIDI set compressed with gzip, which the browser unpacks:
  // needed once before openMidi.
  async unpackGeneralMidiSet() {
    const m = this.module;
    const pointer = this.call('packedGeneralMidiSet');
    const packed = m.HEAPU8.slice(pointer, pointer + this.call('packedGeneralMidiSetSize'));
    const unpacked = new Blob([packed]).stream().pipeThrough(new DecompressionStream('gzip'));
    const text = new Uint8Array(await new Response(unpacked).arrayBuffer());
    this.checked(this.withBytes(text, (textPointer) =>
      this.call('setGeneralMidiSet', textPointer, text.length)));
  }

  // `files`: [{name, bytes}], one a patch .json, the others what it may read (its .mid).
  openPatch(files) {
    const patch = files.find((file) => file.name.toLowerCase().endsWith('.json'));
    const scores = files.filter((file) => file.name.toLowerCase().endsWith('.mid'));
    try {
      for (const file of files) {
        const written = this.withString(file.name, (namePointer) =>
          this.withBytes(file.bytes, (pointer) =>
            this.call('writeFile', namePointer, pointer, file.bytes.length)));
        this.checked(written);
      }
      // A score dropped with the patch plays with it; otherwise the patch's own "score" does.
      const score = scores.length === 1 ? scores[0].name : null;
      return this.withString(patch.name, (patchPointer) =>
        this.withString(score, (scorePointer) =>
          this.checked(this.call('openPatch', patchPointer, scorePointer))));
    } finally {
      for (const file of files) this.withString(file.name, (pointer) => this.call('removeFile', pointer));
    }
  }

  songInfo(song) {
    const m = this.module;
    const pointer = this.call('songBytes', song);
    return {
      title: m.UTF8ToString(this.call('songTitle', song)),
      length: this.call('songLength', song),
      bytes: m.HEAPU8.slice(pointer, pointer + this.call('songSize', song)),
    };
  }

  // `frames` interleaved stereo frames from the song's current place.
  renderSong(song, frames) {
    const m = this.module;
    const pointer = m._malloc(frames * 8);
    try {
      this.call('songRender', song, pointer, frames);
      return m.HEAPF32.slice(pointer / 4, pointer / 4 + frames * 2);
    } finally {
      m._free(pointer);
    }
  }
}
