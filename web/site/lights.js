// The page's row of lights: one level trigger per drum of the program's own song, each tuned to
// a band where that drum stands out (the kick's falling sine ends near 53 Hz; the snare's body
// tones; the hats' high-passed noise).
export const LIGHTS = [
  { name: 'kick', settings: { frequency: 55, q: 2, threshold: -14, attackTime: 0.004, releaseTime: 0.08, holdTime: 0.15 } },
  { name: 'snare', settings: { frequency: 220, q: 2, threshold: -16, attackTime: 0.004, releaseTime: 0.08, holdTime: 0.15 } },
  { name: 'hats', settings: { frequency: 9000, q: 1.5, threshold: -24, attackTime: 0.002, releaseTime: 0.05, holdTime: 0.08 } },
];
