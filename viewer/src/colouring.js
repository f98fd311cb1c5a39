// The colour modes: what value of a point each one shows, on which map, over which range. The modes that
// need the sensor's own velocity (needsEstimate) show a frame that gives no estimate in one grey.

import { DIVERGING, SEQUENTIAL, STATIC_MOVING, UNKNOWN_COLOUR, sampleInto } from "./colour_maps.js";

const SAMPLE_SIZE = 4096;

export const COLOUR_MODES = {
  "radial velocity": {
    map: DIVERGING, unit: "m/s", note: "blue approaching, red receding",
    value: (frame, i) => frame.attributes.velocity[i],
    range: velocityRange,
  },
  "compensated velocity": {
    map: DIVERGING, unit: "m/s", note: "less the sensor's own motion", needsEstimate: true,
    value: (frame, i) => frame.attributes.compensated_velocity[i],
    range: velocityRange,
  },
  moving: {
    map: STATIC_MOVING, categories: ["static", "moving"], note: "by compensated radial velocity",
    needsEstimate: true,
    value: (frame, i) => frame.attributes.moving[i],
    range: () => [0, 1],
  },
  SNR: {
    map: SEQUENTIAL, unit: "dB", note: "signal-to-noise ratio",
    value: (frame, i) => 10 * Math.log10(Math.max(frame.attributes.snr[i], 1e-6)),
    range: percentileRange,
  },
  reflectance: {
    map: SEQUENTIAL, unit: "dB", note: "calibrated reflectance",
    value: (frame, i) => frame.attributes.reflectance[i],
    range: percentileRange,
  },
  height: {
    map: SEQUENTIAL, unit: "m", note: "above the sensor",
    value: (frame, i) => frame.positions[3 * i + 2],
    range: percentileRange,
  },
  range: {
    map: SEQUENTIAL, unit: "m", note: "from the sensor",
    value: (frame, i) => frame.attributes.range[i],
    range: percentileRange,
  },
};

// Fills colours (3 floats a point) for the frame's points; returns the mode and the range it spans, or
// unknown: true when the frame gives no values for the mode.
export function colourFrame(frame, modeName, settings, colours) {
  const mode = COLOUR_MODES[modeName];
  if (mode.needsEstimate && frame.details.ego_velocity === null) {
    for (let i = 0; i < frame.count; i++) colours.set(UNKNOWN_COLOUR, 3 * i);
    return { mode, unknown: true };
  }
  const values = new Float32Array(frame.count);
  for (let i = 0; i < frame.count; i++) values[i] = mode.value(frame, i);
  const [low, high] = mode.range(values, settings);
  const span = high - low || 1;
  for (let i = 0; i < frame.count; i++) sampleInto(mode.map, (values[i] - low) / span, colours, 3 * i);
  return { mode, low, high };
}

function velocityRange(_values, settings) {
  return [-settings.velocityScale, settings.velocityScale];
}

// The 2nd to 98th percentile of the values (of a sample of them), so that a few outliers do not wash
// out the rest.
export function percentileRange(values) {
  return [percentile(values, 0.02), percentile(values, 0.98)];
}

export function percentile(values, fraction) {
  if (values.length === 0) return 0;
  const step = Math.max(1, Math.floor(values.length / SAMPLE_SIZE));
  const sample = [];
  for (let i = 0; i < values.length; i += step) if (Number.isFinite(values[i])) sample.push(values[i]);
  if (sample.length === 0) return 0;
  sample.sort((a, b) => a - b);
  return sample[Math.min(sample.length - 1, Math.floor(fraction * sample.length))];
}
