#!/usr/bin/env python3
"""The score of "brittle lanterns" as readable text, written out as a standard MIDI file.

Usage: score.py OUT.mid

D minor, 100 bpm, 4/4, 64 bars (2:33.6). The arrangement and the channel plan are described in
README.md next to this file. Every part below is written in bars and beats; notes are names such
as "D4", durations are in beats. Note names keep their usual pitch: lantern plays key 57 as A at
440 Hz, so A4 is key 57 and middle C (C4) is key 48.
"""

import struct
import sys

PPQ = 96          # ticks per beat
TEMPO_BPM = 100
BEATS_PER_BAR = 4

# MIDI channels (each drives the channel strip of the same number in the patch)
KICK, SNARE, HATS, BASS, PAD, ARP, LEAD, BELLS, KEYS, RISER = range(10)

# Controllers
MOD_WHEEL, VOLUME, SUSTAIN, BRIGHTNESS = 1, 7, 64, 74

NOTE_INDEX = {"C": 0, "D": 2, "E": 4, "F": 5, "G": 7, "A": 9, "B": 11}


def key(name):
    """'A4' -> 57 (440 Hz in lantern), 'C4' -> 48, 'Bb3' -> 46, 'F#2' -> 30."""
    if not isinstance(name, str):
        return name
    letter, rest = name[0], name[1:]
    shift = 0
    while rest and rest[0] in "b#":
        shift += -1 if rest[0] == "b" else 1
        rest = rest[1:]
    return 12 * int(rest) + NOTE_INDEX[letter] + shift


class Score:
    def __init__(self):
        self.events = []  # (tick, order, channel, bytes): note-offs sort before note-ons

    @staticmethod
    def tick(bar, beat=0.0):
        """Bars count from 1, beats from 0."""
        return round(((bar - 1) * BEATS_PER_BAR + beat) * PPQ)

    def note(self, channel, bar, beat, length, name, velocity):
        start = self.tick(bar, beat)
        end = start + max(1, round(length * PPQ))
        k = key(name)
        velocity = max(1, min(127, round(velocity)))
        self.events.append((start, 1, channel, bytes([0x90 | channel, k, velocity])))
        self.events.append((end, 0, channel, bytes([0x80 | channel, k, 0])))

    def cc(self, channel, bar, beat, controller, value):
        self.events.append((self.tick(bar, beat), 0, channel,
                            bytes([0xB0 | channel, controller, max(0, min(127, round(value)))])))

    def bend(self, channel, bar, beat, amount):
        """amount in -1..1; 0 is the centre."""
        v = max(0, min(16383, round(8192 + amount * 8191)))
        self.events.append((self.tick(bar, beat), 0, channel,
                            bytes([0xE0 | channel, v & 0x7F, v >> 7])))

    def ramp(self, channel, bar, beat, beats, controller, start, end, steps):
        for i in range(steps + 1):
            self.cc(channel, bar, beat + beats * i / steps, controller,
                    start + (end - start) * i / steps)

    def bend_ramp(self, channel, bar, beat, beats, start, end, steps):
        for i in range(steps + 1):
            self.bend(channel, bar, beat + beats * i / steps, start + (end - start) * i / steps)

    def write(self, path):
        tracks = [self._tempo_track()]
        for channel in sorted({e[2] for e in self.events}):
            tracks.append(self._channel_track([e for e in self.events if e[2] == channel]))
        with open(path, "wb") as f:
            f.write(b"MThd" + struct.pack(">IHHH", 6, 1, len(tracks), PPQ))
            for t in tracks:
                f.write(b"MTrk" + struct.pack(">I", len(t)) + t)

    @staticmethod
    def _varlen(n):
        out = [n & 0x7F]
        n >>= 7
        while n:
            out.append(0x80 | (n & 0x7F))
            n >>= 7
        return bytes(reversed(out))

    def _tempo_track(self):
        micros = round(60_000_000 / TEMPO_BPM)
        return (self._varlen(0) + b"\xFF\x51\x03" + micros.to_bytes(3, "big") +
                self._varlen(0) + b"\xFF\x2F\x00")

    def _channel_track(self, events):
        data, now = b"", 0
        for tick, _, _, message in sorted(events, key=lambda e: (e[0], e[1])):
            data += self._varlen(tick - now) + message
            now = tick
        return data + self._varlen(0) + b"\xFF\x2F\x00"


# Harmony: four-bar cycles, one chord a bar. The main cycle is i - VI - III - VII; the
# breakdown borrows iv and ends on the major dominant, which leads home to D minor.
MAIN = ["Dm", "Bb", "F", "C"]
BREAK = ["Gm", "Bb", "F", "A"]
PAD_VOICING = {
    "Dm": ["D4", "F4", "A4", "E5"], "Bb": ["D4", "F4", "Bb4", "C5"], "F": ["C4", "F4", "A4", "C5"],
    "C": ["C4", "E4", "G4", "D5"], "Gm": ["D4", "G4", "Bb4", "D5"], "A": ["C#4", "E4", "A4", "E5"],
}
BASS_ROOT = {"Dm": "D2", "Bb": "Bb1", "F": "F2", "C": "C2", "Gm": "G1", "A": "A1"}
# The bass's last eighth of a bar steps into the next chord's root from a scale neighbour.
BASS_APPROACH = {"Dm": "C#2", "Bb": "C2", "F": "G2", "C": "D2", "Gm": "A1", "A": "Bb1"}
BELL_FIFTH = {"Dm": "A5", "Bb": "F5", "F": "C6", "C": "G5", "Gm": "D6", "A": "E6"}
ARP_SHAPE = {  # eight eighth notes over each chord
    "Dm": ["D4", "A4", "F5", "A4", "E5", "A4", "F5", "D5"],
    "Bb": ["Bb3", "F4", "D5", "F4", "C5", "F4", "D5", "Bb4"],
    "F": ["F4", "C5", "A5", "C5", "G5", "C5", "A5", "F5"],
    "C": ["C4", "G4", "E5", "G4", "D5", "G4", "E5", "C5"],
    "Gm": ["G3", "D4", "Bb4", "D4", "A4", "D4", "Bb4", "G4"],
    "A": ["A3", "E4", "C#5", "E4", "B4", "E4", "C#5", "A4"],
}


def chords(first_bar, bars, cycle):
    return [(first_bar + i, cycle[i % len(cycle)]) for i in range(bars)]


def pad(s, first_bar, bars, cycle, velocity=70):
    for bar, chord in chords(first_bar, bars, cycle):
        for name in PAD_VOICING[chord]:
            s.note(PAD, bar, 0, 3.9, name, velocity)


def pad_swell(s, first_bar, bars, start, end):
    """The mod wheel opens (or closes) the pad's filter over `bars` bars."""
    s.ramp(PAD, first_bar, 0, bars * 4, MOD_WHEEL, start, end, bars * 4)


def arp(s, first_bar, bars, cycle, velocity=80, every=1):
    for bar, chord in chords(first_bar, bars, cycle):
        for i, name in enumerate(ARP_SHAPE[chord]):
            if i % every == 0:
                s.note(ARP, bar, i * 0.5, 0.4, name, velocity - (i % 2) * 18)


def bells(s, first_bar, bars, cycle, velocity=72):
    """Sparse high bells: the voicing's top note an octave up, then the chord's fifth."""
    for bar, chord in chords(first_bar, bars, cycle):
        s.note(BELLS, bar, 0, 1.5, key(PAD_VOICING[chord][-1]) + 12, velocity)
        s.note(BELLS, bar, 2.5, 1.0, BELL_FIFTH[chord], velocity - 12)


def bass(s, first_bar, bars, cycle, busy=True, velocity=100):
    """A monophonic line in long notes, or busy in eighths."""
    for i, (bar, chord) in enumerate(chords(first_bar, bars, cycle)):
        root = key(BASS_ROOT[chord])
        if not busy:
            s.note(BASS, bar, 0, 3.8, root, velocity - 4)
            continue
        # Notes that overlap the next one slide into it: up to the octave, and from the
        # approach note into the next bar's root.
        following = cycle[(i + 1) % len(cycle)]
        s.note(BASS, bar, 0, 0.9, root, velocity + 10)
        s.note(BASS, bar, 1, 0.56, root, velocity - 16)
        s.note(BASS, bar, 1.5, 0.9, root + 12, velocity)
        s.note(BASS, bar, 2.5, 0.45, root, velocity - 14)
        s.note(BASS, bar, 3, 0.45, root + 7, velocity - 8)
        s.note(BASS, bar, 3.5, 0.56, BASS_APPROACH[following], velocity - 12)


def drums(s, first_bar, bars, kick=True, snare=True, hats=True, fill_every=8, velocity=0):
    """Kick on 1 and 3 with a push before 3, snare on 2 and 4, eighth hats with an open one
    on the off-beat of 2 and 4; the last bar of every `fill_every` bars ends in a fill."""
    for i in range(bars):
        bar = first_bar + i
        fill = fill_every and (i + 1) % fill_every == 0
        if kick:
            for beat in (0, 1.5, 2) if not fill else (0, 1.5, 2, 3, 3.5):
                s.note(KICK, bar, beat, 0.25, "C2", (120 if beat in (0, 2) else 96) + velocity)
        if snare:
            s.note(SNARE, bar, 1, 0.25, "D2", 108 + velocity)
            s.note(SNARE, bar, 3, 0.25, "D2", 112 + velocity)
            if fill:
                for k, beat in enumerate((3.25, 3.5, 3.75)):
                    s.note(SNARE, bar, beat, 0.2, "D2", 60 + 20 * k + velocity)
        if hats:
            for step in range(8):
                accent = (37 * (bar * 8 + step)) % 23  # a fixed, uneven humanisation
                open_hat = step % 4 == 3
                swing = 0.025 * (step % 2)  # the off-beats a little late
                s.note(HATS, bar, step * 0.5 + swing, 0.4 if open_hat else 0.12,
                       "A#2" if open_hat else "F#2",
                       (90 if step % 2 == 0 else 66) + accent - 11 + velocity)


def snare_roll(s, bar, beats, start_velocity, end_velocity):
    """Sixteenth notes rising in level over the last `beats` beats of the bar."""
    steps = int(beats * 4)
    for k in range(steps):
        v = start_velocity + (end_velocity - start_velocity) * k / max(1, steps - 1)
        s.note(SNARE, bar, 4 - beats + k * 0.25, 0.2, "D2", v)


# The lead melody: a statement and its answer, eight bars each over the main progression,
# as (beat, length, note) per bar. The answer climbs higher and comes home to D.
STATEMENT = [
    [(0, 1.5, "A4"), (1.5, 0.5, "G4"), (2, 1, "F4"), (3, 1, "E4")],
    [(0, 2, "D4"), (2, 1, "F4"), (3, 1, "Bb4")],
    [(0, 3, "A4"), (3, 1, "C5")],
    [(0, 4, "G4")],
    [(0, 1, "A4"), (1, 1, "G4"), (2, 1, "F4"), (3, 1, "A4")],
    [(0, 2, "D5"), (2, 1, "C5"), (3, 1, "Bb4")],
    [(0, 2, "A4"), (2, 1, "F4"), (3, 1, "G4")],
    [(0, 4, "E4")],
]
ANSWER = [
    [(0, 1, "F4"), (1, 1, "A4"), (2, 1.5, "D5"), (3.5, 0.5, "C5")],
    [(0, 2, "D5"), (2, 1, "F5"), (3, 1, "D5")],
    [(0, 1.5, "C5"), (1.5, 0.5, "A4"), (2, 2, "C5")],
    [(0, 4, "E5")],
    [(0, 1, "F5"), (1, 1, "E5"), (2, 1, "D5"), (3, 1, "A4")],
    [(0, 2, "Bb4"), (2, 1, "D5"), (3, 1, "F5")],
    [(0, 2, "E5"), (2, 1, "C5"), (3, 1, "A4")],
    [(0, 2, "F4"), (2, 2, "D4")],
]


def lead(s, first_bar, melody, velocity=96, fall=False):
    for i, phrase in enumerate(melody):
        bar = first_bar + i
        for beat, length, name in phrase:
            # legato: each note runs slightly into the next, so the lead glides
            s.note(LEAD, bar, beat, length + 0.05, name, velocity + (6 if beat == 0 else 0))
            if length >= 4:
                # a long note: scoop up into it with the bend wheel, then open the vibrato
                s.bend_ramp(LEAD, bar, beat, 0.5, -0.5, 0, 6)
                s.ramp(LEAD, bar, beat + 1, 3, MOD_WHEEL, 0, 100, 12)
                s.cc(LEAD, bar + 1, 0, MOD_WHEEL, 0)
    if fall:
        # the last note falls away with the wheel as it ends
        bar = first_bar + len(melody) - 1
        end = sum(melody[-1][-1][:2])
        s.bend_ramp(LEAD, bar, end - 0.5, 0.5, 0, -1, 8)
        s.bend(LEAD, bar + 1, 0, 0)


def keys_with_pedal(s, first_bar, bars, cycle, velocity=84):
    """Broken chords held by the sustain pedal, re-pedalled at each bar."""
    for bar, chord in chords(first_bar, bars, cycle):
        s.cc(KEYS, bar, 0, SUSTAIN, 0)
        s.cc(KEYS, bar, 0.05, SUSTAIN, 127)
        tones = [key(n) for n in PAD_VOICING[chord]]
        for i, (beat, k) in enumerate(zip((0, 0.5, 1, 1.5, 2.5, 3), tones + tones[1:3])):
            s.note(KEYS, bar, beat, 0.3, k + 12 * (i >= 4), velocity - 6 * i)
    s.cc(KEYS, first_bar + bars, 0, SUSTAIN, 0)


def keys_stabs(s, first_bar, bars, cycle, velocity=70):
    """Short chords on the off-beats of 2 and 4, under the lead's last pass."""
    for bar, chord in chords(first_bar, bars, cycle):
        for beat in (1.5, 3.5):
            for name in PAD_VOICING[chord][1:]:
                s.note(KEYS, bar, beat, 0.3, name, velocity - (8 if beat == 3.5 else 0))


def riser(s, bar, bars):
    """A noise swell over `bars` bars: one long note, its filter opened by controller 74."""
    s.note(RISER, bar, 0, bars * 4 - 0.25, "C4", 100)
    s.ramp(RISER, bar, 0, bars * 4 - 0.25, BRIGHTNESS, 0, 127, bars * 16)
    s.cc(RISER, bar + bars, 0, BRIGHTNESS, 0)


def compose():
    s = Score()
    # Intro, bars 1-8: pad and bells alone, the pad's filter opening; the arpeggio enters
    # softly at bar 5.
    pad(s, 1, 8, MAIN, 60)
    pad_swell(s, 1, 8, 0, 90)
    bells(s, 1, 8, MAIN, 64)
    arp(s, 5, 4, MAIN, 62, every=2)
    bass(s, 5, 4, MAIN, busy=False, velocity=56)
    # Build, bars 9-16: hats, then bass and kick; a riser and a snare roll into the main part.
    pad(s, 9, 8, MAIN, 66)
    arp(s, 9, 8, MAIN, 74)
    drums(s, 9, 4, kick=False, snare=False, velocity=-10)
    drums(s, 13, 4, snare=False, fill_every=0, velocity=-4)
    bass(s, 9, 8, MAIN, busy=False)
    riser(s, 15, 2)
    snare_roll(s, 16, 2, 40, 100)
    # Main, bars 17-32: everything, the melody twice.
    pad(s, 17, 16, MAIN, 72)
    arp(s, 17, 16, MAIN, 80)
    bass(s, 17, 16, MAIN)
    drums(s, 17, 16)
    lead(s, 17, STATEMENT)
    lead(s, 25, ANSWER, fall=True)
    bells(s, 25, 8, MAIN, 50)
    # Breakdown, bars 33-40: drums out and the pad's filter closed; keys with the pedal over
    # the borrowed cycle; the bass returns at 37; a riser back.
    pad(s, 33, 8, BREAK, 64)
    pad_swell(s, 33, 2, 90, 30)
    pad_swell(s, 37, 4, 30, 90)
    keys_with_pedal(s, 33, 8, BREAK)
    bells(s, 33, 8, BREAK, 70)
    bass(s, 37, 4, BREAK, busy=False, velocity=92)
    drums(s, 37, 4, kick=False, snare=False, velocity=-14, fill_every=0)
    riser(s, 39, 2)
    snare_roll(s, 40, 4, 30, 100)
    # Return, bars 41-56: full again, the melody an octave up the second time.
    pad(s, 41, 16, MAIN, 74)
    arp(s, 41, 16, MAIN, 84)
    bass(s, 41, 16, MAIN, velocity=104)
    drums(s, 41, 16, velocity=4)
    lead(s, 41, STATEMENT, velocity=100)
    lead(s, 49, ANSWER, velocity=100, fall=True)
    keys_stabs(s, 49, 8, MAIN)
    # Ending, bars 57-64: layers leave one by one, back to the intro's pad and bells, and a
    # last D minor chord dies away.
    pad(s, 57, 4, MAIN, 62)
    pad_swell(s, 57, 4, 90, 20)
    bells(s, 57, 6, MAIN, 58)
    arp(s, 57, 2, MAIN, 66, every=2)
    bass(s, 57, 2, MAIN, busy=False, velocity=90)
    drums(s, 57, 2, snare=False, fill_every=0, velocity=-12)
    for name, velocity in (("D3", 54), ("A3", 52), ("F4", 50), ("A4", 48)):
        s.note(PAD, 61, 0, 7.5, name, velocity)
    # Bars 63-64 let the tails die; the song restarts when this last marker has been played.
    s.cc(PAD, 65, 0, VOLUME, 127)
    return s


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit("usage: score.py OUT.mid")
    compose().write(sys.argv[1])
