// The 3-D view: the points, a grid on the floor, the sensor's origin and its field of view, with orbit,
// pan and zoom. Sensor axes as in the frames: x forward, y left, z up.

import * as THREE from "three";
import { OrbitControls } from "three/addons/controls/OrbitControls.js";
import { percentile } from "./colouring.js";

const FOV_ARC_STEPS = 24;
const GRID_SIZE_M = 60;
const GRID_STEP_M = 1;
const DEFAULT_ELEVATION_SPAN = [-Math.PI / 12, Math.PI / 12];

export class PointScene {
  constructor(canvas) {
    this.canvas = canvas;
    this.renderer = new THREE.WebGLRenderer({ canvas, antialias: true });
    this.renderer.setPixelRatio(window.devicePixelRatio);
    this.scene = new THREE.Scene();
    this.scene.background = new THREE.Color(0x14161a);
    this.camera = new THREE.PerspectiveCamera(55, 1, 0.05, 5000);
    this.camera.up.set(0, 0, 1);
    this.camera.position.set(-6, -4, 5);
    this.controls = new OrbitControls(this.camera, canvas);
    this.controls.target.set(6, 0, 0);
    this.controls.update();
    this.controls.addEventListener("change", () => this.requestRender());
    this.renderWanted = true; // drawing only when something changed keeps a paused view idle

    this.capacity = 0;
    this.geometry = new THREE.BufferGeometry();
    this.material = new THREE.PointsMaterial({ size: 2, sizeAttenuation: false, vertexColors: true });
    this.points = new THREE.Points(this.geometry, this.material);
    this.points.frustumCulled = false; // the cloud changes every frame; no bounds to keep up to date
    this.scene.add(this.points);

    this.grid = floorGrid(GRID_SIZE_M, GRID_STEP_M, 0x343a42);
    this.scene.add(this.grid);
    this.origin = new THREE.AxesHelper(0.6);
    this.scene.add(this.origin);
    this.fov = new THREE.LineSegments(new THREE.BufferGeometry(), new THREE.LineBasicMaterial({ color: 0xc9a227 }));
    this.scene.add(this.fov);
    this.fovShape = "";
  }

  // Copies a decoded frame's positions and the colours made for it into the cloud.
  showFrame(frame, colours) {
    if (frame.count > this.capacity) {
      this.capacity = Math.ceil(frame.count * 1.25);
      this.geometry.setAttribute("position", new THREE.BufferAttribute(new Float32Array(3 * this.capacity), 3));
      this.geometry.setAttribute("color", new THREE.BufferAttribute(new Float32Array(3 * this.capacity), 3));
    }
    if (this.capacity === 0) return;
    this.geometry.attributes.position.array.set(frame.positions);
    this.geometry.attributes.position.needsUpdate = true;
    this.geometry.attributes.color.array.set(colours.subarray(0, 3 * frame.count));
    this.geometry.attributes.color.needsUpdate = true;
    this.geometry.setDrawRange(0, frame.count);
    this.grid.position.z = Math.min(0, percentile(heights(frame), 0.01));
    const ranges = frame.attributes.range;
    this.setFieldOfView(frame.details, Math.max(2, percentile(ranges, 0.98)));
    this.requestRender();
  }

  // The field of view as rays from the origin to the frame's far range, and arcs along its top and bottom.
  setFieldOfView(details, reach) {
    const hfov = details.hfov_deg ?? 0;
    const centre = details.hfov_center_deg ?? 0;
    const [low, high] = details.elevation_span_rad ?? DEFAULT_ELEVATION_SPAN;
    const shape = [hfov, centre, low.toFixed(3), high.toFixed(3), reach.toFixed(0)].join();
    if (shape === this.fovShape) return;
    this.fovShape = shape;
    const toRadians = Math.PI / 180;
    const left = (centre + hfov / 2) * toRadians;
    const right = (centre - hfov / 2) * toRadians;
    const point = (azimuth, elevation) => [
      reach * Math.cos(elevation) * Math.cos(azimuth),
      reach * Math.cos(elevation) * Math.sin(azimuth),
      reach * Math.sin(elevation),
    ];
    const vertices = [];
    for (const [azimuth, elevation] of [[left, low], [left, high], [right, low], [right, high]]) {
      vertices.push(0, 0, 0, ...point(azimuth, elevation));
    }
    for (const elevation of [low, high]) {
      for (let step = 0; step < FOV_ARC_STEPS; step++) {
        const a = right + ((left - right) * step) / FOV_ARC_STEPS;
        const b = right + ((left - right) * (step + 1)) / FOV_ARC_STEPS;
        vertices.push(...point(a, elevation), ...point(b, elevation));
      }
    }
    vertices.push(...point(left, low), ...point(left, high), ...point(right, low), ...point(right, high));
    this.fov.geometry.setAttribute("position", new THREE.Float32BufferAttribute(vertices, 3));
  }

  setPointSize(pixels) {
    this.material.size = pixels;
    this.requestRender();
  }

  setVisible({ grid, origin, fov }) {
    this.grid.visible = grid;
    this.origin.visible = origin;
    this.fov.visible = fov;
    this.requestRender();
  }

  requestRender() {
    this.renderWanted = true;
  }

  // On every animation frame: beforeRender() (which may show a frame), then a render if anything changed,
  // with the drawing buffer resized to the canvas.
  start(beforeRender) {
    const draw = () => {
      const { clientWidth: width, clientHeight: height } = this.canvas;
      const ratio = this.renderer.getPixelRatio();
      if (this.canvas.width !== Math.floor(width * ratio) || this.canvas.height !== Math.floor(height * ratio)) {
        this.renderer.setSize(width, height, false);
        this.camera.aspect = width / Math.max(height, 1);
        this.camera.updateProjectionMatrix();
        this.renderWanted = true;
      }
      beforeRender();
      if (this.renderWanted) {
        this.renderWanted = false;
        this.renderer.render(this.scene, this.camera);
      }
      requestAnimationFrame(draw);
    };
    requestAnimationFrame(draw);
  }
}

// A square grid in the x-y plane drawn as one segment per cell side rather than as long lines: a line
// that passes behind the camera is dropped whole by some renderers (Chromium's software one among them).
function floorGrid(size, step, color) {
  const vertices = [];
  const half = size / 2;
  for (let across = -half; across <= half; across += step) {
    for (let along = -half; along < half; along += step) {
      vertices.push(across, along, 0, across, along + step, 0, along, across, 0, along + step, across, 0);
    }
  }
  const geometry = new THREE.BufferGeometry();
  geometry.setAttribute("position", new THREE.Float32BufferAttribute(vertices, 3));
  return new THREE.LineSegments(geometry, new THREE.LineBasicMaterial({ color }));
}

function heights(frame) {
  const values = new Float32Array(frame.count);
  for (let i = 0; i < frame.count; i++) values[i] = frame.positions[3 * i + 2];
  return values;
}
