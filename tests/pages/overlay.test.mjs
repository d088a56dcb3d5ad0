// The overlay's snip surface: the mouse lane draws the hook's drag from
// mb4_poll, the keyboard lane submits its own selection, Esc dismisses.
import assert from 'node:assert/strict';
import { after, test } from 'node:test';
import { closeBrowser, openPage } from './harness.mjs';

after(closeBrowser);

const pause = (ms) => new Promise((r) => setTimeout(r, ms));
async function until(what, fn) {
  for (let i = 0; i < 100; ++i) {
    const v = await fn();
    if (v) return v;
    await pause(20);
  }
  throw new Error(`timed out waiting for ${what}`);
}

// A 1x1 PNG for the backdrop.
const PIXEL = Buffer.from(
  '89504e470d0a1a0a0000000d4948445200000001000000010806000000' +
    '1f15c4890000000d49444154789c6360686060f80f0002840180fa05561d0000000049454e44ae426082',
  'hex',
);

// The page with mb4_poll answered from `poll.state`, each answer `poll.delay` late.
async function overlay({ width = 800, height = 600, poll = null, extra = {} } = {}) {
  const stats = { inFlight: 0, maxInFlight: 0, polls: 0 };
  const p = await openPage('overlay.html', {
    width,
    height,
    invoke: async (name, args) => {
      if (name === 'mb4_poll' && poll) {
        stats.polls += 1;
        stats.inFlight += 1;
        stats.maxInFlight = Math.max(stats.maxInFlight, stats.inFlight);
        await pause(poll.delay ?? 0);
        stats.inFlight -= 1;
        if (poll.fail) throw new Error('hook gone');
        return poll.state;
      }
      if (name in extra) return extra[name](args);
      if (['web_log', 'dismiss_overlay', 'commit_crop', 'pen_release'].includes(name)) return null;
      throw new Error(`command ${name} not found`);
    },
    images: { 'tarvo-freeze': () => ({ status: 200, contentType: 'image/png', body: PIXEL }) },
  });
  p.stats = stats;
  p.cmds = (name) => p.calls.filter((c) => c.cmd === name);
  return p;
}

const box = (p, id) =>
  p.page.evaluate((id) => {
    const e = document.getElementById(id);
    const r = e.getBoundingClientRect();
    return { shown: getComputedStyle(e).display !== 'none', left: r.left, top: r.top, width: r.width, height: r.height };
  }, id);
const pill = (p) => p.page.evaluate(() => document.getElementById('courier-name').textContent);

test('the mouse lane draws the hook drag in CSS pixels of the true frame size', async () => {
  const poll = { state: { active: true, x1: 300, y1: 150, x2: 600, y2: 450, diverting: false }, delay: 15 };
  const p = await overlay({ width: 2000, height: 1000, poll });
  try {
    // A 3000x1500 frame on a 2000 px wide window (150 %).
    await p.page.evaluate(() => window.__tarvoShow('mouse', 3000, 1500, 'Slack', false));
    const sel = await until('the selection', async () => {
      const b = await box(p, 'selection');
      return b.shown && b.width > 0 ? b : null;
    });
    assert.deepEqual({ l: sel.left, t: sel.top, w: sel.width, h: sel.height }, { l: 200, t: 100, w: 200, h: 200 });
    assert.equal(await pill(p), 'Slack');
    // The courier rides the dragging corner.
    const c = await box(p, 'courier');
    assert.ok(c.shown);
    assert.equal(c.left, 400 + 18);

    // A wheel flick toward the user diverts to the Coop; away turns it back.
    poll.state = { ...poll.state, diverting: true };
    await until('the Coop pill', async () => (await pill(p)) === 'the Coop');
    poll.state = { ...poll.state, diverting: false, x2: 150 };  // dragged back past the start
    await until('the name again', async () => (await pill(p)) === 'Slack');
    const back = await until('the flipped box', async () => {
      const b = await box(p, 'selection');
      return b.left === 100 ? b : null;
    });
    assert.equal(back.width, 100);

    // The drag ends: everything goes, and the loop stops.
    poll.state = { ...poll.state, active: false };
    await until('the idle surface', async () => !(await box(p, 'selection')).shown);
    assert.equal((await box(p, 'courier')).shown, false);
    const polls = p.stats.polls;
    await pause(150);
    assert.equal(p.stats.polls, polls);
    assert.equal(p.stats.maxInFlight, 1);
    assert.deepEqual(p.violations, []);
    assert.deepEqual(p.errors, []);
  } finally {
    await p.close();
  }
});

test('over a natively drawn frame the page paints nothing during the drag, but keeps the release point', async () => {
  const poll = { state: { active: true, x1: 100, y1: 100, x2: 300, y2: 200, diverting: false } };
  const p = await overlay({ poll });
  try {
    await p.page.evaluate(() => window.__tarvoShow('mouse', 800, 600, 'Slack', false, true));
    await until('a few polls', async () => p.stats.polls > 3);
    await p.page.evaluate(() => window.__tarvoBackdrop('tarvo-freeze://localhost/freeze.jpg?t=1'));
    poll.state = { ...poll.state, x2: 320, diverting: true };
    await until('the moved corner', async () =>
      p.page.evaluate(() => window.tarvoOverlay.lastReleaseX === 320));
    await pause(150);
    const dims = await p.page.evaluate(() =>
      [...document.querySelectorAll('.dim')].filter((e) => getComputedStyle(e).display !== 'none').length);
    assert.equal(dims, 0);
    assert.equal((await box(p, 'selection')).shown, false);
    assert.equal((await box(p, 'courier')).shown, false);
    assert.equal(await p.page.evaluate(() => document.getElementById('backdrop').hasAttribute('src')), false);
    assert.equal(await p.page.evaluate(() => window.tarvoOverlay.lastReleaseY), 200);

    // The next snip without the native layer draws its own again.
    await p.page.evaluate(() => window.__tarvoShow('mouse', 800, 600, 'Slack', false));
    await until('the page dimming', async () => (await box(p, 'selection')).shown);
    await until('the page pill', async () => (await box(p, 'courier')).shown);
    assert.deepEqual(p.errors, []);
  } finally {
    await p.close();
  }
});

test('a failed poll ends the loop as if the drag were over', async () => {
  const poll = { state: { active: true, x1: 10, y1: 10, x2: 50, y2: 50, diverting: false } };
  const p = await overlay({ poll });
  try {
    await p.page.evaluate(() => window.__tarvoShow('mouse', 800, 600, '', false));
    await until('the selection', async () => (await box(p, 'selection')).shown);
    poll.fail = true;
    await until('the idle surface', async () => !(await box(p, 'selection')).shown);
    const polls = p.stats.polls;
    await pause(100);
    assert.equal(p.stats.polls, polls);
    // An empty label keeps the last destination's name.
    assert.equal(await pill(p), 'your last app');
  } finally {
    await p.close();
  }
});

test('the backdrop shows the frozen picture, unless the follow bird has the surface', async () => {
  const poll = { state: { active: true, x1: 10, y1: 10, x2: 50, y2: 50, diverting: false } };
  const p = await overlay({ poll });
  try {
    const url = 'http://tarvo-freeze.tarvo.test/freeze.jpg?t=1';
    const src = () => p.page.evaluate(() => document.getElementById('backdrop').getAttribute('src'));
    // Following, with no cut on the surface: a late picture is ignored.
    await p.page.evaluate((u) => {
      window.tarvoOverlay.followActive = true;
      window.tarvoOverlay.suppressFollow = false;
      window.__tarvoBackdrop(u);
    }, url);
    assert.equal(await src(), null);
    await p.page.evaluate((u) => {
      window.__tarvoShow('mouse', 800, 600, 'Slack', true);
      window.__tarvoBackdrop(u);
    }, url);
    assert.equal(await src(), url);
    await until('the picture', () =>
      p.page.evaluate(() => getComputedStyle(document.getElementById('backdrop')).visibility === 'visible'));
    await p.page.evaluate(() => window.__tarvoIdle());
    assert.equal(await src(), null);
    assert.deepEqual(p.violations, []);
  } finally {
    await p.close();
  }
});

test('the keyboard lane clamps its selection to the frame before commit_crop', async () => {
  const p = await overlay();
  try {
    await p.page.evaluate(() => window.__tarvoShow('keyboard', 800, 600, 'Notes', false));
    await p.page.mouse.move(700, 500);
    await p.page.mouse.down();
    await p.page.mouse.move(760, 560);
    assert.equal(await pill(p), 'Notes');
    const b = await box(p, 'selection');
    assert.deepEqual({ l: b.left, t: b.top, w: b.width, h: b.height }, { l: 700, t: 500, w: 60, h: 60 });
    // Released past the window's corner.
    await p.page.evaluate(() =>
      window.dispatchEvent(new PointerEvent('pointerup', { clientX: 1000, clientY: 900, button: 0 })));
    await until('commit_crop', () => p.cmds('commit_crop').length === 1);
    assert.deepEqual(p.cmds('commit_crop')[0].args, { x: 700, y: 500, width: 100, height: 100 });
    assert.equal((await box(p, 'selection')).shown, false);
  } finally {
    await p.close();
  }
});

test('the keyboard lane scales CSS pixels to frame pixels', async () => {
  const p = await overlay();
  try {
    await p.page.evaluate(() => window.__tarvoShow('keyboard', 1600, 1200, 'Notes', false));
    await p.page.mouse.move(100, 50);
    await p.page.mouse.down();
    await p.page.mouse.move(300, 250);
    await p.page.mouse.up();
    await until('commit_crop', () => p.cmds('commit_crop').length === 1);
    assert.deepEqual(p.cmds('commit_crop')[0].args, { x: 200, y: 100, width: 400, height: 400 });
  } finally {
    await p.close();
  }
});

test('a keyboard-lane misclick dismisses, but never ends a session', async () => {
  for (const inSession of [false, true]) {
    const p = await overlay();
    try {
      await p.page.evaluate((s) => window.__tarvoShow('keyboard', 800, 600, 'Notes', s), inSession);
      await p.page.mouse.move(200, 200);
      assert.equal(await pill(p), inSession ? 'click + drag to snip' : 'Notes');
      await p.page.mouse.down();
      await p.page.mouse.move(203, 203);
      assert.equal(await pill(p), 'Notes');  // named once the user aims
      await p.page.mouse.up();
      await pause(100);
      assert.equal(p.cmds('dismiss_overlay').length, inSession ? 0 : 1);
      assert.equal(p.cmds('commit_crop').length, 0);
      if (inSession) {
        assert.equal(await pill(p), 'click + drag to snip');
        assert.equal((await box(p, 'selection')).shown, false);
      }
    } finally {
      await p.close();
    }
  }
});

test('Esc dismisses the overlay, or skips the pen countdown', async () => {
  const p = await overlay();
  try {
    await p.page.evaluate(() => window.__tarvoShow('keyboard', 800, 600, 'Notes', false));
    await p.page.keyboard.press('Escape');
    await until('dismiss_overlay', () => p.cmds('dismiss_overlay').length === 1);
    await p.page.evaluate(() => { window.tarvoOverlay.penState = 'countdown'; });
    await p.page.keyboard.press('Escape');
    await until('pen_release', () => p.cmds('pen_release').length === 1);
    await p.page.evaluate(() => { window.tarvoOverlay.penState = 'editor'; });
    await p.page.keyboard.press('Escape');
    await pause(100);
    assert.equal(p.cmds('dismiss_overlay').length, 1);
    assert.equal(p.cmds('pen_release').length, 1);
  } finally {
    await p.close();
  }
});

test('a show or idle while the pen is busy is reported and goes on', async () => {
  const p = await overlay();
  try {
    await p.page.evaluate(() => {
      window.tarvoOverlay.penState = 'editor';
      window.__tarvoShow('mouse', 800, 600, 'Notes', false);
      window.__tarvoIdle();
    });
    const logs = () => p.cmds('web_log').map((c) => c.args.msg);
    await until('both reports', () => logs().length >= 3);
    assert.ok(logs().includes('tarvoShow while pen state=editor'));
    assert.ok(logs().includes('tarvoIdle while pen state=editor'));
  } finally {
    await p.close();
  }
});
