// The overlay's follow bird where the platform draws it: the page moves its
// elements as ever but paints neither, and sends what they would show.
import assert from 'node:assert/strict';
import { after, describe, test } from 'node:test';
import { closeBrowser } from './harness.mjs';
import { H, W, near, overlay, pause, until } from './clocked.mjs';

after(closeBrowser);

// Where the platform draws the bird, the page moves its elements as ever but
// paints neither, and sends what they would show with follow_draw.
describe('follow bird drawn by the platform', () => {
  const start = (p, kind, native) =>
    p.page.evaluate(([k, n]) => window.__tarvoFollowStart(k, n), [kind, native]);
  // Every follow_draw the page sent so far, once all of them have come in.
  const draws = async (p) => {
    await p.page.evaluate(() => window.tarvo.invoke('web_log', { msg: 'sync' }));
    return p.cmds('follow_draw').map((c) => c.args);
  };
  const last = async (p) => (await draws(p)).at(-1);
  const painted = (p, id) =>
    p.page.evaluate((id) => getComputedStyle(document.getElementById(id)).visibility, id);
  const HALO = { r: 255, g: 253, b: 248, a: 1, blur: 1.5, brightness: 1 };
  const HIDDEN = { bird: null, pill: null };

  test('the bird and its pill go out as follow_draw, laid out but never painted', async () => {
    const p = await overlay({ cursor: { x: 500, y: 500 } });
    try {
      await start(p, 'summon', true);
      await p.frame();
      let d = await last(p);
      near(d.bird.x, 516, 'bird x', 0.5);
      near(d.bird.y, 470, 'bird y', 0.5);
      assert.equal(d.bird.size, 26);
      assert.equal(d.bird.mirrored, true);  // it starts facing left
      assert.ok(Number.isInteger(d.bird.frame) && d.bird.frame >= 0 && d.bird.frame < 5, d.bird.frame);
      assert.equal(d.bird.opacity, 1);
      assert.deepEqual(d.bird.glow, HALO);
      assert.ok((await p.box('follow-bird')).shown);
      assert.equal(await painted(p, 'follow-bird'), 'hidden');
      // The pill as it is typed, then whole, above right of the bird.
      await p.frames(20);
      d = await last(p);
      const at = await p.page.evaluate(() => [window.tarvoOverlay.follow.x, window.tarvoOverlay.follow.y]);
      assert.equal(d.pill.text, 'hold Ctrl + drag to cut');
      near(d.pill.x, at[0] + 12, 'pill x');
      near(d.pill.y, at[1] - 30, 'pill y');
      assert.equal(await painted(p, 'follow-pill'), 'hidden');
      const typed = new Set((await draws(p)).filter((x) => x.pill).map((x) => x.pill.text));
      assert.ok(typed.size > 5, [...typed].join(' | '));
      // Off to the right it turns round, and once there it perches.
      p.world.cursor = { x: 1200, y: 500 };
      await p.frames(20);
      assert.equal((await last(p)).bird.mirrored, false);
      await p.frames(150);
      d = await last(p);
      assert.equal(d.bird.frame, 2);
      assert.equal(d.bird.mirrored, false);
      near(d.bird.x, 1200 - 22 + 16, 'perched x', 9);  // the anchor trails by its dead band
      assert.deepEqual(p.errors, []);
      assert.deepEqual(p.violations, []);
    } finally {
      await p.close();
    }
  });

  for (const c of [
    { name: 'a cut takes the surface', act: (p) => p.page.evaluate(([w, h]) => window.__tarvoShow('keyboard', w, h, 'Slack', true), [W, H]) },
    { name: 'the cursor leaves the monitor', act: async (p) => { p.world.cursor = { x: 2500, y: 500, on_monitor: false }; await p.frame(); } },
    { name: 'the pen rests the bird', act: (p) => p.page.evaluate(() => window.__tarvoFollowRest()) },
    { name: 'the bird stops', act: (p) => p.page.evaluate(() => window.__tarvoFollowStop()) },
  ]) {
    test(`${c.name}: one frame that hides it all`, async () => {
      const p = await overlay({ cursor: { x: 500, y: 500 } });
      try {
        await start(p, 'summon', true);
        await p.frames(5);
        const before = (await draws(p)).length;
        assert.ok((await last(p)).bird);
        await c.act(p);
        await p.frames(5);
        assert.deepEqual((await draws(p)).slice(before), [HIDDEN]);
      } finally {
        await p.close();
      }
    });
  }

  // Frames until the page hands the bird at rest to the platform; its
  // follow_rest arguments then.
  const step = (p) =>
    p.page.evaluate(async () => {
      await globalThis.__pwClock.controller.runFor(16);
      window.__testAnimations();
      window.__testFrame();
    });
  const untilRest = async (p) => {
    const before = p.cmds('follow_rest').length;
    for (let i = 0; i < 400; ++i) {
      await step(p);
      const rests = p.cmds('follow_rest');
      if (rests.length > before) return rests.at(-1).args;
    }
    throw new Error('the bird never rested');
  };
  for (const c of [
    {
      name: 'perched beside the pointer it bobs there and wakes the page when the pointer moves',
      tips: 'hints',
      settle: async (p) => {},
      follow_pointer: true,
      wake: [44000, 45000],  // when the quiet corner is due
    },
    {
      name: 'in the quiet corner it only wakes the page for the reminder or another monitor',
      tips: 'minimal',
      settle: async (p) => {
        await p.run(45001);
        await p.frame();
        // The move to the corner and the fade run on the page's own clock.
        await until('the quiet bird in its corner', () => p.page.evaluate(() =>
          getComputedStyle(document.getElementById('follow-bird')).opacity === '0.32'));
      },
      follow_pointer: false,
      wake: [3600000, 3600000],  // no reminder with minimal tips
    },
  ]) {
    test(`a bird at rest is kept by the platform: ${c.name}`, async () => {
      const p = await overlay({ cursor: { x: 500, y: 500 }, settings: { tip_level: c.tips } });
      try {
        await start(p, 'resume', true);
        await p.frame();
        await c.settle(p);
        const rest = await untilRest(p);
        assert.equal(rest.follow_pointer, c.follow_pointer);
        assert.ok(rest.wake_in_ms >= c.wake[0] && rest.wake_in_ms <= c.wake[1], String(rest.wake_in_ms));
        // The last frame sent is the one at rest; no more frames are asked for.
        const held = await last(p);
        assert.ok(held.bird, JSON.stringify(held));
        const before = (await draws(p)).length;
        await p.run(500);
        assert.equal(await p.page.evaluate(() => window.__testFrames()), 0);
        assert.equal((await draws(p)).length, before);
        // Woken, it runs its frames again.
        await p.page.evaluate(() => window.__tarvoFollowWake());
        assert.equal(await p.page.evaluate(() => window.__testFrames()), 1);
        p.world.cursor = { x: 900, y: 500 };
        for (let i = 0; i < 3; ++i) await step(p);
        const moved = await last(p);
        if (c.follow_pointer) assert.ok(moved.bird.x > held.bird.x, JSON.stringify([held, moved]));
        else assert.deepEqual(moved, held);
        assert.deepEqual(p.errors, []);
      } finally {
        await p.close();
      }
    });
  }

  test("the nudge's red glow goes out as it plays, and the halo after it", async () => {
    const p = await overlay({ cursor: { x: 500, y: 500 } });
    try {
      await start(p, 'resume', true);
      await p.frame();
      await p.page.evaluate(() => window.__tarvoFollowNudge());
      await p.run(84);
      await p.frame();
      const g = (await last(p)).bird.glow;
      assert.equal(g.r, 255);
      assert.ok(g.g < 253 && g.g > 107 && g.blur > 1.5 && g.blur < 5, JSON.stringify(g));
      assert.ok(g.brightness > 1 && g.brightness <= 1.05, JSON.stringify(g));
      await p.run(300);
      await p.frame();
      assert.deepEqual((await last(p)).bird.glow, HALO);
    } finally {
      await p.close();
    }
  });

  test('without the flag the page paints the bird and sends no frames', async () => {
    const p = await overlay({ cursor: { x: 500, y: 500 } });
    try {
      await start(p, 'summon', true);
      await p.frames(3);
      await start(p, 'summon');  // a later start without it paints again
      const before = (await draws(p)).length;
      await p.frames(20);
      assert.equal((await draws(p)).length, before);
      assert.equal(await painted(p, 'follow-bird'), 'visible');
      assert.equal(await painted(p, 'follow-pill'), 'visible');
      assert.equal((await p.box('follow-pill')).text, 'hold Ctrl + drag to cut');
    } finally {
      await p.close();
    }
  });
});
