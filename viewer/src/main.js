// The page: connects to the server, draws the latest frame on the next animation frame (frames that
// arrive faster than the page draws are skipped, never queued), and wires the controls.

import GUI from "lil-gui";
import { Arrivals } from "./arrivals.js";
import { COLOUR_MODES, colourFrame } from "./colouring.js";
import { Connection } from "./connection.js";
import { setLegendTitle, showFrame, showLegend, showNotice, showSource } from "./panel.js";
import { PointScene } from "./scene.js";
import { Timeline } from "./timeline.js";

const settings = {
  colour: "radial velocity",
  pointSize: 2,
  velocityScale: 2,
  grid: true,
  origin: true,
  fov: true,
};

const scene = new PointScene(document.getElementById("view"));
const arrivals = new Arrivals();
let hello = null;
let latest = null;
let pending = false;
let colours = new Float32Array(0);

const connection = new Connection({
  onHello: (greeting) => {
    hello = greeting;
    arrivals.restart();
    timeline.setSource(greeting);
    showSource(hello, "connected");
  },
  onStatus: (status) => showSource(hello, status),
  // The sensor's status while no frame comes: the notice, and the link's rows of the frame shown.
  onSensorStatus: (status) => {
    showNotice(status.sensor_notice);
    if (latest === null) return;
    Object.assign(latest.details, status);
    showFrame(latest.details, arrivals);
  },
  onFrame: (frame) => {
    arrivals.add(frame.details.sequence);
    showNotice(frame.details.sensor_notice); // about the sensor now, even on a paused page
    if (!timeline.accepts()) return;
    latest = frame;
    pending = true;
  },
});
const timeline = new Timeline((request) => connection.send(request));

function draw() {
  if (!pending || latest === null) return;
  pending = false;
  if (colours.length < 3 * latest.count) colours = new Float32Array(3 * latest.count);
  const colouring = colourFrame(latest, settings.colour, settings, colours);
  scene.showFrame(latest, colours);
  setLegendTitle(`Colour: ${settings.colour}`);
  showLegend(colouring);
  showFrame(latest.details, arrivals);
  timeline.showFrame(latest.details);
}

function redraw() {
  pending = latest !== null;
}

const gui = new GUI({ title: "View" });
gui.add(settings, "colour", Object.keys(COLOUR_MODES)).name("colour by").onChange(redraw);
gui.add(settings, "velocityScale", 0.1, 20, 0.1).name("velocity \u00b1 m/s").onChange(redraw);
gui.add(settings, "pointSize", 1, 8, 0.5).name("point size").onChange((size) => scene.setPointSize(size));
const visibility = () => scene.setVisible(settings);
gui.add(settings, "grid").onChange(visibility);
gui.add(settings, "origin").name("sensor origin").onChange(visibility);
gui.add(settings, "fov").name("field of view").onChange(visibility);

scene.setPointSize(settings.pointSize);
scene.start(draw);
connection.open();
