// The bar under the view: play or pause, step, speed and, for a recording, the time slider. A recording
// is steered on the server (every page sees the same); a live page pauses and steps on its own.

const SPEEDS = [0.1, 0.25, 0.5, 1, 2, 4, 8];
const PLAY_ICON = '<svg viewBox="0 0 16 16"><path d="M4 2l10 6-10 6z"/></svg>';
const PAUSE_ICON = '<svg viewBox="0 0 16 16"><path d="M3 2h4v12H3zM9 2h4v12H9z"/></svg>';

export class Timeline {
  constructor(send) {
    this.send = send;
    this.live = true;
    this.playing = true;
    this.stepsWanted = 0; // live: frames to take while paused
    this.element = (id) => document.getElementById(id);
    const speed = this.element("speed");
    for (const value of SPEEDS) speed.add(new Option(`${value}\u00d7`, String(value), value === 1, value === 1));
    speed.onchange = () => this.send({ speed: Number(speed.value) });
    this.setPlaying(true);
    this.element("play").onclick = () => this.togglePlay();
    this.element("step-back").onclick = () => this.step(-1);
    this.element("step-forward").onclick = () => this.step(1);
    const position = this.element("position");
    position.oninput = () => this.send({ seek: Number(position.value) });
    this.dragging = false; // frames arriving while the slider is dragged leave it where the hand is
    position.onpointerdown = () => (this.dragging = true);
    position.onpointerup = () => (this.dragging = false);
    document.addEventListener("keydown", (event) => {
      // A focused field keeps its keys, and space on a focused button clicks it already.
      if (event.target.closest?.("input, select") || (event.key === " " && event.target.closest?.("button"))) return;
      if (event.key === " ") this.togglePlay();
      else if (event.key === "ArrowLeft") this.step(-1);
      else if (event.key === "ArrowRight") this.step(1);
      else return;
      event.preventDefault();
    });
  }

  setSource(hello) {
    this.live = hello.source === "live";
    this.element("position").disabled = this.live;
    this.element("speed").disabled = this.live;
    this.element("step-back").disabled = this.live;
    this.element("position").max = String(this.live ? 0 : hello.frames - 1);
  }

  // Whether the page should draw this frame (a live page while paused draws only the steps asked for).
  accepts() {
    if (!this.live || this.playing) return true;
    if (this.stepsWanted === 0) return false;
    this.stepsWanted -= 1;
    return true;
  }

  showFrame(details) {
    if (this.live) {
      this.element("time").textContent = `frame ${details.frame_index}`;
      return;
    }
    this.setPlaying(details.playing);
    if (!this.dragging) this.element("position").value = String(details.position);
    this.element("speed").value = String(details.speed);
    this.element("time").textContent = `${details.time_s.toFixed(2)} s  (${details.position + 1}/${details.frames})`;
  }

  togglePlay() {
    if (this.live) this.setPlaying(!this.playing);
    else this.send({ play: !this.playing });
  }

  step(frames) {
    if (this.live) {
      this.setPlaying(false);
      this.stepsWanted += 1;
    } else {
      this.send({ step: frames });
    }
  }

  // The button offers what a click does: pause while playing, play while paused.
  setPlaying(playing) {
    this.playing = playing;
    const button = this.element("play");
    button.innerHTML = playing ? PAUSE_ICON : PLAY_ICON;
    button.setAttribute("aria-label", playing ? "Pause" : "Play");
  }
}
