// How frames arrive: frames per second over the last two seconds, and how many the server replaced with
// a newer one before this page could take it (gaps in the server's sequence numbers).

const WINDOW_MS = 2000;

export class Arrivals {
  constructor() {
    this.times = [];
    this.lastSequence = null;
    this.replaced = 0;
    this.framesPerSecond = 0;
  }

  add(sequence, now = performance.now()) {
    if (this.lastSequence !== null && sequence > this.lastSequence + 1) this.replaced += sequence - this.lastSequence - 1;
    this.lastSequence = sequence;
    this.times.push(now);
    while (this.times[0] < now - WINDOW_MS) this.times.shift();
    const span = (this.times[this.times.length - 1] - this.times[0]) / 1000;
    this.framesPerSecond = span > 0 ? (this.times.length - 1) / span : 0;
  }

  // A new connection numbers its frames afresh.
  restart() {
    this.lastSequence = null;
  }
}
