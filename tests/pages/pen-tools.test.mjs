// The pen editor's drawing tools: smoothing, snapping, arrows, the grab,
// the history and the preview.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { closeBrowser } from './harness.mjs';
import { pause, penPage, until } from './pen-world.mjs';

after(closeBrowser);

// Points every `step` pixels along a polyline.
const along = (corners, step = 4) => {
  const out = [];
  for (let i = 0; i + 1 < corners.length; ++i) {
    const [a, b] = [corners[i], corners[i + 1]];
    const n = Math.max(1, Math.round(Math.hypot(b[0] - a[0], b[1] - a[1]) / step));
    for (let k = 0; k < n; ++k) out.push([a[0] + (b[0] - a[0]) * k / n, a[1] + (b[1] - a[1]) * k / n]);
  }
  out.push(corners[corners.length - 1]);
  return out;
};
// A rough hand: a small, fixed wobble across the stroke.
const wobble = (pts, amp = 1.5) => pts.map(([x, y], i) => [x + amp * Math.sin(i * 1.7), y + amp * Math.cos(i * 2.3)]);
const ellipse = (cx, cy, rx, ry, n = 60, turn = 0.95) =>
  Array.from({ length: n + 1 }, (_, i) => {
    const a = (i / n) * turn * 2 * Math.PI;
    return [cx + rx * Math.cos(a), cy + ry * Math.sin(a)];
  });

// Points rounded off to a hundredth of a pixel, for comparing.
const round = (pts) => pts.map((q) => q.map((v) => Math.round(v * 100) / 100));

// What a snapped result is.
const kind = (pts) => {
  const closed = pts.length > 2 && pts[0][0] === pts[pts.length - 1][0] && pts[0][1] === pts[pts.length - 1][1];
  if (pts.length === 2) return 'line';
  if (closed && pts.length === 4) return 'triangle';
  if (closed && pts.length === 5) {
    const w = pts[1][0] - pts[0][0];
    const h = pts[2][1] - pts[1][1];
    const axis = pts[0][1] === pts[1][1] && pts[1][0] === pts[2][0] && pts[2][1] === pts[3][1] && pts[3][0] === pts[0][0];
    if (!axis) return 'other';
    return Math.abs(w - h) < 1e-9 ? 'square' : 'box';
  }
  if (pts.length === 97) {
    const xs = pts.map((q) => q[0]);
    const ys = pts.map((q) => q[1]);
    const rx = (Math.max(...xs) - Math.min(...xs)) / 2;
    const ry = (Math.max(...ys) - Math.min(...ys)) / 2;
    return Math.abs(rx - ry) < 1e-6 ? 'circle' : 'ellipse';
  }
  return 'free';
};

describe('snapping', () => {
  let p;
  before(async () => { p = await penPage(); });
  after(() => p.close());
  const shapes = [
    { name: 'line', pts: wobble(along([[10, 10], [220, 70]])), kind: 'line' },
    { name: 'triangle', pts: wobble(along([[20, 200], [220, 200], [120, 30], [24, 194]])), kind: 'triangle' },
    { name: 'box', pts: wobble(along([[30, 40], [250, 40], [250, 150], [30, 150], [30, 46]])), kind: 'box' },
    { name: 'square', pts: wobble(along([[30, 40], [180, 40], [180, 180], [30, 180], [30, 48]])), kind: 'square' },
    { name: 'circle', pts: wobble(ellipse(150, 150, 90, 84)), kind: 'circle' },
    { name: 'ellipse', pts: wobble(ellipse(150, 150, 120, 60)), kind: 'ellipse' },
    { name: 'scribble', pts: wobble(along([[20, 100], [220, 110], [30, 126], [210, 134], [24, 108]])), kind: 'free' },
  ];
  for (const s of shapes) {
    for (const dir of ['forward', 'backward']) {
      test(`a rough ${s.name} drawn ${dir} ${s.kind === 'free' ? 'stays a freehand curve' : `snaps to: ${s.kind}`}`, async () => {
        {
          const pts = dir === 'forward' ? s.pts : s.pts.slice().reverse();
          const out = await p.page.evaluate((pts) => window.tarvoOverlay.pen.penSnapStroke(pts, 1), pts);
          assert.equal(kind(out), s.kind);
          if (s.kind === 'line') assert.deepEqual(out, [pts[0], pts[pts.length - 1]]);
          if (s.kind === 'square') {
            // A side of (w + h) / 2 about the box's centre.
            const xs = pts.map((q) => q[0]);
            const ys = pts.map((q) => q[1]);
            const [w, h] = [Math.max(...xs) - Math.min(...xs), Math.max(...ys) - Math.min(...ys)];
            assert.ok(Math.abs(out[1][0] - out[0][0] - (w + h) / 2) < 1e-9);
            assert.ok(Math.abs((out[0][0] + out[1][0]) / 2 - (Math.max(...xs) + Math.min(...xs)) / 2) < 1e-9);
          }
          if (s.kind === 'free') assert.equal((out.length - 1) % 8, 0, 'simplified and refitted');
        }
      });
    }
  }

  test('curve refit passes through the kept points, and short strokes stay as they are', async () => {
    {
      const r = await p.page.evaluate((square) => {
        const pen = window.tarvoOverlay.pen;
        const pts = [[0, 0], [10, 0], [20, 10], [30, 10]];
        return {
          cat: pen.penCatmull(pts, 8),
          short: [pen.penSmoothStroke([[1, 1], [5, 5]], 1), pen.penSnapStroke([[1, 1], [1, 1]], 1)],
          straight: pen.penCatmull([[0, 0], [8, 0], [16, 0]], 4),
          rdp: pen.penRdp([[0, 0], [5, 0.5], [10, 0], [15, 6], [20, 0]], 1),
          corners: pen.penCorners(square, 12),
        };
      }, along([[0, 0], [100, 0], [100, 100], [0, 100], [0, 2]], 5));
      assert.equal(r.cat.length, 1 + 3 * 8);
      for (const [i, q] of [[0, [0, 0]], [8, [10, 0]], [16, [20, 10]], [24, [30, 10]]]) {
        assert.ok(Math.hypot(r.cat[i][0] - q[0], r.cat[i][1] - q[1]) < 1e-9, `point ${i}`);
      }
      assert.deepEqual(r.short, [[[1, 1], [5, 5]], [[1, 1], [1, 1]]]);
      assert.deepEqual(r.straight.map((q) => q[1]), new Array(9).fill(0));
      assert.deepEqual(r.rdp, [[0, 0], [10, 0], [15, 6], [20, 0]]);
      assert.deepEqual(r.corners.map((q) => q.map(Math.round)).sort(), [[0, 0], [0, 100], [100, 0], [100, 100]]);
    }
  });
});

describe('drawing on the snip', () => {
  const pick = async (p, node, sel) => {
    const n = await p.rect(node);
    await p.page.mouse.click(n.x, n.y);
    if (!sel) return;
    const r = await p.page.evaluate((sel) => {
      const b = document.querySelector(sel).getBoundingClientRect();
      return [b.left + b.width / 2, b.top + b.height / 2];
    }, sel);
    await p.page.mouse.click(...r);
  };

  test('a click commits a two-point dot with the pencil and with Snap; fill washes Snap marks only', async () => {
    const p = await penPage({}, { storage: { 'tarvo-pen-fill': '1' } });
    try {
      await p.edit();
      await p.drag([[40, 40], [40, 40]]);
      await pick(p, 'pen-node-pen', '[data-tool="shape"]');
      await p.drag([[80, 80], [80, 80]]);
      await p.drag(along([[30, 40], [250, 40], [250, 150], [30, 150], [30, 46]], 3));
      const m = (await p.pen()).marks;
      assert.deepEqual(m.map((x) => [x.pts.length, x.fill]), [[2, false], [2, true], [5, true]]);
      assert.deepEqual(m[0].pts, [[40, 40], [40, 40]]);
      assert.deepEqual(round(m[2].pts), [[30, 40], [250, 40], [250, 150], [30, 150], [30, 40]]);
    } finally {
      await p.close();
    }
  });

  test('moves a busy page gets merged into one event still draw their corners', async () => {
    const p = await penPage();
    try {
      await p.edit();
      await pick(p, 'pen-node-pen', '[data-tool="shape"]');
      const r = await p.rect('pen-canvas');
      // Image pixels to the page's, as the drags do (the snip is 400x300).
      const at = ([x, y]) => [r.left + x * r.width / 400, r.top + y * r.height / 300];
      const path = along([[30, 40], [250, 40], [250, 150], [30, 150], [30, 46]], 3).map(at);
      await p.page.mouse.move(...at([30, 40]));
      await p.page.mouse.down();
      // Two events only, each carrying the moves merged into it, as the
      // engine hands them over when the page falls behind.
      await p.page.evaluate((path) => {
        const ev = (x, y) => new PointerEvent('pointermove', {
          clientX: x, clientY: y, pointerId: 1, pointerType: 'mouse', buttons: 1, isPrimary: true,
        });
        const half = Math.floor(path.length / 2);
        for (const part of [path.slice(1, half), path.slice(half)]) {
          const last = part[part.length - 1];
          const e = new PointerEvent('pointermove', {
            clientX: last[0], clientY: last[1], pointerId: 1, pointerType: 'mouse', buttons: 1,
            isPrimary: true, bubbles: true,
          });
          // The test page is not a secure context, where the engine keeps the list.
          const merged = part.map(([x, y]) => ev(x, y));
          Object.defineProperty(e, 'getCoalescedEvents', { value: () => merged });
          document.getElementById('pen-canvas').dispatchEvent(e);
        }
      }, path);
      await p.page.mouse.move(...at([30, 46]));
      await p.page.mouse.up();
      const [m] = (await p.pen()).marks;
      assert.deepEqual(round(m.pts), [[30, 40], [250, 40], [250, 150], [30, 150], [30, 40]]);
    } finally {
      await p.close();
    }
  });

  test('the pencil smooths its stroke and keeps both ends', async () => {
    const p = await penPage();
    try {
      await p.edit();
      const pts = along([[20, 20], [120, 60], [220, 20], [300, 120]], 3);
      await p.drag(pts);
      const [m] = (await p.pen()).marks;
      assert.deepEqual(round([m.pts[0], m.pts[m.pts.length - 1]]), [[20, 20], [300, 120]]);
      assert.equal((m.pts.length - 1) % 8, 0);
      assert.ok(m.pts.length < pts.length + 2, 'simplified');
    } finally {
      await p.close();
    }
  });

  test('an arrow under 8 image pixels commits nothing and takes no snapshot; a longer one grows its head', async () => {
    const p = await penPage();
    try {
      await p.edit();
      await pick(p, 'pen-node-pen', '[data-tool="arrow"]');
      await p.drag([[50, 50], [54, 53], [55, 55]]);
      let s = await p.pen();
      assert.deepEqual(s.marks, []);
      assert.deepEqual(s.history, { undo: 0, redo: 0 });
      await p.drag([[50, 50], [100, 50], [150, 50]]);
      s = await p.pen();
      const [tail, tip, w1, tip2, w2] = s.marks[0].pts;
      assert.deepEqual([tail, tip, tip2], [[50, 50], [150, 50], [150, 50]]);
      // Head max(14, 0.18 × 100) × 1 at ±30°.
      const near = (a, b) => assert.ok(Math.hypot(a[0] - b[0], a[1] - b[1]) < 1e-9, `${a} is not ${b}`);
      near(w1, [150 - 18 * Math.cos(Math.PI / 6), 50 - 18 * Math.sin(Math.PI / 6)]);
      near(w2, [150 - 18 * Math.cos(Math.PI / 6), 50 + 18 * Math.sin(Math.PI / 6)]);
      assert.equal(s.history.undo, 1);
    } finally {
      await p.close();
    }
  });

  test('fifty snapshots are kept: the first of 51 marks can no longer be undone', async () => {
    const p = await penPage();
    try {
      await p.edit();
      for (let i = 0; i < 51; ++i) await p.drag([[10 + 7 * (i % 50), 10 + 20 * Math.floor(i / 50)], [10 + 7 * (i % 50), 10 + 20 * Math.floor(i / 50)]]);
      assert.deepEqual((await p.pen()).history, { undo: 50, redo: 0 });
      for (let i = 0; i < 55; ++i) await p.page.keyboard.press('Control+z');
      const s = await p.pen();
      assert.equal(s.marks.length, 1);
      assert.deepEqual(s.history, { undo: 0, redo: 50 });
      assert.equal(await p.page.evaluate(() => document.getElementById('pen-node-undo').disabled), true);
    } finally {
      await p.close();
    }
  });

  test('a new mark after an undo empties the redo stack', async () => {
    const p = await penPage();
    try {
      await p.edit();
      await p.drag([[10, 10], [10, 10]]);
      await p.drag([[20, 20], [20, 20]]);
      const undo = await p.rect('pen-node-undo');
      await p.page.mouse.click(undo.x, undo.y);
      assert.deepEqual((await p.pen()).history, { undo: 1, redo: 1 });
      assert.equal(await p.page.evaluate(() => document.getElementById('pen-node-redo').disabled), false);
      await p.drag([[30, 30], [30, 30]]);
      assert.deepEqual((await p.pen()).history, { undo: 2, redo: 0 });
      assert.equal(await p.page.evaluate(() => document.getElementById('pen-node-redo').disabled), true);
      await p.page.keyboard.press('Control+y');
      assert.deepEqual((await p.pen()).marks.map((m) => m.pts[0]), [[10, 10], [30, 30]]);
    } finally {
      await p.close();
    }
  });

  test('the grab moves a mark by the pointer, past the snip edge unclamped, in one undo step', async () => {
    const p = await penPage();
    try {
      await p.edit();
      await p.drag([[10, 10], [10, 10]]);
      await p.drag([[100, 100], [100, 100]]);
      await pick(p, 'pen-node-move');
      await p.drag([[101, 100], [50, 100], [-40, 90]]);
      const s = await p.pen();
      // The pointer left the snip at x = -40 (image pixels): the mark went along.
      const moved = s.marks[1].pts;
      assert.ok(moved[0][0] < 0, `moved to ${moved[0]}`);
      assert.deepEqual(s.marks[0].pts, [[10, 10], [10, 10]]);
      assert.equal(s.history.undo, 3);
      await p.page.keyboard.press('Control+z');
      assert.deepEqual((await p.pen()).marks[1].pts, [[100, 100], [100, 100]]);
      // A press on nothing selects nothing and takes no snapshot.
      await p.drag([[300, 250], [300, 250]]);
      assert.equal((await p.pen()).history.undo, 2);
    } finally {
      await p.close();
    }
  });

  test('a drag that began with the catch draws from the catch press', async () => {
    const answer = (() => { let open; const g = new Promise((r) => { open = r; }); g.open = open; return g; })();
    const p = await penPage({ answers: { pen_catch: () => answer } });
    try {
      await p.count();
      const r = await p.rect('pen-img');
      const at = (x, y) => [r.left + x, r.top + y];
      await p.page.mouse.move(...at(40, 40));
      await p.page.mouse.down();
      await until('pen_catch', () => p.cmds('pen_catch').length === 1);
      await p.page.mouse.move(...at(60, 40));
      answer.open(true);
      await until('the editor', async () => (await p.pen()).state === 'edit');
      for (let x = 62; x <= 140; x += 3) await p.page.mouse.move(...at(x, 40));
      await p.page.mouse.up();
      const [m] = (await p.pen()).marks;
      assert.deepEqual(m.pts[0], [40, 40]);
      assert.deepEqual(m.pts[m.pts.length - 1], [140, 40]);
      await until('the report', () => p.logs().includes('early-draw armed: tool=pencil (catch drag)'));
    } finally {
      await p.close();
    }
  });

  test('a still press that caught does not draw', async () => {
    const p = await penPage();
    try {
      await p.count();
      const r = await p.rect('pen-img');
      await p.page.mouse.move(r.x, r.y);
      await p.page.mouse.down();
      await until('the editor', async () => (await p.pen()).state === 'edit');
      await p.page.mouse.up();
      assert.deepEqual((await p.pen()).marks, []);
    } finally {
      await p.close();
    }
  });

  test('a stroke drawn step by step shows what a whole redraw of it shows', async () => {
    // At its own size, and scaled down to fit the window; over a mark drawn
    // before, which it crosses, and over itself.
    for (const snip of [[400, 300], [2400, 1500]]) {
      const p = await penPage({}, { snip });
      try {
        await p.edit();
        const r = await p.rect('pen-canvas');
        const at = (pts) => pts.map(([x, y]) => [r.left + x * r.width, r.top + y * r.height]);
        const first = at(along([[0.5, 0.05], [0.45, 0.95]], 0.02));
        await p.page.mouse.move(...first[0]);
        await p.page.mouse.down();
        for (const q of first.slice(1)) await p.page.mouse.move(...q);
        await p.page.mouse.up();
        await p.run(17);
        const pts = at(along([[0.1, 0.2], [0.8, 0.3], [0.2, 0.7], [0.9, 0.9], [0.15, 0.25]], 0.02));
        await p.page.mouse.move(...pts[0]);
        await p.page.mouse.down();
        for (const q of pts.slice(1)) {
          await p.page.mouse.move(...q);
          await p.run(17);  // a frame for each step
        }
        const pixels = () => p.page.evaluate(() => {
          const c = document.getElementById('pen-canvas');
          return Array.from(c.getContext('2d').getImageData(0, 0, c.width, c.height).data);
        });
        const stepped = await pixels();
        await p.page.evaluate(() => window.tarvoOverlay.pen.redraw());
        const whole = await pixels();
        // The same to the edge of a pixel's smoothing: a step that missed
        // part of its segment, or of a mark it crossed, leaves whole runs of
        // pixels wrong.
        let off = 0;
        for (let i = 3; i < whole.length; i += 4) if (Math.abs(whole[i] - stepped[i]) > 64) off += 1;
        assert.ok(off <= 2, `snip ${snip}: ${off} pixels differ`);
        await p.page.mouse.up();
      } finally {
        await p.close();
      }
    }
  });

  test('a step of a stroke is inked without waiting for a frame', async () => {
    const p = await penPage();
    try {
      await p.edit();
      const r = await p.rect('pen-canvas');
      await p.page.mouse.move(r.left + 40, r.top + 150);
      await p.page.mouse.down();
      for (let x = 44; x <= 120; x += 4) {
        await p.page.mouse.move(r.left + x, r.top + 150);
        await p.run(17);
      }
      // The ink that the smoothed tip has reached along the row.
      const inked = () => p.page.evaluate(() => {
        const c = document.getElementById('pen-canvas');
        const d = c.getContext('2d').getImageData(0, 150, c.width, 1).data;
        let end = 0;
        for (let i = 0; i < d.length; i += 4) if (d[i + 3] === 255 && d[i] === 0xd9) end = i / 4;
        return end;
      });
      const before = await inked();
      // A frame's first step shows before that frame runs.
      await p.page.mouse.move(r.left + 124, r.top + 150);
      const after = await inked();
      assert.ok(after > before, `the ink ended at ${before} and still ends at ${after}`);
      await p.page.mouse.up();
    } finally {
      await p.close();
    }
  });

  test('the preview puts the ink on the pixels the rasteriser fills', async () => {
    // A 400x300 snip shown at its own size: brush radius 1.5, keyline 3.5.
    const p = await penPage();
    try {
      await p.edit();
      await p.drag([[100, 50], [160, 50], [220, 50]]);
      const col = await p.page.evaluate(() => {
        const c = document.getElementById('pen-canvas');
        const d = c.getContext('2d').getImageData(160, 0, 1, 100).data;
        const out = [];
        for (let y = 44; y <= 56; ++y) out.push([y, d[y * 4], d[y * 4 + 1], d[y * 4 + 2], d[y * 4 + 3]]);
        return out;
      });
      const inkRows = col.filter(([, r, g, b, a]) => a === 255 && r === 0xd9 && g === 0x4f && b === 0x3d).map((x) => x[0]);
      // The rasteriser covers a pixel by r + 0.5 − its distance from the
      // centre line: rows 49..51 in ink, 47..53 in the keyline.
      assert.deepEqual(inkRows, [49, 50, 51]);
      const halo = col.filter(([, , , , a]) => a > 0).map((x) => x[0]);
      assert.deepEqual([halo[0], halo[halo.length - 1]], [47, 53]);
    } finally {
      await p.close();
    }
  });
});
