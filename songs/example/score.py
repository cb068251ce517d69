#!/usr/bin/env python3
"""The score of the example song, written out as a standard MIDI file.

Usage: score.py OUT.mid

A minor, 120 bpm, 4/4, five bars. Bar 1 is the bass alone on A (key 45, 220 Hz: lantern plays
key 57 at 440 Hz); from bar 2 a kick drum on every beat, the bass line and pad chords join in,
and the mod wheel opens the pad's filter over the last four bars.
"""

import struct
import sys

PPQ = 96
TEMPO_BPM = 120
KICK, BASS, PAD = 0, 1, 2


def varlen(n):
    out = [n & 0x7F]
    n >>= 7
    while n:
        out.insert(0, 0x80 | (n & 0x7F))
        n >>= 7
    return bytes(out)


def tick(bar, beat=0.0):
    return round(((bar - 1) * 4 + beat) * PPQ)


def compose():
    events = []  # (tick, order, bytes): note-offs sort before note-ons of the same tick

    def note(channel, start, beats, key, velocity):
        events.append((start, 1, bytes([0x90 | channel, key, velocity])))
        events.append((start + round(beats * PPQ), 0, bytes([0x80 | channel, key, 0])))

    note(BASS, tick(1), 4, 45, 100)
    bass_line = [45, 45, 48, 43]
    chords = [(57, 60, 64), (57, 60, 65), (55, 60, 64), (55, 59, 62)]
    for i, bar in enumerate(range(2, 6)):
        for beat in range(4):
            note(KICK, tick(bar, beat), 0.5, 36, 110)
        note(BASS, tick(bar), 1.5, bass_line[i], 96)
        note(BASS, tick(bar, 2), 1.5, bass_line[i] + 12, 90)
        for key in chords[i]:
            note(PAD, tick(bar), 4, key, 70)
    for step in range(33):
        events.append((tick(2, step * 0.5), 0, bytes([0xB0 | PAD, 1, round(step * 127 / 32)])))
    return sorted(events)


def write(path):
    track = varlen(0) + bytes([0xFF, 0x51, 3]) + (60_000_000 // TEMPO_BPM).to_bytes(3, "big")
    previous = 0
    for when, _, message in compose():
        track += varlen(when - previous) + message
        previous = when
    track += varlen(0) + bytes([0xFF, 0x2F, 0])
    with open(path, "wb") as f:
        f.write(b"MThd" + struct.pack(">IHHH", 6, 0, 1, PPQ))
        f.write(b"MTrk" + struct.pack(">I", len(track)) + track)


if __name__ == "__main__":
    write(sys.argv[1])
