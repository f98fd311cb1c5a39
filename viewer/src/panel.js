// The side panel: what became of a live sensor (silent, restarted), the frame, how frames arrive, the
// sensor's own velocity, its state, and the colour legend. A figure the source does not know (a recording
// keeps no time-sync verdict or comms health) shows as a dash.

import { UNKNOWN_COLOUR, blocksCss, cssColour, gradientCss } from "./colour_maps.js";

const UNKNOWN = "\u2014";

export function showSource(hello, status) {
  document.getElementById("source").textContent = hello ? `${hello.source}: ${hello.name}` : "quelto view";
  document.getElementById("connection").textContent = status;
}

// A notice such as "sensor silent for 3 s" or "sensor restarted"; hidden when there is none.
export function showNotice(text) {
  const notice = document.getElementById("sensor-notice");
  notice.textContent = text ?? "";
  notice.hidden = !text;
}

export function showFrame(details, arrivals) {
  const inRecording = details.frames === undefined ? [] : [["Frame", `${details.position + 1} / ${details.frames}`]];
  fillRows("frame-rows", [
    ...inRecording,
    ["Frame index", details.frame_index],
    ["Time", utcText(details.timestamp)],
    ["Points", details.points],
    ["Valid points", details.valid_points],
    ["Frames/s received", arrivals.framesPerSecond.toFixed(1)],
    ["Frames not shown", arrivals.replaced],
    ["Dropped ramps", known(details.dropped_ramps)],
    ...egoRows(details.ego_velocity),
  ]);
  fillRows("sensor-rows", [
    ["Device", known(details.device_id)],
    ["Serial", known(details.serial_number)],
    ["Firmware", known(details.firmware)],
    ["SDL state", known(details.sdl_state)],
    ["Frame rate", known(details.frame_rate_fps, (fps) => `${fps} fps`)],
    ["Field of view", fieldOfView(details)],
    ["Ramp bandwidth", known(details.ramp_bandwidth_ghz, (ghz) => `${ghz.toFixed(1)} GHz`)],
    ["Time sync", known(details.sync_quality)],
    ["Sync offset", known(details.sync_offset_ns, (ns) => `${(ns / 1000).toFixed(1)} \u00b5s`)],
    ["Comms", known(details.comms_verdict)],
  ]);
}

export function showLegend(colouring) {
  const { mode, low, high, unknown } = colouring;
  const [bar, lowText, highText, note] = ["legend-bar", "legend-low", "legend-high", "legend-note"]
    .map((id) => document.getElementById(id));
  if (unknown) {
    bar.style.background = cssColour(UNKNOWN_COLOUR);
    lowText.textContent = highText.textContent = "";
    note.textContent = "this frame gives no estimate of the sensor's velocity: all points grey";
  } else if (mode.categories) {
    bar.style.background = blocksCss(mode.map);
    [lowText.textContent, highText.textContent] = mode.categories;
    note.textContent = mode.note;
  } else {
    bar.style.background = gradientCss(mode.map);
    lowText.textContent = `${low.toFixed(1)} ${mode.unit}`;
    highText.textContent = `${high.toFixed(1)} ${mode.unit}`;
    note.textContent = mode.note;
  }
}

export function setLegendTitle(text) {
  document.getElementById("legend-title").textContent = text;
}

function fillRows(id, rows) {
  const body = document.getElementById(id);
  body.replaceChildren(...rows.map(([name, value]) => {
    const row = document.createElement("tr");
    const label = document.createElement("th");
    const cell = document.createElement("td");
    label.textContent = name;
    cell.textContent = String(value);
    row.dataset.name = name;
    row.append(label, cell);
    return row;
  }));
}

function known(value, format = (v) => v) {
  return value === null || value === undefined ? UNKNOWN : format(value);
}

// The sensor's own velocity as the frame tells it, and the points that move besides.
function egoRows(ego) {
  if (ego === null || ego === undefined) return [["Sensor velocity", "no estimate"]];
  // Rounded to 0 before it is written, so that a tiny negative speed does not read as "-0.00".
  const velocity = [ego.vx, ego.vy, ego.vz].map((v) => (Math.round(100 * v) / 100 || 0).toFixed(2)).join(", ");
  return [
    ["Sensor velocity", `(${velocity}) m/s`],
    ["Inlier share", `${(100 * ego.inlier_share).toFixed(1)}%`],
    ["Moving points", ego.moving_points],
  ];
}

function fieldOfView(details) {
  if (details.hfov_deg === null || details.hfov_deg === undefined) return UNKNOWN;
  const span = details.elevation_span_rad;
  const vertical = span ? ` \u00d7 ${((span[1] - span[0]) * 180 / Math.PI).toFixed(1)}\u00b0` : "";
  return `${details.hfov_deg.toFixed(1)}\u00b0${vertical} at ${details.hfov_center_deg.toFixed(1)}\u00b0`;
}

// 2026-12-13 17:37:50.379533755 UTC from [seconds, nanoseconds].
function utcText([seconds, nanoseconds]) {
  const whole = new Date(seconds * 1000).toISOString().slice(0, 19).replace("T", " ");
  return `${whole}.${String(nanoseconds).padStart(9, "0")} UTC`;
}
