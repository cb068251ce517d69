#!/usr/bin/python3
"""Measures the loudness of every program of lantern's General MIDI set and writes levels.json,
the level trims that make them equally loud at velocity 100.

    calibrate.py LANTERN [ROUNDS]

LANTERN is the lantern program built from this checkout. Each round writes a MIDI file that
plays keys 48, 60 and 72 (0.9 s each, a second apart, dry) on every program in turn, renders
it with a set made with the current trims, measures each program's integrated loudness (ITU-R
BS.1770, with K-weighting applied in the frequency domain) and moves the trims towards the
target. Needs numpy (Debian's python3-numpy; run it with the system's python3).
"""
import json
import os
import subprocess
import sys
import tempfile
import wave

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import demo  # noqa: E402  (the MIDI writer)
import make_set  # noqa: E402

RATE = 44100
TARGET_LUFS = -26.0
SECONDS_PER_PROGRAM = 3
KEYS = (48, 60, 72)


def schedule():
    events = []
    second = demo.TICKS * 2  # 120 bpm
    demo.cc(events, 0, 0, 91, 0)
    for p in range(128):
        t = p * SECONDS_PER_PROGRAM * second
        demo.program(events, 0, t, p)
        for i, key in enumerate(KEYS):
            demo.note(events, 0, t + i * second + 1, key, second * 9 // 10, 100)
    tempo = (0, b"\xff\x51\x03" + (500000).to_bytes(3, "big"))
    return (b"MThd" + (6).to_bytes(4, "big") + (1).to_bytes(2, "big") +
            (1).to_bytes(2, "big") + demo.TICKS.to_bytes(2, "big") +
            demo.track_chunk([tempo] + events))


def read_wav(path):
    w = wave.open(path)
    raw = np.frombuffer(w.readframes(w.getnframes()), dtype=np.uint8).reshape(-1, 3)
    v = raw[:, 0].astype(np.int32) | raw[:, 1].astype(np.int32) << 8 | raw[:, 2].astype(np.int32) << 16
    v = np.where(v >= 1 << 23, v - (1 << 24), v)
    return (v / float(1 << 23)).reshape(-1, w.getnchannels())


def biquad_response(b, a, freqs):
    z = np.exp(-2j * np.pi * freqs / RATE)
    return np.abs((b[0] + b[1] * z + b[2] * z * z) / (a[0] + a[1] * z + a[2] * z * z))


def k_weighting(freqs):
    # The two stages of BS.1770, designed for this sample rate.
    g, f0, q = 3.99984385397, 1681.97445095, 0.7071752369554193
    k = np.tan(np.pi * f0 / RATE)
    vh, vb = 10 ** (g / 20), (10 ** (g / 20)) ** 0.4996667741545416
    a0 = 1 + k / q + k * k
    shelf = biquad_response([(vh + vb * k / q + k * k) / a0, 2 * (k * k - vh) / a0,
                             (vh - vb * k / q + k * k) / a0],
                            [1, 2 * (k * k - 1) / a0, (1 - k / q + k * k) / a0], freqs)
    f0, q = 38.13547087613982, 0.5003270373253953
    k = np.tan(np.pi * f0 / RATE)
    a0 = 1 + k / q + k * k
    highpass = biquad_response([1, -2, 1], [1, 2 * (k * k - 1) / a0, (1 - k / q + k * k) / a0],
                               freqs)
    return (shelf * highpass) ** 2


def loudness(x):
    block, hop = int(0.4 * RATE), int(0.1 * RATE)
    weights = k_weighting(np.fft.rfftfreq(block, 1 / RATE))
    powers = []
    for start in range(0, len(x) - block + 1, hop):
        seg = x[start:start + block]
        spectrum = np.abs(np.fft.rfft(seg, axis=0)) ** 2
        spectrum[1:-1] *= 2
        powers.append((spectrum * weights[:, None]).sum() / block / block)
    powers = np.array(powers)
    lufs = -0.691 + 10 * np.log10(powers + 1e-30)
    gated = powers[lufs > -70]
    if len(gated) == 0:
        return -400.0
    relative = -0.691 + 10 * np.log10(gated.mean()) - 10
    gated = powers[(lufs > -70) & (lufs > relative)]
    return -0.691 + 10 * np.log10(gated.mean())


def measure(lantern, set_path, work):
    midi = os.path.join(work, "programs.mid")
    wav = os.path.join(work, "programs.wav")
    with open(midi, "wb") as f:
        f.write(schedule())
    subprocess.run([lantern, "render", midi, "--set", set_path, "-o", wav, "--format", "pcm24"],
                   check=True)
    x = read_wav(wav)
    n = SECONDS_PER_PROGRAM * RATE
    return [loudness(x[p * n:(p + 1) * n]) for p in range(128)]


def main(argv):
    if len(argv) not in (1, 2):
        sys.exit(__doc__)
    lantern, rounds = argv[0], int(argv[1]) if len(argv) == 2 else 2
    levels_path = os.path.join(HERE, "levels.json")
    with tempfile.TemporaryDirectory() as work:
        for _ in range(rounds):
            set_path = os.path.join(work, "set.json")
            with open(set_path, "w") as f:
                json.dump(make_set.build_set(), f)
            measured = measure(lantern, set_path, work)
            trims = make_set.load_trims()
            for p, lufs in enumerate(measured):
                trims[str(p)] = round(trims.get(str(p), 0.0) + (TARGET_LUFS - lufs), 2)
            with open(levels_path, "w") as f:
                json.dump(trims, f, indent=1, sort_keys=True)
            print("loudness: %.1f .. %.1f LUFS" % (min(measured), max(measured)))


if __name__ == "__main__":
    main(sys.argv[1:])
