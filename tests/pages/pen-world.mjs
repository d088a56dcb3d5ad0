// The overlay page with the pen's commands answered by the test, on a
// controlled clock (timers and performance.now move only when told).
import { deflateSync } from 'node:zlib';
import { holdClock, openPage, runFor } from './harness.mjs';

export const pause = (ms) => new Promise((r) => setTimeout(r, ms));
export async function until(what, fn) {
  for (let i = 0; i < 300; ++i) {
    const v = await fn();
    if (v) return v;
    await pause(10);
  }
  throw new Error(`timed out waiting for ${what}`);
}

// A w x h PNG in one colour with a darker band across its middle.
export function png(w, h) {
  const crcTable = Array.from({ length: 256 }, (_, n) => {
    let c = n;
    for (let k = 0; k < 8; ++k) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    return c >>> 0;
  });
  const crc = (buf) => {
    let c = 0xffffffff;
    for (const b of buf) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
    return (c ^ 0xffffffff) >>> 0;
  };
  const chunk = (type, data) => {
    const len = Buffer.alloc(4);
    len.writeUInt32BE(data.length);
    const td = Buffer.concat([Buffer.from(type), data]);
    const c = Buffer.alloc(4);
    c.writeUInt32BE(crc(td));
    return Buffer.concat([len, td, c]);
  };
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(w, 0);
  ihdr.writeUInt32BE(h, 4);
  ihdr[8] = 8; ihdr[9] = 2;
  const rows = [];
  for (let y = 0; y < h; ++y) {
    const row = Buffer.alloc(1 + w * 3);
    const band = Math.abs(y - h / 2) < h / 8;
    for (let x = 0; x < w; ++x) row.set(band ? [90, 120, 160] : [226, 232, 240], 1 + x * 3);
    rows.push(row);
  }
  return Buffer.concat([
    Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]),
    chunk('IHDR', ihdr), chunk('IDAT', deflateSync(Buffer.concat(rows))), chunk('IEND', Buffer.alloc(0)),
  ]);
}

export const W = 1920;
export const H = 1080;
export const PEN_URL = 'http://tarvo-pen.tarvo.test/pen.jpg?t=1';

// `world.answers[name]` answers a command: a value, or a function of the
// arguments (it may return a promise, or throw to reject). `world.settings`
// answers get_settings.
export async function penPage(world = {}, { width = W, height = H, storage = null, snip = [400, 300] } = {}) {
  const w = { settings: { context_stamp: true, perch_side: 'right' }, answers: {}, ...world };
  const body = png(snip[0], snip[1]);
  const p = await openPage('overlay.html', {
    width,
    height,
    images: { 'tarvo-pen': () => ({ status: 200, contentType: 'image/png', body }) },
    clock: 0,
    before: async (page) => {
      if (storage) {
        await page.addInitScript((s) => {
          for (const [k, v] of Object.entries(s)) window.localStorage.setItem(k, v);
        }, storage);
      }
    },
    invoke: async (name, args) => {
      if (name in w.answers) {
        const a = w.answers[name];
        return typeof a === 'function' ? a(args) : a;
      }
      if (name === 'get_settings') return w.settings;
      if (['web_log', 'pen_count_shown', 'pen_release', 'pen_discard', 'pen_send', 'pen_coop', 'pen_export'].includes(name)) return null;
      if (name === 'pen_catch') return true;
      throw new Error(`command ${name} not found`);
    },
  });
  await holdClock(p.page, 1000);
  p.world = w;
  p.cmds = (name) => p.calls.filter((c) => c.cmd === name);
  p.logs = () => p.cmds('web_log').map((c) => c.args.msg);
  p.run = (ms) => runFor(p.page, ms);
  p.pen = () => p.page.evaluate(() => {
    const s = window.tarvoOverlay.pen;
    return { state: s.state(), marks: s.marks(), history: s.history(), ...s.choices() };
  });
  p.rect = (id) => p.page.evaluate((id) => {
    const r = document.getElementById(id).getBoundingClientRect();
    return { left: r.left, top: r.top, width: r.width, height: r.height, x: r.left + r.width / 2, y: r.top + r.height / 2 };
  }, id);
  p.text = (id) => p.page.evaluate((id) => document.getElementById(id).textContent, id);
  p.shown = (id) => p.page.evaluate((id) => {
    const e = document.getElementById(id);
    return getComputedStyle(e).display !== 'none' && getComputedStyle(e).visibility !== 'hidden'
      && e.getClientRects().length > 0;
  }, id);
  // Shows the count card; answers once the card has said it is on screen (its
  // picture decoded and painted), when its count starts.
  p.count = async (opts = {}) => {
    const before = p.cmds('pen_count_shown').length;
    await p.page.evaluate(([url, sw, sh, o]) => window.__tarvoPenCount(
      url, sw, sh, o.ticks ?? 3, o.tips ?? 'hints', o.target ?? 'Notes', o.coopBound ?? false),
    [PEN_URL, snip[0], snip[1], opts]);
    // A millisecond at a time, so that the count starts where the clock stops.
    for (let i = 0; i < 400 && p.cmds('pen_count_shown').length === before; ++i) {
      await p.run(1);
      await pause(2);
    }
  };
  p.edit = async (opts = {}) => {
    await p.count(opts);
    const r = await p.rect('pen-img');
    await p.page.mouse.click(r.x, r.y);
    await until('the editor', async () => (await p.pen()).state === 'edit');
    await until('the settings', () => p.cmds('get_settings').length > 0);
    await pause(20);
  };
  // A drag over the snip in image pixels (the snip is shown at its own size).
  p.drag = async (pts) => {
    const r = await p.rect('pen-canvas');
    const sx = r.width / snip[0];
    const sy = r.height / snip[1];
    const at = ([x, y]) => [r.left + x * sx, r.top + y * sy];
    await p.page.mouse.move(...at(pts[0]));
    await p.page.mouse.down();
    for (const q of pts.slice(1)) await p.page.mouse.move(...at(q));
    await p.page.mouse.up();
  };
  return p;
}
