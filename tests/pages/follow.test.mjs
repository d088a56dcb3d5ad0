// The overlay's follow bird: it trails the cursor during a session.
import assert from 'node:assert/strict';
import { after, describe, test } from 'node:test';
import { closeBrowser } from './harness.mjs';
import { H, W, near, overlay } from './clocked.mjs';

after(closeBrowser);

describe('follow bird', () => {
  const start = (p, kind) => p.page.evaluate((k) => window.__tarvoFollowStart(k), kind);

  test('a summoned bird appears beside the cursor with its coaching pill', async () => {
    const p = await overlay({ cursor: { x: 500, y: 500 } });
    try {
      await start(p);  // no kind: a summon
      await p.frame();
      const b = await p.box('follow-bird');
      assert.ok(b.shown);
      near(b.x, 516, 'bird x', 0.5);
      near(b.y, 470, 'bird y', 0.5);
      // The pill types itself two characters at a time and rides above right.
      await p.frames(3);
      const partial = (await p.box('follow-pill')).text;
      assert.ok(partial.length > 0 && partial.length < 'hold Ctrl + drag to cut'.length, partial);
      await p.frames(20);
      const pill = await p.box('follow-pill');
      const at = await p.page.evaluate(() => [window.tarvoOverlay.follow.x, window.tarvoOverlay.follow.y]);
      assert.equal(pill.text, 'hold Ctrl + drag to cut');
      near(pill.left, at[0] + 12, 'pill left');
      near(pill.top, at[1] - 30, 'pill top');
      await p.run(3600);
      await p.frame();
      assert.equal((await p.box('follow-pill')).shown, false);
      assert.equal(p.cmds('get_settings').length, 1);
      assert.deepEqual(p.errors, []);
      assert.deepEqual(p.violations, []);
    } finally {
      await p.close();
    }
  });

  test('by the screen edges the pill stays whole on the screen', async () => {
    for (const cursor of [{ x: W - 4, y: 500 }, { x: W - 4, y: 4 }, { x: 4, y: H - 4 }]) {
      const p = await overlay({ cursor });
      try {
        await start(p);
        await p.frames(24);  // typed in full
        const pill = await p.page.evaluate(() => {
          const r = document.getElementById('follow-pill').getBoundingClientRect();
          return { left: r.left, top: r.top, right: r.right, bottom: r.bottom };
        });
        const at = JSON.stringify(cursor);
        assert.ok(pill.left >= 8 && pill.right <= W - 8, `${at}: ${pill.left}..${pill.right}`);
        assert.ok(pill.top >= 8 && pill.bottom <= H - 8, `${at}: ${pill.top}..${pill.bottom}`);
      } finally {
        await p.close();
      }
    }
  });

  test('off the monitor the bird hides and follow_hop goes at most every 200 ms', async () => {
    const p = await overlay({ cursor: { x: 500, y: 500 } });
    try {
      await start(p, 'resume');
      await p.frame();
      assert.ok((await p.box('follow-bird')).shown);
      p.world.cursor = { x: 2500, y: 500, on_monitor: false };
      await p.frames(63);  // 1008 ms
      const hops = p.cmds('follow_hop').length;
      assert.ok(hops >= 4 && hops <= 5, `${hops} hops in a second`);
      assert.equal((await p.box('follow-bird')).shown, false);
      // No answer at all: hidden, and no hop without knowing where the cursor is.
      p.world.cursor = null;
      await p.frames(30);
      assert.equal(p.cmds('follow_hop').length, hops);
      assert.equal((await p.box('follow-bird')).shown, false);
      // Back on this monitor: re-seeded beside the cursor.
      p.world.cursor = { x: 300, y: 200 };
      await p.frame();
      const b = await p.box('follow-bird');
      assert.ok(b.shown);
      near(b.x, 316, 'bird x', 0.5);
      near(b.y, 170, 'bird y', 0.5);
    } finally {
      await p.close();
    }
  });

  test('a return glide sends follow_ready once, when it has landed', async () => {
    const p = await overlay({ cursor: { x: 500, y: 500 } });
    try {
      await start(p, 'return');
      await p.frame();
      const b = await p.box('follow-bird');
      // Glides in from up and to the right of its place beside the cursor.
      assert.ok(b.x > 516 + 60 && b.y < 470 - 40, JSON.stringify(b));
      assert.equal(p.cmds('follow_ready').length, 0);
      let frames = 1;
      while (p.cmds('follow_ready').length === 0 && frames < 200) {
        await p.frame();
        frames += 1;
      }
      assert.equal(p.cmds('follow_ready').length, 1);
      const landed = await p.box('follow-bird');
      assert.ok(Math.hypot(landed.x - 516, landed.y - 470) < 55, JSON.stringify(landed));
      await p.frames(60);
      assert.equal(p.cmds('follow_ready').length, 1);
    } finally {
      await p.close();
    }
  });

  test('a bird that goes quiet mid-glide still sends follow_ready, once', async () => {
    const p = await overlay({ cursor: { x: 500, y: 500 } });
    try {
      await start(p, 'return');
      await p.run(45001);
      await p.frame();
      assert.equal(p.cmds('follow_ready').length, 1);
      await p.frames(10);
      assert.equal(p.cmds('follow_ready').length, 1);
    } finally {
      await p.close();
    }
  });

  for (const c of [
    { name: 'hints', settings: { tip_level: 'hints' }, reminds: true },
    { name: 'absent', settings: {}, reminds: true },
    { name: 'minimal', settings: { tip_level: 'minimal' }, reminds: false },
  ]) {
    test(`quiet mode rests the bird in the corner; tip level ${c.name} ${c.reminds ? 'reminds' : 'never reminds'}`, async () => {
      const p = await overlay({ cursor: { x: 500, y: 500 }, settings: c.settings });
      try {
        await start(p, 'resume');
        await p.frame();
        await p.run(44900);
        await p.frame();
        assert.equal(await p.page.evaluate(() => window.tarvoOverlay.follow.quiet), false);
        await p.run(200);
        await p.frame();
        const q = await p.page.evaluate(() => {
          const e = document.getElementById('follow-bird');
          return {
            quiet: window.tarvoOverlay.follow.quiet,
            transform: e.style.transform, opacity: e.style.opacity, transition: e.style.transition,
          };
        });
        assert.equal(q.quiet, true);
        assert.equal(q.transform, `translate(${W - 70}px, ${H - 104}px)`);
        assert.match(q.transition, /700ms/);
        const remind = 'still with you — Ctrl+drag snips · the hotkey ends the session';
        await p.frames(60);
        const pill = await p.box('follow-pill');
        assert.equal(pill.shown, c.reminds);
        assert.equal(pill.text, c.reminds ? remind : '');
        assert.equal(await p.page.evaluate(() => document.getElementById('follow-bird').style.opacity),
          c.reminds ? '0.85' : '0.32');
        // Cursor moves never wake it; the reminder comes back every 180 s.
        p.world.cursor = { x: 900, y: 300 };
        await p.run(5000);
        await p.frame();
        assert.equal(await p.page.evaluate(() => document.getElementById('follow-bird').style.opacity), '0.32');
        assert.equal((await p.box('follow-pill')).shown, false);
        await p.run(180000);
        await p.frame();
        assert.equal((await p.box('follow-pill')).shown, c.reminds);
        // A follow start wakes it.
        await start(p, 'resume');
        await p.frame();
        const awake = await p.page.evaluate(() => {
          const e = document.getElementById('follow-bird');
          return { quiet: window.tarvoOverlay.follow.quiet, opacity: e.style.opacity, transition: e.style.transition };
        });
        assert.deepEqual(awake, { quiet: false, opacity: '', transition: '' });
      } finally {
        await p.close();
      }
    });
  }

  test('a cut takes the surface: the bird hides, and a late backdrop is ignored only while following', async () => {
    const p = await overlay({ cursor: { x: 500, y: 500 } });
    try {
      const url = 'http://tarvo-freeze.tarvo.test/freeze.jpg?t=7';
      const src = () => p.page.evaluate(() => document.getElementById('backdrop').getAttribute('src'));
      await start(p, 'summon');
      await p.frame();
      await p.page.evaluate((u) => window.__tarvoBackdrop(u), url);
      assert.equal(await src(), null);
      await p.page.evaluate(([w, h]) => window.__tarvoShow('keyboard', w, h, 'Slack', true), [W, H]);
      assert.equal((await p.box('follow-bird')).shown, false);
      assert.equal((await p.box('follow-pill')).shown, false);
      await p.page.evaluate((u) => window.__tarvoBackdrop(u), url);
      assert.equal(await src(), url);
      // While the cut holds the surface the bird stays hidden and asks nothing.
      const asked = p.cmds('cursor_pos').length;
      await p.frames(5);
      assert.equal(p.cmds('cursor_pos').length, asked);
      assert.equal((await p.box('follow-bird')).shown, false);
      // Back to following: the surface is reset, and a slow picture is dropped.
      await start(p, 'return');
      assert.equal(await src(), null);
      await p.page.evaluate((u) => window.__tarvoBackdrop(u), url);
      assert.equal(await src(), null);
      await p.frame();
      assert.ok((await p.box('follow-bird')).shown);
      // Stopped: not following any more, so pictures are taken again.
      await p.page.evaluate(() => window.__tarvoFollowStop());
      assert.equal((await p.box('follow-bird')).shown, false);
      await p.page.evaluate((u) => window.__tarvoBackdrop(u), url);
      assert.equal(await src(), url);
    } finally {
      await p.close();
    }
  });

  test('rest hides the bird but leaves the surface as the pen shows it', async () => {
    const p = await overlay({ cursor: { x: 500, y: 500 } });
    try {
      const url = 'http://tarvo-freeze.tarvo.test/freeze.jpg?t=8';
      await start(p, 'resume');
      await p.frame();
      await p.page.evaluate(([w, h]) => window.__tarvoShow('keyboard', w, h, 'Slack', true), [W, H]);
      await p.page.evaluate((u) => window.__tarvoBackdrop(u), url);
      await p.page.evaluate(() => { window.tarvoOverlay.penState = 'countdown'; window.__tarvoFollowRest(); });
      assert.equal(await p.page.evaluate(() => document.getElementById('backdrop').getAttribute('src')), url);
      assert.equal(await p.page.evaluate(() => window.tarvoOverlay.suppressFollow), true);
      assert.equal(await p.page.evaluate(() => window.__testFrames()), 0);
      await p.page.evaluate(() => window.__tarvoFollowStart('return'));
      const logs = p.cmds('web_log').map((c) => c.args.msg);
      assert.ok(logs.includes('followRest while pen state=countdown'), logs.join('\n'));
      assert.ok(logs.includes('followStart(return) while pen state=countdown'), logs.join('\n'));
    } finally {
      await p.close();
    }
  });

  test('the nudge shows "one sec…" and flashes a visible bird', async () => {
    const p = await overlay({ cursor: { x: 500, y: 500 } });
    try {
      await start(p, 'resume');
      await p.frame();
      await p.page.evaluate(() => window.__tarvoFollowNudge());
      const flash = await p.page.evaluate(() =>
        document.getElementById('follow-bird').getAnimations().map((a) => a.effect.getKeyframes()[1].filter).filter(Boolean));
      assert.equal(flash.length, 1);
      assert.match(flash[0], /#ff6b6b|255, 107, 107/);
      await p.frames(8);
      assert.equal((await p.box('follow-pill')).text, 'one sec…');
      await p.run(1100);
      await p.frame();
      assert.equal((await p.box('follow-pill')).shown, false);
    } finally {
      await p.close();
    }
  });

  test('over one of our own windows the bird waits outside its nearest edge', async () => {
    // A window at (400, 300) sized 400x300; the cursor is 20 px inside its left edge.
    const p = await overlay({ cursor: { x: 420, y: 450, own: true, ox: 400, oy: 300, ow: 400, oh: 300 } });
    try {
      await start(p, 'resume');
      await p.frames(150);
      const b = await p.box('follow-bird');
      assert.ok(Math.hypot(b.x - 370, b.y - 450) < 10, JSON.stringify(b));
    } finally {
      await p.close();
    }
  });

  test('over text the bird keeps twice the distance', async () => {
    const p = await overlay({ cursor: { x: 500, y: 500, ibeam: true } });
    try {
      await start(p, 'resume');
      await p.frames(150);
      const b = await p.box('follow-bird');
      assert.ok(Math.hypot(b.x - 532, b.y - 440) < 10, JSON.stringify(b));
    } finally {
      await p.close();
    }
  });

  test('a distracted move lets the bird fall further behind', async () => {
    // The same fast sweep, once with an attentive and once with a distracted bird.
    const gaps = {};
    for (const [mood, r] of [['attentive', 0.9], ['distracted', 0.1]]) {
      const p = await overlay({ cursor: { x: 200, y: 500 } });
      try {
        await start(p, 'resume');
        await p.frames(30);
        await p.page.evaluate((r) => { window.__testRandom = [r]; }, r);
        for (let i = 1; i <= 20; ++i) {
          p.world.cursor = { x: 200 + i * 40, y: 500 };  // 2500 px/s
          await p.frame();
        }
        for (let i = 0; i < 10; ++i) await p.frame();  // the cursor rests
        const b = await p.box('follow-bird');
        gaps[mood] = Math.hypot(1000 + 16 - b.x, 470 - b.y);
      } finally {
        await p.close();
      }
    }
    assert.ok(gaps.distracted > gaps.attentive + 20, JSON.stringify(gaps));
  });
});
