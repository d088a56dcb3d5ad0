// The overlay page on a controlled clock: timers and performance.now run on
// Playwright's fake clock, animation frames are stepped by hand, Web
// Animations play on the fake clock too, and Math.random answers from a script.
import assert from 'node:assert/strict';
import { holdClock, openPage, runFor } from './harness.mjs';

export const pause = (ms) => new Promise((r) => setTimeout(r, ms));
export async function until(what, fn) {
  for (let i = 0; i < 500; ++i) {
    const v = await fn();
    if (v) return v;
    await pause(10);
  }
  throw new Error(`timed out waiting for ${what}`);
}

export const W = 1920;
export const H = 1080;

// The page on a 1920x1080 window. `world.cursor` answers cursor_pos (null
// rejects it), `world.settings` answers get_settings.
export async function overlay(world = {}) {
  const w = { cursor: null, settings: {}, ...world };
  const p = await openPage('overlay.html', {
    width: W,
    height: H,
    clock: 0,
    invoke: async (name) => {
      if (name === 'cursor_pos') {
        if (!w.cursor) throw new Error('no pointer');
        return { on_monitor: true, own: false, ox: 0, oy: 0, ow: 0, oh: 0, ibeam: false, ...w.cursor };
      }
      if (name === 'get_settings') return w.settings;
      if (['web_log', 'follow_hop', 'follow_ready', 'mb4_poll', 'overlay_cleared'].includes(name)) return null;
      throw new Error(`command ${name} not found`);
    },
  });
  // From here on time moves only when the test says so.
  await holdClock(p.page, 1000);
  // Animation frames run only when the test steps them, at the fake clock's time.
  await p.page.evaluate(() => {
    const queue = new Map();
    let id = 0;
    window.requestAnimationFrame = (cb) => { queue.set(++id, cb); return id; };
    window.cancelAnimationFrame = (i) => { queue.delete(i); };
    window.__testFrames = () => queue.size;
    window.__testFrame = () => {
      const cbs = [...queue.values()];
      queue.clear();
      const t = performance.now();
      for (const cb of cbs) cb(t);
    };
    // Web Animations run on the document timeline, which is real time: a slow
    // machine would end a 650 ms flight before the test looks at it. Each one
    // is held paused and set from the fake clock by __testAnimations.
    const live = new Set();
    const animate = Element.prototype.animate;
    Element.prototype.animate = function (...args) {
      const a = animate.apply(this, args);
      a.pause();
      a.currentTime = 0;
      live.add({ a, born: performance.now() });
      return a;
    };
    window.__testAnimations = () => {
      const now = performance.now();
      for (const entry of live) {
        const { a, born } = entry;
        if (a.playState === 'idle' || a.playState === 'finished' || !a.effect) {
          live.delete(entry);
          continue;
        }
        const end = a.effect.getComputedTiming().endTime;
        if (now - born >= end) {
          live.delete(entry);
          a.finish();
        } else {
          a.currentTime = now - born;
        }
      }
    };
    window.__testRandom = [];
    Math.random = () => (window.__testRandom.length ? window.__testRandom.shift() : 0.99);
  });
  p.world = w;
  p.cmds = (name) => p.calls.filter((c) => c.cmd === name);
  // Timers fire on the way; animations are then set to where the clock is.
  p.run = async (ms) => {
    await runFor(p.page, ms);
    await p.page.evaluate(() => window.__testAnimations());
  };
  // One display frame: the clock moves on, the frame runs, and the loop has
  // asked for the next one (or stopped).
  p.frame = async (ms = 16) => {
    // One round trip: the clock, the animations set from it, the frame.
    await p.page.evaluate(async (ms) => {
      await globalThis.__pwClock.controller.runFor(ms);
      window.__testAnimations();
      window.__testFrame();
    }, ms);
    await until('the next frame request', () =>
      p.page.evaluate(() => window.__testFrames() > 0 || !window.tarvoOverlay.followActive));
  };
  p.frames = async (n, ms = 16) => {
    for (let i = 0; i < n; ++i) await p.frame(ms);
  };
  p.box = (id) =>
    p.page.evaluate((id) => {
      const e = document.getElementById(id);
      const r = e.getBoundingClientRect();
      return {
        shown: getComputedStyle(e).display !== 'none',
        x: r.left + r.width / 2, y: r.top + r.height / 2, left: r.left, top: r.top,
        text: e.textContent, opacity: getComputedStyle(e).opacity, transform: getComputedStyle(e).transform,
      };
    }, id);
  p.release = (x, y) =>
    p.page.evaluate(([x, y]) => {
      window.tarvoOverlay.lastReleaseX = x;
      window.tarvoOverlay.lastReleaseY = y;
    }, [x, y]);
  return p;
}

export const near = (a, b, what, eps = 0.01) =>
  assert.ok(Math.abs(a - b) <= eps, `${what}: ${a} is not ${b}`);

