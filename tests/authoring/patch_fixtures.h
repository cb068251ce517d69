#pragma once

namespace lantern::test {

// A patch that uses every part of the format: mixer settings and master effects, channels
// with instruments, all 8 effect slots, routes of every kind, envelopes with every curve,
// buses with returns and effects.
inline const char* const FULL_PATCH = R"({
  "mixer": {
    "master_volume": 0.9, "transpose": -2, "fine_tune": 15, "master_effect_channel": 15,
    "effects": [{"type": "equalizer", "mix": 1, "stage1_type": "high_shelf",
                 "stage1_frequency": 8000, "stage1_gain": 2.5}],
    "routes": [{"source": "controller:7", "target": "master_volume", "range": [0, 1]}]
  },
  "channels": [
    {
      "index": 0, "volume": 0.8, "pan": -0.25, "send_0": 0.3, "send_1": -0.1,
      "processing_mode": "always", "widener_delay": 200, "widener_damping": 0.3,
      "instrument": {
        "type": "subtractive", "osc1_waveform": "saw", "osc2_waveform": "square",
        "osc2_level": 0.2, "osc2_fine": 7, "filter1_cutoff": 0.4, "polyphony": 8,
        "envelopes": [
          {"points": [{"time": 0, "value": 0, "curve": "linear"},
                      {"time": 3.5, "value": 1, "curve": "approach"},
                      {"time": 120, "value": 0.6, "curve": "rise"},
                      {"time": 300, "value": 0.5, "curve": "ratio", "value_offset": 1},
                      {"time": 400, "value": 0.25, "curve": "hold", "time_offset": 2},
                      {"time": 500, "value": -0.5, "curve": "continue"},
                      {"time": 900, "value": 0, "curve": 77}],
           "sustain": 2, "loop_start": 1, "loop": true, "release_to_sustain": true,
           "value_offset_1": 0.1, "time_offset_2": 30,
           "routes": [{"source": "voice_velocity", "target": "value_offset_1",
                       "range": [-0.5, 0.5]}]},
          {"points": [{"time": 0, "value": 1}, {"time": 800, "value": 0, "curve": "approach"}],
           "ignore_release": true, "stored": {"differences": true, "values_in_thousandths": false}}
        ],
        "routes": [
          {"source": "mod_wheel", "target": "filter1_cutoff", "range": [0.2, 0.9]},
          {"source": "envelope_2", "target": "filter1_cutoff", "keep": 1, "gain": 0.3},
          {"source": "velocity", "amount": "expression", "target": "osc1_level", "product": 1},
          {"source": "stepped_random", "target": "osc1_fine", "shape": 0.02},
          {"source": "gliding_random", "target": "osc2_fine", "shape": 0.1},
          {"source": "quantise", "target": "osc2_fine", "keep": 1, "shape": 0.05},
          {"source": "power", "target": "osc3_level", "shape": 0.2},
          {"source": "oscillator", "target": "filter1_pan", "shape": 0.05, "range": [-1, 1]},
          {"source": "smoother", "target": "filter1_pan", "shape": 0.5},
          {"source": "publish", "to": "global:33"},
          {"source": "global:33", "target": "filter2_cutoff", "bias": 0.1},
          {"raw": [2, 1, -1, 0, 0, 10000, 0, 0, 0, 0]}
        ]
      },
      "effects": [
        {"type": "dynamics", "threshold": 0.3, "lookahead": 2.5},
        {"type": "distortion", "curve": "atanh", "drive": 2},
        {"type": "equalizer", "stage1_type": "peaking", "stage1_q": 1.41},
        {"type": "modulation", "mode": "phaser", "phaser_stages": 6},
        {"type": "delay", "left_time": 0.75, "right_time": 0.5, "cross_mix": 1},
        {"type": "reverb", "room_size": 0.8},
        {"type": "dynamics", "detector": "rms"},
        {"type": "distortion", "curve": "sample_hold", "bias": 4}
      ]
    },
    {
      "index": 3,
      "instrument": {
        "type": "wavetable", "osc1_wavetable": 0, "osc1_unison": 2, "osc1_unison_spread": 0.1,
        "osc2_wavetable": 8, "osc2_level": 0.2, "filter_routing": "serial_linked",
        "filter_link_mask": 4, "lfo2_scope": "per_voice", "lfo2_rate": -0.25, "channels": "stereo",
        "stereo_detune": 0.1,
        "envelopes": [null, {"points": [{"time": 0, "value": 0}, {"time": 50, "value": 1}]}],
        "routes": [{"source": "lfo_2", "target": "filter1_cutoff", "gain": 0.5, "bias": 0.5},
                   {"source": "voice_pitch", "target": "osc3_phase", "range": [0, 0.5]},
                   {"source": "envelope_2", "target": "osc1_phase_mod"}]
      }
    },
    {
      "index": 9, "midi_channels": [9, 10],
      "instrument": {"type": "patch_bus", "noise_filter_mode": "bandpass",
                     "osc1_rate_a_source_1": "envelope_3", "amp_envelope": "envelope_2"},
      "effects": [null, {"type": "reverb"}]
    }
  ],
  "buses": [
    {"index": 1, "return": 0.7, "return_pan": 0.5, "event_channel": 3, "from_bus_2": 0.5,
     "effects": [{"type": "reverb", "room_size": 0.9, "mix": 1}]},
    {"index": 2, "return": -1}
  ]
})";

}  // namespace lantern::test
