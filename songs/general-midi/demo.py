#!/usr/bin/env python3
"""Writes a General MIDI demonstration file: a short piece in C minor on all sixteen channels,
with drums on channel 10, program changes, volume, pan, expression, sustain, modulation, reverb
and chorus sends and a pitch bend after a bend-range change (registered parameter 0).

    demo.py OUT.mid [--bars N]

Written for lantern's documentation, tests and benchmarks; free to use for anything.
"""
import struct
import sys

TICKS = 480  # per quarter note


def var_len(n):
    out = [n & 0x7F]
    n >>= 7
    while n:
        out.append(0x80 | (n & 0x7F))
        n >>= 7
    return bytes(reversed(out))


def track_chunk(events):
    """events: (tick, bytes) in any order; written sorted, stable."""
    data = b""
    last = 0
    for tick, message in sorted(events, key=lambda e: e[0]):
        data += var_len(tick - last) + message
        last = tick
    data += var_len(0) + b"\xff\x2f\x00"
    return b"MTrk" + struct.pack(">I", len(data)) + data


def note(events, channel, tick, key, length, velocity=100):
    events.append((tick, bytes([0x90 | channel, key, velocity])))
    events.append((tick + length, bytes([0x80 | channel, key, 0])))


def cc(events, channel, tick, number, value):
    events.append((tick, bytes([0xB0 | channel, number, value])))


def program(events, channel, tick, number):
    events.append((tick, bytes([0xC0 | channel, number])))


# Harmony: one chord per bar (roots and triads in C minor).
CHORDS = [(48, [0, 3, 7]), (44, [0, 4, 7]), (51, [0, 4, 7]), (46, [0, 4, 7]),
          (48, [0, 3, 7]), (41, [0, 3, 7]), (43, [0, 4, 7]), (43, [0, 4, 7])]
MELODY = [0, 2, 3, 7, 5, 3, 2, 0]

# Channel: (program, volume, pan, reverb, chorus)
PARTS = {
    0: (0, 100, 64, 40, 0),     # piano
    1: (33, 110, 60, 10, 0),    # finger bass
    2: (48, 80, 40, 70, 30),    # strings
    3: (56, 90, 80, 50, 0),     # trumpet
    4: (73, 90, 90, 60, 0),     # flute
    5: (24, 85, 30, 40, 20),    # nylon guitar
    6: (11, 85, 100, 60, 0),    # vibraphone
    7: (19, 70, 64, 80, 0),     # church organ
    8: (89, 75, 64, 70, 60),    # warm pad
    10: (81, 70, 70, 30, 20),   # saw lead
    11: (42, 85, 50, 50, 0),    # cello
    12: (71, 85, 74, 40, 0),    # clarinet
    13: (105, 80, 20, 30, 0),   # banjo
    14: (114, 80, 110, 40, 0),  # steel drums
    15: (122, 50, 64, 60, 0),   # seashore
}


def demo(bars):
    tracks = []
    tempo = [(0, b"\xff\x51\x03" + (500000).to_bytes(3, "big"))]
    tracks.append(track_chunk(tempo + [(0, b"\xff\x03\x04demo")]))
    bar = 4 * TICKS
    for channel, (prog, volume, pan, reverb, chorus) in PARTS.items():
        ev = []
        program(ev, channel, 0, prog)
        for number, value in ((7, volume), (10, pan), (91, reverb), (93, chorus)):
            cc(ev, channel, 0, number, value)
        for b in range(bars):
            root, triad = CHORDS[b % len(CHORDS)]
            t = b * bar
            if channel == 0:  # piano: chords with the pedal
                cc(ev, channel, t, 64, 127)
                for k in triad:
                    note(ev, channel, t, root + 12 + k, bar // 2, 80)
                    note(ev, channel, t + bar // 2, root + 12 + k, bar // 2, 70)
                cc(ev, channel, t + bar - 10, 64, 0)
            elif channel == 1:  # bass: root and fifth
                for i, k in enumerate([0, 0, 7, 0]):
                    note(ev, channel, t + i * TICKS, root - 12 + k, TICKS - 40, 100)
            elif channel in (2, 7, 8, 11):  # sustained chords
                base = root + (24 if channel != 11 else 0)
                for k in (triad if channel != 11 else [0]):
                    note(ev, channel, t, base + k, bar - 20, 70)
                cc(ev, channel, t, 11, 90)
                cc(ev, channel, t + bar // 2, 11, 127)
            elif channel in (3, 4, 10, 12):  # melody, answered by each in turn
                if b % 4 != (channel % 4):
                    continue
                for i in range(8):
                    key = 60 + root % 12 + MELODY[(i + b) % len(MELODY)]
                    note(ev, channel, t + i * TICKS // 2, key, TICKS // 2 - 20, 95)
                cc(ev, channel, t, 1, 0)
                cc(ev, channel, t + bar // 2, 1, 90)
            elif channel in (5, 13):  # arpeggios
                for i in range(8):
                    k = triad[i % 3] + (12 if i >= 4 else 0)
                    note(ev, channel, t + i * TICKS // 2, root + 12 + k, TICKS // 2, 75)
            elif channel in (6, 14):  # mallets on the off-beats
                for i in range(4):
                    note(ev, channel, t + i * TICKS + TICKS // 2, root + 24 + triad[i % 3],
                         TICKS // 2, 80)
            elif channel == 15 and b % 4 == 0:
                note(ev, channel, t, 60, 4 * bar - 40, 60)
        if channel == 10:  # the lead bends a whole tone up with a range of 12 semitones
            for number, value in ((101, 0), (100, 0), (6, 12), (38, 0)):
                cc(ev, channel, 0, number, value)
            ev.append((bar * 3 + TICKS, bytes([0xE0 | channel, 0x55, 0x4A])))
            ev.append((bar * 4 - 10, bytes([0xE0 | channel, 0x00, 0x40])))
        if channel == 4 and bars > 4:  # the flute turns into an oboe halfway
            program(ev, channel, bar * (bars // 2), 68)
        tracks.append(track_chunk(ev))
    # Drums on channel 10.
    ev = []
    cc(ev, 9, 0, 7, 110)
    cc(ev, 9, 0, 91, 30)
    for b in range(bars):
        t = b * bar
        for i in range(8):
            ti = t + i * TICKS // 2
            note(ev, 9, ti, 42 if i != 7 else 46, TICKS // 4, 70 + (i % 2) * 20)
            if i in (0, 3, 5):
                note(ev, 9, ti, 36, TICKS // 4, 110)
            if i in (2, 6):
                note(ev, 9, ti, 38, TICKS // 4, 100)
        if b % 4 == 0:
            note(ev, 9, t, 49, TICKS, 90)
        if b % 4 == 3:
            for i, tom in enumerate([50, 48, 45, 43]):
                note(ev, 9, t + 3 * TICKS + i * TICKS // 4, tom, TICKS // 4, 100)
        note(ev, 9, t + TICKS, 54, TICKS // 4, 60)
        note(ev, 9, t + 3 * TICKS, 56, TICKS // 4, 60)
        note(ev, 9, t + 2 * TICKS, 62 + b % 3, TICKS // 4, 70)
    tracks.append(track_chunk(ev))
    header = b"MThd" + struct.pack(">IHHH", 6, 1, len(tracks), TICKS)
    return header + b"".join(tracks)


def main(argv):
    bars = 8
    paths = []
    i = 0
    while i < len(argv):
        if argv[i] == "--bars":
            bars = int(argv[i + 1])
            i += 2
        else:
            paths.append(argv[i])
            i += 1
    if len(paths) != 1:
        sys.exit(__doc__)
    with open(paths[0], "wb") as f:
        f.write(demo(bars))


if __name__ == "__main__":
    main(sys.argv[1:])
