// The overlay's pen layer while a held snip counts down, and the catch.
import assert from 'node:assert/strict';
import { after, describe, test } from 'node:test';
import { closeBrowser } from './harness.mjs';
import { pause, penPage, until } from './pen-world.mjs';

after(closeBrowser);

// A promise the test settles by hand.
const gate = () => {
  let open;
  const g = new Promise((r) => { open = r; });
  g.open = open;
  return g;
};

describe('the count card', () => {
  const ticks = [
    { name: 'coach counts 5…go at 840 ms', ticks: 5, tips: 'coach', step: 840, shown: ['5', '4', '3', '2', '1', 'go'] },
    { name: 'hints counts 3…go at 1000 ms', ticks: 3, tips: 'hints', step: 1000, shown: ['3', '2', '1', 'go'] },
    { name: 'no tick count starts at 3', ticks: 0, tips: 'minimal', step: 1000, shown: ['3', '2', '1', 'go'] },
  ];
  for (const c of ticks) {
    test(c.name, async () => {
      const p = await penPage();
      try {
        await p.count({ ticks: c.ticks, tips: c.tips });
        // The count runs from the card on screen, here and natively.
        assert.deepEqual(p.cmds('pen_count_shown').map((x) => x.args), [{ token: 1 }]);
        const seen = [await p.text('pen-count')];
        for (let i = 1; i < c.shown.length; ++i) {
          await p.run(c.step - 1);
          assert.equal(await p.text('pen-count'), seen[seen.length - 1], `still ${seen[seen.length - 1]} just before the step`);
          await p.run(1);
          seen.push(await p.text('pen-count'));
        }
        await p.run(5 * c.step);
        seen.push(await p.text('pen-count'));
        assert.deepEqual(seen, [...c.shown, 'go']);
      } finally {
        await p.close();
      }
    });
  }

  test('where the platform draws the figure, a tick changes nothing on the page', async () => {
    for (const on of [true, false]) {
      const p = await penPage({ answers: { pen_figure: on, pen_repaint: null } });
      try {
        await p.count({ ticks: 3, tips: 'hints' });
        await p.run(500);  // the card's own renewal, once it has settled
        const renewals = p.cmds('pen_repaint').length;
        const pill = await p.rect('pen-count');
        for (let i = 0; i < 4; ++i) await p.run(1000);
        const sent = p.cmds('pen_figure').map((c) => c.args);
        if (!on) {
          assert.equal(sent.length, 1, 'refused: asked once');
          assert.equal(await p.text('pen-count'), 'go', 'the page counts itself');
          continue;
        }
        assert.deepEqual(sent.map((a) => a.text), ['3', '2', '1', 'go']);
        for (const a of sent) {
          assert.ok(a.x > pill.left && a.y > pill.top && a.width > 0 && a.height > 0);
          assert.ok(a.x + a.width < pill.left + pill.width && a.y + a.height < pill.top + pill.height,
            'the box lies inside the pill');
        }
        assert.equal(await p.text('pen-count'), '3', 'its text stays for its width');
        assert.equal(p.cmds('pen_repaint').length, renewals, 'no fresh picture at a tick');
      } finally {
        await p.close();
      }
    }
  });

  test('the hint and the target chip follow the tip level and where the cut goes', async () => {
    const cases = [
      ['coach', false, 'Notes', 'held for a beat — at zero it delivers itself · click the snip to mark it up · Send fires it now', '→ Notes'],
      ['coach', true, 'the Coop', 'held for a beat — at zero it rests in the Coop · click the snip to mark it up · Send tucks it in now', '→ the Coop'],
      ['minimal', true, '', '', ''],
      ['', false, 'Notes', 'click the snip to mark it up · Send fires it now', '→ Notes'],
      ['hints', true, 'the Coop', 'click the snip to mark it up · Send tucks it in the Coop', '→ the Coop'],
    ];
    const p = await penPage();
    try {
      for (const [tips, coopBound, target, hint, chip] of cases) {
        await p.count({ tips, coopBound, target });
        assert.equal(await p.text('pen-hint'), hint, `${tips} coop-bound=${coopBound}`);
        assert.equal(await p.text('pen-target'), chip);
      }
    } finally {
      await p.close();
    }
  });

  test('the dim and the send-now button release; the snip and the head row catch', async () => {
    const p = await penPage({ answers: { pen_catch: false } });
    try {
      await p.count();
      await p.page.mouse.click(30, 30);
      await until('pen_release', () => p.cmds('pen_release').length === 1);
      const now = await p.rect('pen-now');
      await p.page.mouse.click(now.x, now.y);
      await until('a second pen_release', () => p.cmds('pen_release').length === 2);
      await pause(50);
      assert.equal(p.cmds('pen_catch').length, 0, 'send-now never catches');
      assert.equal(await p.text('pen-count'), '3', 'the count only shows: the native side hides it');
      const chip = await p.rect('pen-target');
      await p.page.mouse.click(chip.x, chip.y);
      await until('pen_catch', () => p.cmds('pen_catch').length === 1);
      // The countdown won the race: the layer goes.
      await until('the hide', async () => (await p.pen()).state === '');
      assert.equal(await p.shown('pen'), false);
    } finally {
      await p.close();
    }
  });

  test('one catch at a time, and a late answer after the GO does nothing', async () => {
    const answer = gate();
    const p = await penPage({ answers: { pen_catch: () => answer } });
    try {
      await p.count();
      const r = await p.rect('pen-img');
      await p.page.mouse.click(r.x, r.y);
      await p.page.mouse.click(r.x + 5, r.y);
      const head = await p.rect('pen-count');
      await p.page.mouse.click(head.x, head.y);
      await until('pen_catch', () => p.cmds('pen_catch').length === 1);
      await pause(50);
      assert.equal(p.cmds('pen_catch').length, 1);
      await p.page.evaluate(() => window.__tarvoPenHide());  // the GO
      answer.open(true);
      await until('the catch report', () => p.logs().some((l) => l.startsWith('penCatch: ok=true')));
      assert.equal((await p.pen()).state, '');
      assert.equal(await p.shown('pen'), false);
      assert.equal(p.cmds('get_settings').length, 0, 'no editor opened');
    } finally {
      await p.close();
    }
  });

  test('a rejected catch counts as lost and is reported', async () => {
    const p = await penPage({ answers: { pen_catch: () => { throw new Error('boom'); } } });
    try {
      await p.count();
      const r = await p.rect('pen-img');
      await p.page.mouse.click(r.x, r.y);
      await until('the hide', async () => (await p.pen()).state === '');
      assert.ok(p.logs().includes('pen_catch invoke rejected: boom'));
    } finally {
      await p.close();
    }
  });

  test('a snip larger than 46% of the window is scaled down, a small one shown as it is', async () => {
    const cases = [[400, 300, 400, 300], [1920, 540, 883, 248], [800, 1080, 368, 497]];
    for (const [w, h, dw, dh] of cases) {
      const p = await penPage({}, { snip: [w, h] });
      try {
        await p.count();
        const r = await p.rect('pen-img');
        assert.deepEqual([r.width, r.height], [dw, dh], `${w}x${h}`);
      } finally {
        await p.close();
      }
    }
  });
});

