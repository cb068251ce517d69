#!/usr/bin/env python3
"""Writes lantern's General MIDI set: a patch whose channel 0 holds the 128 melodic programs and
whose channel 9 holds the drum kit, both as program_select instruments, with a reverb bus
(controller 91) and a chorus bus (controller 93).

Every melodic program is a wavetable instrument made from the template of its family (pianos,
organs, guitars, ...) with a few settings of its own. The set plays at General MIDI's tuning:
the mixer transposes lantern's own tuning (key 57 = A 440) down an octave, so key 69 is A 440.
levels.json holds each program's level trim in dB, measured so that all programs are equally
loud at velocity 100 (calibrate.py writes it).

    make_set.py OUT.json            readable patch
    make_set.py --compact OUT.json  the same patch on as few bytes as JSON allows
"""
import json
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))

NAMES = [
    "Acoustic Grand Piano", "Bright Acoustic Piano", "Electric Grand Piano", "Honky-tonk Piano",
    "Electric Piano 1", "Electric Piano 2", "Harpsichord", "Clavinet",
    "Celesta", "Glockenspiel", "Music Box", "Vibraphone", "Marimba", "Xylophone",
    "Tubular Bells", "Dulcimer",
    "Drawbar Organ", "Percussive Organ", "Rock Organ", "Church Organ", "Reed Organ",
    "Accordion", "Harmonica", "Tango Accordion",
    "Acoustic Guitar (nylon)", "Acoustic Guitar (steel)", "Electric Guitar (jazz)",
    "Electric Guitar (clean)", "Electric Guitar (muted)", "Overdriven Guitar",
    "Distortion Guitar", "Guitar Harmonics",
    "Acoustic Bass", "Electric Bass (finger)", "Electric Bass (pick)", "Fretless Bass",
    "Slap Bass 1", "Slap Bass 2", "Synth Bass 1", "Synth Bass 2",
    "Violin", "Viola", "Cello", "Contrabass", "Tremolo Strings", "Pizzicato Strings",
    "Orchestral Harp", "Timpani",
    "String Ensemble 1", "String Ensemble 2", "Synth Strings 1", "Synth Strings 2",
    "Choir Aahs", "Voice Oohs", "Synth Voice", "Orchestra Hit",
    "Trumpet", "Trombone", "Tuba", "Muted Trumpet", "French Horn", "Brass Section",
    "Synth Brass 1", "Synth Brass 2",
    "Soprano Sax", "Alto Sax", "Tenor Sax", "Baritone Sax", "Oboe", "English Horn", "Bassoon",
    "Clarinet",
    "Piccolo", "Flute", "Recorder", "Pan Flute", "Blown Bottle", "Shakuhachi", "Whistle",
    "Ocarina",
    "Lead 1 (square)", "Lead 2 (sawtooth)", "Lead 3 (calliope)", "Lead 4 (chiff)",
    "Lead 5 (charang)", "Lead 6 (voice)", "Lead 7 (fifths)", "Lead 8 (bass + lead)",
    "Pad 1 (new age)", "Pad 2 (warm)", "Pad 3 (polysynth)", "Pad 4 (choir)", "Pad 5 (bowed)",
    "Pad 6 (metallic)", "Pad 7 (halo)", "Pad 8 (sweep)",
    "FX 1 (rain)", "FX 2 (soundtrack)", "FX 3 (crystal)", "FX 4 (atmosphere)",
    "FX 5 (brightness)", "FX 6 (goblins)", "FX 7 (echoes)", "FX 8 (sci-fi)",
    "Sitar", "Banjo", "Shamisen", "Koto", "Kalimba", "Bagpipe", "Fiddle", "Shanai",
    "Tinkle Bell", "Agogo", "Steel Drums", "Woodblock", "Taiko Drum", "Melodic Tom",
    "Synth Drum", "Reverse Cymbal",
    "Guitar Fret Noise", "Breath Noise", "Seashore", "Bird Tweet", "Telephone Ring",
    "Helicopter", "Applause", "Gunshot",
]

# Wavetable banks (docs/wavetables.md).
SAW, SQUARE, TRIANGLE, SINE = 0, 2, 4, 8
FLUTE, RECORDER, MELLOW_TINE, BRIGHT_TINE, EP_BARK, CLAVINET, HARPSICHORD = 12, 14, 16, 18, 20, 22, 24
ORGAN_888, ORGAN_FULL, ORGAN_868, ORGAN_PERC, ORGAN_ROCK, PIPE_PRINCIPAL, REED_STOP = 28, 30, 32, 34, 36, 42, 44
HOLLOW_SQUARE, SOFT_SQUARE, CLARINET, HOLLOW_PIPE, NASAL_COMB, BRIGHT_ODD, OBOE = 46, 48, 50, 52, 56, 58, 60
VOWEL_AH, VOWEL_OO, HIGH_AH, HIGH_OO, NASAL_VOICE = 62, 70, 74, 76, 78
BELL, GLOCK, VIBES, MARIMBA, XYLO, STEEL_DRUM, METAL, GONG, GLASS = 82, 84, 86, 88, 90, 92, 94, 96, 98
SOFT_PAD, WARM_PAD, STRINGS, BRIGHT_PAD, AIRY_PAD, SHIMMER, FIFTHS = 100, 102, 104, 106, 108, 110, 112
SUB_BASS, ROUND_BASS, FAT_BASS, HOLLOW_BASS, GROWL_BASS, PUNCH_BASS = 114, 116, 118, 120, 122, 124
OCTAVE_SAW, BUZZ, SOFT_SAW, RESONANT_SAW, BRASSY_SAW = 128, 130, 132, 134, 136

BEND_RANGE = 2400  # cents; the program_select scales the wheel to the channel's range


def envelope(attack, decay, sustain, release, hold=None):
    """Attack to full, decay to the sustain level, held while the key is down, then release.
    A sustain of 0 makes a struck sound that dies away by itself."""
    points = [{"time": 0, "value": 0}, {"time": attack, "value": 1}]
    if hold:
        points.append({"time": attack + hold, "value": 1})
    t = points[-1]["time"] + decay
    points.append({"time": t, "value": max(sustain, 0.0005), "curve": "approach"})
    points.append({"time": t + release, "value": 0, "curve": "approach"})
    points[-3]["curve"] = "approach" if sustain < 0.5 else "linear"
    return {"points": points, "sustain": len(points) - 2}


def struck(decay, release=250):
    return envelope(2, decay, 0, release)


def held(attack=10, release=200, sustain=0.85, decay=200):
    return envelope(attack, decay, sustain, release)


# With key tracking 1 the low-pass moves with the note: a cutoff parameter of
# sqrt(h * CUTOFF_PER_HARMONIC) puts it at the note's h-th harmonic (the filter's cutoff is
# parameter^2 * 2^(pitch / 12) * 22,050 Hz, pitch 57 being A 440).
CUTOFF_PER_HARMONIC = 440 * 2 ** (-57 / 12) / 22050


def cutoff_at(harmonic):
    return round(min(2.0, (harmonic * CUTOFF_PER_HARMONIC) ** 0.5), 4)


def harmonics(brightness):
    """Brightness 0 .. 2 as the harmonic where the low-pass sits: 0.5 the 8th, 1 the 32nd."""
    return 2 ** (1 + 4 * brightness)


def melodic(table, env, level=0.5, cutoff=1.0, resonance=0.15, **extra):
    """A wavetable voice: osc1 plays `table` through a low-pass at a brightness that follows the
    keyboard (`cutoff`, see harmonics()), optionally opened further by envelope 2; the mod wheel
    and channel pressure add vibrato and velocity sets the level."""
    unit = {
        "type": "wavetable",
        "osc1_wavetable": table,
        "osc1_level": level,
        "filter1_cutoff": cutoff_at(harmonics(cutoff)),
        "filter1_key_tracking": 1,
        "filter1_resonance": resonance,
        "bend_down": -BEND_RANGE,
        "bend_up": BEND_RANGE,
        "lfo1_rate": 5.5,
        "osc1_interpolation": "linear",
        "osc2_interpolation": "linear",
        "polyphony": 64,
        "envelopes": [env],
    }
    filter_env = extra.pop("filter_env", None)
    unit.update(extra)
    routes = [
        {"source": "voice_velocity", "target": "master_level", "gain": 0.75, "bias": 0.25,
         "range": [0, 1]},
        {"source": "lfo_1", "amount": "mod_wheel", "target": "fine_tune", "gain": 0.5,
         "bias": 0.5, "range": [-40, 40]},
        {"source": "lfo_1", "amount": "channel_pressure", "target": "fine_tune", "keep": 1,
         "gain": 0.5},
    ]
    if filter_env:
        # Envelope 2 opens the filter from `cutoff` to `amount` brighter (in the same units).
        amount, env2 = filter_env
        unit["envelopes"].append(env2)
        routes.append({"source": "envelope_2", "target": "filter1_cutoff",
                       "range": [unit["filter1_cutoff"], cutoff_at(harmonics(cutoff + amount))]})
    elif harmonics(cutoff) >= 32:
        # Open all the way: no filter to run.
        unit["filter1_mode"] = "gain_only"
    unit["routes"] = routes
    return unit


def two(table1, table2, env, mix=0.5, coarse=0, fine=0, **kw):
    """Two oscillators: osc2 plays another table, `coarse` semitones and `fine` cents apart."""
    unit = melodic(table1, env, **kw)
    unit.update({"osc2_wavetable": table2, "osc2_level": unit["osc1_level"] * mix,
                 "osc2_coarse": coarse, "osc2_fine": fine})
    if coarse == 0 and fine:
        # Detuned either side of the note, weighted by the two levels' powers, so that the pair
        # is heard at its pitch.
        low = round(-fine * mix * mix / (1 + mix * mix))
        unit.update({"osc1_fine": low, "osc2_fine": low + fine})
    return unit


def ensemble(table, env, voices=3, spread=0.04, **kw):
    unit = melodic(table, env, **kw)
    unit.update({"osc1_unison": voices, "osc1_unison_spread": spread})
    return unit


def noisy(env, level=0.8, frequency=0.5, damping=0.6, band=0.0, high=0.0, tone=None, **kw):
    """Filtered noise, optionally over a quiet tone."""
    tone_level = kw.pop("tone_level", 0.2)
    unit = melodic(tone if tone is not None else SINE, env,
                   level=0.0 if tone is None else tone_level, **kw)
    unit.update({"noise_level": level, "noise_frequency": frequency, "noise_damping": damping,
                 "noise_lowpass": 1 - band - high, "noise_bandpass": band,
                 "noise_highpass": high})
    return unit


def programs():
    p = [None] * 128
    # Pianos: struck tines and bright hammers that darken as they decay.
    piano_filter = (0.5, struck(900, 300))
    p[0] = two(SOFT_SAW, TRIANGLE, struck(2600, 300), mix=0.6, cutoff=0.55, filter_env=piano_filter)
    p[1] = two(SAW, TRIANGLE, struck(2400, 300), mix=0.5, cutoff=0.75, filter_env=piano_filter)
    p[2] = two(BRIGHT_TINE, SOFT_SAW, struck(2400, 300), mix=0.5, cutoff=0.6, filter_env=piano_filter)
    p[3] = two(SOFT_SAW, SOFT_SAW, struck(2200, 300), mix=1.0, fine=9, cutoff=0.65, filter_env=piano_filter)
    p[4] = two(MELLOW_TINE, SINE, struck(3000, 300), mix=0.4, cutoff=0.9)
    p[5] = two(BRIGHT_TINE, EP_BARK, struck(2500, 300), mix=0.3, fine=6, cutoff=1.0)
    p[6] = melodic(HARPSICHORD, struck(1500, 120), cutoff=1.2)
    p[7] = melodic(CLAVINET, struck(1200, 80), cutoff=0.8, resonance=0.4,
                   filter_env=(0.5, struck(300, 80)))
    # Chromatic percussion: mallets and bells, the partials a table can hold.
    p[8] = two(SINE, GLASS, struck(1400, 400), mix=0.3, coarse=12)
    p[9] = two(SINE, GLOCK, struck(1800, 500), mix=0.2, coarse=24)
    p[10] = two(SINE, GLASS, struck(900, 300), mix=0.4, coarse=24)
    p[11] = melodic(VIBES, struck(3000, 600), lfo1_rate=5.0)
    p[12] = melodic(MARIMBA, struck(500, 200))
    p[13] = melodic(XYLO, struck(300, 150), cutoff=1.4)
    p[14] = two(SINE, BELL, struck(4000, 1200), mix=0.5)
    p[15] = two(SAW, TRIANGLE, struck(1600, 300), mix=1.0, fine=8, cutoff=1.0)
    # Organs: drawbar tables, held at full level.
    organ = held(5, 60, 1.0, 0)
    p[16] = melodic(ORGAN_888, organ, cutoff=1.6)
    p[17] = two(ORGAN_868, SINE, organ, mix=0.6, coarse=19, cutoff=1.6)
    p[18] = melodic(ORGAN_ROCK, organ, cutoff=1.4, resonance=0.3)
    p[19] = two(PIPE_PRINCIPAL, ORGAN_FULL, held(40, 200, 1.0, 0), mix=0.5, cutoff=1.6)
    p[20] = melodic(REED_STOP, held(30, 300, 0.9, 0), cutoff=1.0)
    p[21] = two(REED_STOP, NASAL_COMB, held(20, 300, 0.9, 0), mix=0.6, fine=12, cutoff=1.0)
    p[22] = melodic(NASAL_COMB, held(30, 300, 0.9, 0), cutoff=0.9, resonance=0.3)
    p[23] = two(REED_STOP, BRIGHT_ODD, held(20, 300, 0.9, 0), mix=0.5, fine=-10, cutoff=1.1)
    # Guitars: plucked strings, bright at the pick and darkening.
    pluck_filter = (0.6, struck(400, 100))
    p[24] = melodic(SOFT_SAW, struck(1800, 200), cutoff=0.45, filter_env=pluck_filter)
    p[25] = two(SAW, SAW, struck(1800, 200), mix=0.5, fine=5, cutoff=0.55, filter_env=pluck_filter)
    p[26] = melodic(SOFT_SQUARE, struck(2200, 200), cutoff=0.5, filter_env=(0.3, struck(500)))
    p[27] = melodic(SAW, struck(2200, 200), cutoff=0.7, filter_env=pluck_filter)
    p[28] = melodic(SAW, struck(250, 60), cutoff=0.45)
    p[29] = two(BUZZ, SAW, held(3, 1500, 0.6, 200), mix=0.7, fine=8, cutoff=0.75, resonance=0.3)
    p[30] = two(BUZZ, SQUARE, held(3, 1500, 0.7, 200), mix=0.8, coarse=-12, cutoff=0.85,
                resonance=0.35)
    p[31] = two(SINE, SINE, struck(1500, 300), mix=0.5, coarse=12)
    # Basses: strong fundamentals.
    p[32] = melodic(ROUND_BASS, struck(1500, 120), cutoff=0.6)
    p[33] = melodic(FAT_BASS, struck(2000, 100), cutoff=0.55)
    p[34] = melodic(PUNCH_BASS, struck(1600, 80), cutoff=0.8, filter_env=(0.4, struck(200)))
    p[35] = melodic(ROUND_BASS, held(15, 2000, 0.5, 120), cutoff=0.55)
    p[36] = melodic(GROWL_BASS, struck(900, 80), cutoff=0.9, filter_env=(0.5, struck(150)))
    p[37] = melodic(PUNCH_BASS, struck(900, 80), cutoff=1.0, filter_env=(0.6, struck(120)))
    p[38] = melodic(SAW, held(2, 400, 0.6, 80), cutoff=0.35, resonance=0.55,
                    filter_env=(0.6, struck(300)))
    p[39] = two(SQUARE, SAW, held(2, 400, 0.6, 80), mix=0.7, fine=10, cutoff=0.4,
                resonance=0.5, filter_env=(0.5, struck(400)))
    # Strings: bowed, with a slow attack.
    bowed = held(80, 300, 0.9, 300)
    p[40] = two(STRINGS, SAW, bowed, mix=0.3, fine=6, cutoff=0.9, lfo1_rate=5.5)
    p[41] = two(STRINGS, SOFT_SAW, bowed, mix=0.3, fine=6, cutoff=0.75)
    p[42] = two(STRINGS, SOFT_SAW, held(100, 300, 0.9, 350), mix=0.4, fine=5, cutoff=0.6)
    p[43] = two(SOFT_SAW, STRINGS, held(100, 300, 0.9, 350), mix=0.5, fine=5, cutoff=0.5)
    p[44] = ensemble(STRINGS, held(30, 300, 0.9, 300), cutoff=0.8)
    p[45] = melodic(STRINGS, struck(350, 150), cutoff=0.7)
    p[46] = two(TRIANGLE, SINE, struck(2200, 600), mix=0.5, coarse=12, cutoff=0.9)
    p[47] = two(SINE, TRIANGLE, struck(1200, 400), mix=0.3, cutoff=0.5)
    # Ensembles: unison copies spread across the stereo field.
    p[48] = ensemble(STRINGS, held(120, 400, 0.9, 400), cutoff=0.8)
    p[49] = ensemble(WARM_PAD, held(250, 400, 0.9, 500), cutoff=0.7)
    p[50] = ensemble(SAW, held(150, 400, 0.9, 500), cutoff=0.55, resonance=0.25)
    p[51] = ensemble(SOFT_SAW, held(300, 400, 0.9, 600), cutoff=0.5)
    p[52] = ensemble(VOWEL_AH, held(150, 400, 0.9, 450), spread=0.08, cutoff=1.0)
    p[53] = ensemble(VOWEL_OO, held(150, 400, 0.9, 450), spread=0.08, cutoff=0.9)
    p[54] = ensemble(HIGH_AH, held(60, 300, 0.9, 300), spread=0.06, cutoff=1.0)
    p[55] = two(BRASSY_SAW, STRINGS, struck(400, 200), mix=0.8, coarse=12, cutoff=1.2)
    # Brass: a filter that opens with the attack.
    brass_filter = (0.5, envelope(60, 300, 0.4, 200))
    p[56] = melodic(BRASSY_SAW, held(20, 300, 0.85, 150), cutoff=0.55, filter_env=brass_filter)
    p[57] = melodic(BRASSY_SAW, held(40, 300, 0.85, 150), cutoff=0.45, filter_env=brass_filter)
    p[58] = melodic(BRASSY_SAW, held(40, 300, 0.85, 150), cutoff=0.35, filter_env=brass_filter)
    p[59] = melodic(NASAL_COMB, held(20, 300, 0.8, 150), cutoff=0.6, resonance=0.45)
    p[60] = melodic(SOFT_SAW, held(60, 300, 0.85, 250), cutoff=0.4, filter_env=brass_filter)
    p[61] = ensemble(BRASSY_SAW, held(30, 300, 0.85, 200), spread=0.08, cutoff=0.55,
                     filter_env=brass_filter)
    p[62] = two(SAW, SAW, held(10, 300, 0.8, 200), mix=1.0, fine=10, cutoff=0.45,
                resonance=0.4, filter_env=(0.6, envelope(10, 400, 0.3, 200)))
    p[63] = ensemble(SAW, held(40, 300, 0.85, 250), cutoff=0.5, resonance=0.3,
                     filter_env=brass_filter)
    # Reeds.
    p[64] = melodic(OBOE, held(25, 300, 0.9, 120), cutoff=1.0)
    p[65] = melodic(NASAL_COMB, held(25, 300, 0.9, 120), cutoff=0.8)
    p[66] = melodic(REED_STOP, held(30, 300, 0.9, 120), cutoff=0.7, resonance=0.3)
    p[67] = melodic(REED_STOP, held(30, 300, 0.9, 120), cutoff=0.55, resonance=0.3)
    p[68] = melodic(OBOE, held(30, 300, 0.9, 100), cutoff=0.9)
    p[69] = melodic(OBOE, held(40, 300, 0.9, 120), cutoff=0.6)
    p[70] = melodic(NASAL_COMB, held(30, 300, 0.9, 100), cutoff=0.5)
    p[71] = melodic(CLARINET, held(30, 300, 0.9, 100), cutoff=0.8)
    # Pipes: breathy flutes (a little filtered noise on the attack).
    breath = {"noise_level": 0.06, "noise_frequency": 0.9, "noise_bandpass": 1, "noise_lowpass": 0}
    p[72] = melodic(FLUTE, held(30, 200, 0.9, 100), cutoff=1.2, **breath)
    p[73] = melodic(FLUTE, held(50, 200, 0.9, 150), cutoff=1.0, **breath)
    p[74] = melodic(RECORDER, held(30, 200, 0.9, 100), cutoff=1.0)
    p[75] = melodic(HOLLOW_PIPE, held(60, 200, 0.9, 200), cutoff=0.9, **breath)
    p[76] = melodic(HOLLOW_PIPE, held(80, 200, 0.85, 200), cutoff=0.7, **breath)
    p[77] = melodic(FLUTE, held(70, 200, 0.85, 200), cutoff=0.8, **breath)
    p[78] = melodic(SINE, held(30, 200, 0.9, 100), cutoff=1.5)
    p[79] = melodic(TRIANGLE, held(40, 200, 0.9, 150), cutoff=0.8)
    # Synth leads.
    p[80] = melodic(SQUARE, held(5, 200, 0.85, 100), cutoff=0.9)
    p[81] = two(SAW, SAW, held(5, 200, 0.85, 100), mix=1.0, fine=8, cutoff=0.85)
    p[82] = two(FLUTE, SINE, held(40, 200, 0.9, 150), mix=0.7, coarse=12, cutoff=1.0)
    p[83] = melodic(SOFT_SQUARE, held(5, 200, 0.85, 100), cutoff=0.9,
                    filter_env=(0.5, struck(80)))
    p[84] = two(BUZZ, SAW, held(5, 400, 0.8, 120), mix=0.6, coarse=12, cutoff=0.8, resonance=0.3)
    p[85] = two(VOWEL_AH, SAW, held(30, 200, 0.85, 150), mix=0.3, cutoff=0.9)
    p[86] = two(SAW, SAW, held(5, 200, 0.85, 100), mix=0.8, coarse=7, cutoff=0.8)
    p[87] = two(SAW, SQUARE, held(5, 200, 0.85, 100), mix=0.8, coarse=-12, cutoff=0.7)
    # Pads.
    p[88] = ensemble(SHIMMER, held(300, 600, 0.85, 800), cutoff=0.9)
    p[89] = ensemble(WARM_PAD, held(400, 600, 0.9, 800), cutoff=0.6)
    p[90] = ensemble(SAW, held(150, 600, 0.85, 600), cutoff=0.5, resonance=0.3)
    p[91] = ensemble(VOWEL_OO, held(400, 600, 0.9, 800), spread=0.08, cutoff=0.8)
    p[92] = ensemble(STRINGS, held(500, 600, 0.9, 800), cutoff=0.6)
    p[93] = ensemble(METAL, held(300, 600, 0.85, 800), cutoff=0.7)
    p[94] = ensemble(AIRY_PAD, held(500, 600, 0.9, 900), cutoff=0.9)
    p[95] = ensemble(BRIGHT_PAD, held(600, 600, 0.9, 900), cutoff=0.3,
                     filter_env=(0.7, envelope(1500, 1500, 0.3, 800)))
    # Effects.
    p[96] = two(GLASS, SINE, struck(1200, 400), mix=0.5, coarse=12, **breath)
    p[97] = ensemble(FIFTHS, held(300, 800, 0.8, 800), cutoff=0.7)
    p[98] = two(GLASS, BELL, struck(2500, 800), mix=0.5, coarse=12)
    p[99] = ensemble(AIRY_PAD, held(100, 800, 0.7, 800), cutoff=1.0, **breath)
    p[100] = ensemble(BRIGHT_PAD, held(60, 800, 0.7, 800), cutoff=1.2)
    p[101] = ensemble(VOWEL_AH, held(600, 800, 0.8, 900), cutoff=0.6, resonance=0.5)
    p[102] = two(SHIMMER, SINE, struck(2500, 1500), mix=0.5, coarse=12, cutoff=0.9)
    p[103] = two(RESONANT_SAW, GLASS, held(100, 800, 0.7, 800), mix=0.4, cutoff=0.7,
                 resonance=0.6)
    # Ethnic.
    p[104] = two(NASAL_COMB, BUZZ, struck(2000, 300), mix=0.4, fine=7, cutoff=1.0)
    p[105] = melodic(BUZZ, struck(700, 150), cutoff=1.0)
    p[106] = melodic(NASAL_COMB, struck(900, 150), cutoff=0.9)
    p[107] = two(HARPSICHORD, TRIANGLE, struck(1500, 250), mix=0.5, cutoff=0.9)
    p[108] = two(SINE, MARIMBA, struck(900, 300), mix=0.4, cutoff=1.0)
    p[109] = two(REED_STOP, BRIGHT_ODD, held(30, 200, 0.9, 120), mix=0.6, cutoff=1.0)
    p[110] = two(STRINGS, SAW, held(40, 300, 0.9, 200), mix=0.5, fine=8, cutoff=0.9)
    p[111] = melodic(OBOE, held(20, 200, 0.9, 100), cutoff=1.2, resonance=0.4)
    # Percussive.
    p[112] = two(SINE, GLOCK, struck(1500, 400), mix=0.3, coarse=24)
    p[113] = melodic(METAL, struck(250, 100), cutoff=1.2)
    p[114] = melodic(STEEL_DRUM, struck(900, 200))
    p[115] = noisy(struck(150, 60), level=0.3, frequency=0.8, band=1.0, tone=MARIMBA,
                   tone_level=1.0)
    p[116] = two(SINE, TRIANGLE, struck(700, 200), mix=0.3, cutoff=0.4,
                 osc1_sub_level=0.2)
    p[117] = two(SINE, TRIANGLE, struck(500, 200), mix=0.4, cutoff=0.6)
    p[118] = two(SINE, SQUARE, struck(400, 150), mix=0.2, cutoff=0.5)
    p[119] = noisy(envelope(1500, 10, 0.0, 100), level=0.6, frequency=1.2, high=1.0)
    # Sound effects: noise shaped by envelopes and filters.
    p[120] = noisy(struck(120, 60), level=0.5, frequency=1.0, band=1.0)
    p[121] = noisy(held(150, 200, 0.8, 300), level=0.8, frequency=0.6, band=1.0)
    p[122] = noisy(held(800, 1000, 0.8, 1500), level=0.8, frequency=0.3)
    p[123] = two(SINE, SINE, struck(300, 80), mix=0.5, coarse=24, cutoff=1.8)
    p[124] = two(SQUARE, SQUARE, held(2, 100, 0.9, 50), mix=1.0, coarse=4, cutoff=0.9)
    p[125] = noisy(held(200, 500, 0.9, 500), level=0.9, frequency=0.3, damping=0.3)
    p[126] = noisy(held(300, 500, 0.85, 800), level=0.7, frequency=0.9, band=0.5)
    p[127] = noisy(struck(600, 150), level=1.0, frequency=0.8, damping=0.3)
    return p


def drum(keys, unit, name):
    low, high = (keys, keys) if isinstance(keys, int) else keys
    return {"program": 0, "name": name, "keys": [low, high], "instrument": unit}


def skin(table, decay, coarse=0, sweep=None, noise=0.0, cutoff=1.2, **kw):
    """A struck membrane or block: a tone (pitch from the key) with a fast attack."""
    unit = melodic(table, struck(decay, 60), cutoff=cutoff, polyphony=8,
                   osc1_coarse=coarse, **kw)
    if noise:
        unit.update({"noise_level": noise, "noise_frequency": 0.9, "noise_lowpass": 0,
                     "noise_bandpass": 1})
    return unit


def hiss(decay, frequency, high=1.0, level=0.8, tone=None):
    unit = noisy(struck(decay, 40), level=level, frequency=frequency, high=high,
                 band=1 - high, tone=tone, tone_level=0.15, polyphony=8)
    return unit


def kick():
    # The patch format's kick example: a sine falling from 200 Hz to 50 Hz in 60 ms.
    return {
        "type": "patch_bus", "frequency_scale": 0.01,
        "osc1_rate_a_source_1": "one", "osc1_rate_a": 0.113,
        "osc1_rate_b_source_1": "envelope_2", "osc1_rate_b_source_2": "one", "osc1_rate_b": 0.34,
        "osc1_level": 0.9,
        "output_gain_source_1": "envelope_1", "output_gain_source_2": "velocity",
        "amp_envelope": "envelope_1", "voice_mode": "poly", "polyphony": 4,
        "envelopes": [
            {"points": [{"time": 0, "value": 1, "curve": "approach"}, {"time": 400, "value": 0}]},
            {"points": [{"time": 0, "value": 1, "curve": "approach"}, {"time": 60, "value": 0}]},
        ],
    }


def drum_kit():
    return [
        drum((35, 36), kick(), "Bass Drum"),
        drum(37, hiss(40, 1.1, high=0.0, tone=XYLO), "Side Stick"),
        drum(38, noisy(struck(180, 60), level=0.8, frequency=0.9, band=0.5, tone=SINE,
                       tone_level=0.5, osc1_coarse=-5, polyphony=8), "Acoustic Snare"),
        drum(39, hiss(150, 0.7, high=0.0), "Hand Clap"),
        drum(40, noisy(struck(160, 60), level=0.9, frequency=1.1, band=0.4, tone=SINE,
                       tone_level=0.4, osc1_coarse=-7, polyphony=8), "Electric Snare"),
        drum((41, 41), skin(SINE, 450, coarse=-12), "Low Floor Tom"),
        drum((42, 42), hiss(50, 1.5), "Closed Hi-Hat"),
        drum((43, 43), skin(SINE, 450, coarse=-12), "High Floor Tom"),
        drum((44, 44), hiss(80, 1.4), "Pedal Hi-Hat"),
        drum((45, 45), skin(SINE, 400, coarse=-12), "Low Tom"),
        drum((46, 46), hiss(450, 1.4), "Open Hi-Hat"),
        drum((47, 48), skin(SINE, 380, coarse=-12), "Low-Mid and Hi-Mid Tom"),
        drum((49, 49), hiss(1600, 1.2, level=0.7, tone=METAL), "Crash Cymbal 1"),
        drum((50, 50), skin(SINE, 350, coarse=-12), "High Tom"),
        drum((51, 51), hiss(1200, 1.6, level=0.4, tone=METAL), "Ride Cymbal 1"),
        drum((52, 52), hiss(1400, 1.0, level=0.7, tone=GONG), "Chinese Cymbal"),
        drum((53, 53), skin(METAL, 800, coarse=12), "Ride Bell"),
        drum((54, 54), hiss(150, 1.5, level=0.6, tone=METAL), "Tambourine"),
        drum((55, 55), hiss(700, 1.3, level=0.6, tone=METAL), "Splash Cymbal"),
        drum((56, 56), skin(METAL, 250, coarse=12), "Cowbell"),
        drum((57, 57), hiss(1600, 1.1, level=0.7, tone=METAL), "Crash Cymbal 2"),
        drum((58, 58), hiss(600, 0.5, high=0.0, level=0.6), "Vibraslap"),
        drum((59, 59), hiss(1200, 1.5, level=0.4, tone=METAL), "Ride Cymbal 2"),
        drum((60, 66), skin(TRIANGLE, 250, coarse=0, noise=0.05), "Bongos, Congas, Timbales"),
        drum((67, 68), skin(METAL, 300, coarse=12), "Agogo"),
        drum((69, 70), hiss(70, 1.6, level=0.5), "Cabasa and Maracas"),
        drum((71, 72), melodic(SINE, envelope(2, 100, 0.8, 60), level=0.4), "Whistles"),
        drum((73, 74), hiss(200, 1.0, high=0.0, level=0.5), "Guiro"),
        drum((75, 77), skin(XYLO, 120, coarse=0), "Claves and Wood Blocks"),
        drum((78, 79), skin(SINE, 300, coarse=0, glide_time=0.15), "Cuica"),
        drum((80, 81), skin(GLASS, 900, coarse=12), "Triangles"),
    ]


def load_trims():
    path = os.path.join(HERE, "levels.json")
    if not os.path.exists(path):
        return {}
    with open(path) as f:
        return json.load(f)


def apply_trim(unit, trim_db):
    """The trim goes to the velocity route's top level (at most 4), what is left of it to the
    oscillator and noise levels."""
    gain = 10 ** (trim_db / 20)
    master = min(gain, 4.0)
    for route in unit["routes"]:
        if route["target"] == "master_level":
            route["range"] = [0, round(master, 3)]
    rest = gain / master
    for key in ("osc1_level", "osc2_level", "noise_level"):
        if key in unit:
            unit[key] = round(max(-4.0, min(4.0, unit[key] * rest)), 3)


def build_set():
    trims = load_trims()
    entries = []
    for number, unit in enumerate(programs()):
        if unit.get("type") == "wavetable":
            apply_trim(unit, trims.get(str(number), 0.0))
        entries.append({"program": number, "name": NAMES[number], "instrument": unit})
    kit = drum_kit()
    for entry in kit:
        if entry["instrument"]["type"] == "wavetable":
            apply_trim(entry["instrument"], trims.get("drum %d" % entry["keys"][0], 0.0))
    strip_routes = [
        {"source": "controller:91", "target": "send_0", "range": [0, 0.6]},
        {"source": "controller:93", "target": "send_1", "range": [0, 0.8]},
    ]
    return {
        # A limiter keeps a full arrangement of sixteen channels below full scale.
        "mixer": {"transpose": -12, "master_volume": 0.8,
                  "effects": [{"type": "dynamics", "threshold": 0.5, "slope": 0.1,
                               "attack": 0.001, "release": 0.25, "lookahead": 3}]},
        "channels": [
            {"index": 0, "routes": strip_routes,
             "instrument": {"type": "program_select", "programs": entries}},
            {"index": 9, "routes": strip_routes,
             "instrument": {"type": "program_select", "programs": kit}},
        ],
        "buses": [
            {"index": 0, "return": 1.0,
             "effects": [{"type": "reverb", "mix": 1.0, "room_size": 0.7, "damping": 0.5}]},
            {"index": 1, "return": 1.0,
             "effects": [{"type": "modulation", "mix": 1.0, "base": 0.006, "depth": 0.003,
                          "rate": 0.8}]},
        ],
    }


def main(argv):
    compact = "--compact" in argv
    paths = [a for a in argv if a != "--compact"]
    if len(paths) != 1:
        sys.exit(__doc__)
    data = build_set()
    with open(paths[0], "w") as f:
        if compact:
            json.dump(data, f, separators=(",", ":"))
        else:
            f.write("// lantern's General MIDI set, written by songs/general-midi/make_set.py\n")
            json.dump(data, f, indent=1)
            f.write("\n")


if __name__ == "__main__":
    main(sys.argv[1:])
