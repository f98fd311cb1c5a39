// The WebSocket to the viewer's server: a greeting (JSON text), then frames (binary) and, from a live source
// while no frame comes, the sensor's status (a JSON text {"status": {...}}); requests go back as JSON texts.
// A lost connection is retried every second.

import { decodeFrame } from "./frame_message.js";

const RETRY_MS = 1000;

export class Connection {
  constructor({ onHello, onFrame, onSensorStatus, onStatus }) {
    this.handlers = { onHello, onFrame, onSensorStatus, onStatus };
    this.socket = null;
  }

  open() {
    const scheme = location.protocol === "https:" ? "wss" : "ws";
    const socket = new WebSocket(`${scheme}://${location.host}/frames`);
    socket.binaryType = "arraybuffer";
    socket.onopen = () => this.handlers.onStatus("connected");
    socket.onmessage = (event) => {
      if (typeof event.data !== "string") {
        this.handlers.onFrame(decodeFrame(event.data));
        return;
      }
      const message = JSON.parse(event.data);
      if (message.status) this.handlers.onSensorStatus(message.status);
      else this.handlers.onHello(message);
    };
    socket.onclose = (event) => {
      // The server says why it closed, when it does: "too many viewers", say.
      this.handlers.onStatus(`${event.reason || "disconnected"}; retrying`);
      setTimeout(() => this.open(), RETRY_MS);
    };
    this.socket = socket;
  }

  send(request) {
    if (this.socket?.readyState === WebSocket.OPEN) this.socket.send(JSON.stringify(request));
  }
}
