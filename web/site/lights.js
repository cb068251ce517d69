// The page's row of lights: one level trigger per drum of the program's own song, each tuned to
// a band where that drum stands out above the rest of the mix: the kick's falling sine passes
// 120 Hz early in each hit, above the bass; the snare's noise, and the hats', in bands above the
// pad and the keys.
// The thresholds sit between the drum's peaks and the loudest the band gets without it.
export const LIGHTS = [
  { name: 'kick', settings: { frequency: 120, q: 2, threshold: -1.9, attackTime: 0.004, releaseTime: 0.08, holdTime: 0.15 } },
  { name: 'snare', settings: { frequency: 3000, q: 2, threshold: -6, attackTime: 0.004, releaseTime: 0.08, holdTime: 0.15 } },
  { name: 'hats', settings: { frequency: 6000, q: 2, threshold: -8.9, attackTime: 0.002, releaseTime: 0.05, holdTime: 0.08 } },
];
