// The side panel: the frame, how frames arrive, the sensor's state, and the colour legend. A figure the
// source does not know (a recording keeps no time-sync verdict or comms health) shows as a dash.

import { gradientCss } from "./colour_maps.js";

const UNKNOWN = "\u2014";

export function showSource(hello, status) {
  document.getElementById("source").textContent = hello ? `${hello.source}: ${hello.name}` : "quelto view";
  document.getElementById("connection").textContent = status;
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
  const { mode, low, high } = colouring;
  document.getElementById("legend-bar").style.background = gradientCss(mode.map);
  document.getElementById("legend-low").textContent = `${low.toFixed(1)} ${mode.unit}`;
  document.getElementById("legend-high").textContent = `${high.toFixed(1)} ${mode.unit}`;
  document.getElementById("legend-note").textContent = mode.note;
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
