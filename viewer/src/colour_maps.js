// Colour maps as evenly spaced stops: viridis for magnitudes, a blue-white-red diverging map for
// radial velocity (blue approaching, red receding), and two colours for static and moving points.

export const SEQUENTIAL = [
  [0.267, 0.005, 0.329], [0.283, 0.141, 0.458], [0.254, 0.265, 0.53], [0.207, 0.372, 0.553],
  [0.164, 0.471, 0.558], [0.128, 0.567, 0.551], [0.135, 0.659, 0.518], [0.267, 0.749, 0.441],
  [0.478, 0.821, 0.318], [0.741, 0.873, 0.15], [0.993, 0.906, 0.144],
];

export const DIVERGING = [
  [0.02, 0.188, 0.38], [0.129, 0.4, 0.675], [0.263, 0.576, 0.765], [0.573, 0.773, 0.871],
  [0.82, 0.898, 0.941], [0.93, 0.93, 0.93], [0.992, 0.859, 0.78], [0.957, 0.647, 0.51],
  [0.839, 0.376, 0.302], [0.698, 0.094, 0.169], [0.404, 0.0, 0.122],
];

export const STATIC_MOVING = [[0.2, 0.35, 0.6], [1.0, 0.5, 0.05]];

// The colour of every point of a frame that gives no value for the chosen mode.
export const UNKNOWN_COLOUR = [0.35, 0.35, 0.35];

// Writes the colour of t (0..1, clamped; not a number reads as 0) into out at offset.
export function sampleInto(map, t, out, offset) {
  const scaled = (Number.isFinite(t) ? Math.min(Math.max(t, 0), 1) : 0) * (map.length - 1);
  const low = Math.min(Math.floor(scaled), map.length - 2);
  const blend = scaled - low;
  for (let channel = 0; channel < 3; channel++) {
    out[offset + channel] = map[low][channel] * (1 - blend) + map[low + 1][channel] * blend;
  }
}

export function gradientCss(map) {
  const stops = map.map((colour, i) => `${cssColour(colour)} ${(100 * i) / (map.length - 1)}%`);
  return `linear-gradient(to right, ${stops.join(", ")})`;
}

// Side by side, one block of colour per stop: the legend of a map of categories.
export function blocksCss(map) {
  const width = 100 / map.length;
  const blocks = map.map((colour, i) => `${cssColour(colour)} ${i * width}% ${(i + 1) * width}%`);
  return `linear-gradient(to right, ${blocks.join(", ")})`;
}

export function cssColour([r, g, b]) {
  return `rgb(${Math.round(r * 255)}, ${Math.round(g * 255)}, ${Math.round(b * 255)})`;
}
