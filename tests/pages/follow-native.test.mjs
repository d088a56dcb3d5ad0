// The overlay's follow bird where the program flies and draws it: the page
// keeps its surface clean for it and does no work of its own per frame.
import assert from 'node:assert/strict';
import { after, describe, test } from 'node:test';
import { closeBrowser } from './harness.mjs';
import { H, W, overlay } from './clocked.mjs';

after(closeBrowser);

describe('follow bird flown by the program', () => {
  const start = (p, kind, native) =>
    p.page.evaluate(([k, n]) => window.__tarvoFollowStart(k, n), [kind, native]);
  const shown = (p, id) => p.page.evaluate((id) => document.getElementById(id).classList.contains('shown'), id);
  const frames = (p) => p.page.evaluate(() => window.__testFrames());
  // What the page asked of the program, once every call has come in.
  const asked = async (p) => {
    await p.page.evaluate(() => window.tarvo.invoke('web_log', { msg: 'sync' }));
    return p.calls.map((c) => c.cmd).filter((c) => c !== 'web_log');
  };

  test('the page asks for nothing, runs no frames and shows nothing, whatever comes', async () => {
    const p = await overlay({ cursor: { x: 500, y: 500 } });
    try {
      // A note and a surface left from before are cleared for the bird.
      await p.page.evaluate(() => window.__tarvoNote('kept in the Coop'));
      assert.equal((await p.box('note')).shown, true);
      await start(p, 'summon', true);
      assert.equal(await p.page.evaluate(() => window.tarvoOverlay.followActive), true);
      assert.equal((await p.box('note')).shown, false);
      const before = (await asked(p)).length;
      for (const act of [
        () => p.run(1000),
        () => p.page.evaluate(() => window.__tarvoFollowNudge()),
        () => p.run(45000),
        () => start(p, 'return', true),
        () => p.run(2000),
      ]) {
        await act();
        assert.equal(await frames(p), 0);
        assert.equal(await shown(p, 'follow-bird'), false);
        assert.equal(await shown(p, 'follow-pill'), false);
      }
      assert.deepEqual((await asked(p)).slice(before), []);
      // A cut still takes the surface from it; the next start gives it back.
      await p.page.evaluate(([w, h]) => window.__tarvoShow('keyboard', w, h, 'Slack', true), [W, H]);
      assert.equal(await p.page.evaluate(() => window.tarvoOverlay.suppressFollow), true);
      await start(p, 'resume', true);
      assert.equal(await p.page.evaluate(() => window.tarvoOverlay.suppressFollow), false);
      await p.page.evaluate(() => window.__tarvoFollowStop());
      assert.equal(await p.page.evaluate(() => window.tarvoOverlay.followActive), false);
      assert.deepEqual(p.errors, []);
      assert.deepEqual(p.violations, []);
    } finally {
      await p.close();
    }
  });

  test('a bird the page flew stops when the program takes over, and back again', async () => {
    const p = await overlay({ cursor: { x: 500, y: 500 } });
    try {
      await start(p, 'summon');
      await p.frames(3);
      assert.equal(await shown(p, 'follow-bird'), true);
      await start(p, 'summon', true);
      assert.equal(await shown(p, 'follow-bird'), false);
      assert.equal(await shown(p, 'follow-pill'), false);
      await p.run(100);
      assert.equal(await frames(p), 0);
      await start(p, 'summon');  // a later start without it paints again
      await p.frames(20);
      assert.equal(await shown(p, 'follow-bird'), true);
      assert.equal((await p.box('follow-pill')).text, 'hold Ctrl + drag to cut');
    } finally {
      await p.close();
    }
  });
});
