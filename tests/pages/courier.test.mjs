// The overlay's courier flights and notes.
import assert from 'node:assert/strict';
import { after, describe, test } from 'node:test';
import { closeBrowser } from './harness.mjs';
import { H, W, near, overlay, until } from './clocked.mjs';

after(closeBrowser);

describe('courier flights', () => {
  // Flies and reads the bird's flight at its start and at its end.
  const fly = (p, mode, x, y) =>
    p.page.evaluate(([mode, x, y]) => {
      window.__tarvoFlight(mode, x, y);
      const bird = document.getElementById('flight-bird');
      const flight = bird.getAnimations().find((a) => a.effect.getKeyframes()[0].transform);
      const was = flight.currentTime;
      const centre = () => {
        const r = bird.getBoundingClientRect();
        return [r.left + r.width / 2, r.top + r.height / 2];
      };
      flight.currentTime = 0;
      const start = centre();
      const mirrored = new DOMMatrix(getComputedStyle(bird).transform).a < 0;
      const timing = flight.effect.getTiming();
      flight.currentTime = timing.duration;
      const end = centre();
      const endOpacity = getComputedStyle(bird).opacity;
      flight.currentTime = was;
      return { start, end, mirrored, duration: timing.duration, easing: timing.easing, endOpacity };
    }, [mode, x, y]);

  const cases = [
    {
      name: 'a land flight without destination dives onto the release point from the left',
      release: [1500, 400], flight: ['land', -1, -1],
      start: [1380, 220], end: [1500, 400], duration: 520, easing: 'ease-in', mirrored: false,
      beat: 'letter', beatAt: 426.4,
    },
    {
      name: 'a coop flight past the window is clamped to its edge',
      release: [1000, 500], flight: ['coop', 2500, 300],
      start: [1018, 460], end: [1920, 300], duration: 650, easing: 'ease-in-out', mirrored: false,
      beat: 'letter', beatAt: 533,
    },
    {
      name: 'a coop flight without destination heads for the clamped corner',
      release: [1000, 500], flight: ['coop', -1, -1],
      start: [1018, 460], end: [0, 0], duration: 650, easing: 'ease-in-out', mirrored: true,
      beat: 'letter', beatAt: 533,
    },
    {
      name: 'a land flight to a field left of the release faces left',
      release: [900, 600], flight: ['land', 300.5, 200],
      start: [918, 560], end: [300.5, 200], duration: 600, easing: 'ease-in-out', mirrored: true,
      beat: 'letter', beatAt: 492,
    },
    {
      name: 'an unsure flight without destination dives from the right and shows the question mark',
      release: [300, 500], flight: ['unsure', -1, -1],
      start: [420, 320], end: [300, 500], duration: 520, easing: 'ease-in', mirrored: true,
      beat: 'unsure', beatAt: 426.4,
    },
    {
      name: 'an unsure flight to a field shows the question mark there',
      release: [300, 500], flight: ['unsure', 800, 300],
      start: [318, 460], end: [800, 300], duration: 600, easing: 'ease-in-out', mirrored: false,
      beat: 'unsure', beatAt: 492,
    },
  ];

  for (const c of cases) {
    test(c.name, async () => {
      const p = await overlay();
      try {
        await p.release(...c.release);
        const f = await fly(p, ...c.flight);
        near(f.start[0], c.start[0], 'start x');
        near(f.start[1], c.start[1], 'start y');
        near(f.end[0], c.end[0], 'end x');
        near(f.end[1], c.end[1], 'end y');
        assert.equal(f.duration, c.duration);
        assert.equal(f.easing, c.easing);
        assert.equal(f.mirrored, c.mirrored);
        assert.equal(f.endOpacity, '0');

        // The arrival beat comes at 82 % of the flight, at the end point.
        await p.run(Math.ceil(c.beatAt) - 1);
        assert.equal((await p.box('letter')).shown, false);
        assert.equal((await p.box('unsure')).shown, false);
        await p.run(1);
        const other = c.beat === 'letter' ? 'unsure' : 'letter';
        const beat = await p.page.evaluate((id) => {
          const e = document.getElementById(id);
          const a = e.getAnimations()[0];
          a.pause();
          a.currentTime = 0;
          const r = e.getBoundingClientRect();
          return { shown: getComputedStyle(e).display !== 'none', left: r.left, top: r.top, w: r.width, h: r.height };
        }, c.beat);
        assert.ok(beat.shown, `${c.beat} shown`);
        // Both marks are centred on the end point (the "?" starts shrunk).
        near(beat.left + beat.w / 2, c.end[0], 'beat centre x');
        near(beat.top + beat.h / 2, c.end[1], 'beat centre y');
        await p.run(2000);
        assert.equal((await p.box(other)).shown, false, `${other} never shown`);
        assert.deepEqual(p.violations, []);
        assert.deepEqual(p.errors, []);
      } finally {
        await p.close();
      }
    });
  }

  test('a new flight cancels the earlier beat, and a flown bird is hidden', async () => {
    const p = await overlay();
    try {
      await p.release(1500, 400);
      await p.page.evaluate(() => window.__tarvoFlight('unsure', -1, -1));
      await p.run(300);
      await p.page.evaluate(() => window.__tarvoFlight('land', 100, 100));
      await p.run(300);
      assert.equal((await p.box('unsure')).shown, false);  // the first beat never came
      await p.run(200);
      assert.equal((await p.box('letter')).shown, true);
      // Played out, the bird and the letter leave nothing behind.
      await p.run(1000);
      await until('the bird gone', async () => !(await p.box('flight-bird')).shown && !(await p.box('letter')).shown);
      assert.equal(await p.page.evaluate(() => document.getElementById('flight-bird').getAnimations().length), 0);
    } finally {
      await p.close();
    }
  });
});

describe('notes', () => {
  test('a note shows beside the release point for 2300 ms; a second one replaces it', async () => {
    const p = await overlay();
    try {
      await p.release(1500, 400);
      await p.page.evaluate(() => window.__tarvoNote('Slack never takes snips — kept in the Coop'));
      let n = await p.box('note');
      assert.ok(n.shown);
      assert.equal(n.text, 'Slack never takes snips — kept in the Coop');
      // Anchor (1514, 354); placed like the destination pill, right of and above it.
      const width = await p.page.evaluate(() => document.getElementById('note').offsetWidth);
      near(n.left, Math.min(1514 + 18, W - width - 8), 'note left');
      near(n.top, 354 - 56, 'note top');

      await p.run(1000);
      await p.page.evaluate(() => window.__tarvoNote('<b>second</b>'));
      await p.run(1500);  // the first note's 2300 ms are over
      n = await p.box('note');
      assert.ok(n.shown, 'the first note timer no longer hides the pill');
      assert.equal(n.text, '<b>second</b>');  // plain text, no markup
      assert.equal(await p.page.evaluate(() => document.querySelector('#note b')), null);
      await p.run(799);
      assert.ok((await p.box('note')).shown);
      await p.run(2);
      assert.equal((await p.box('note')).shown, false);
    } finally {
      await p.close();
    }
  });

  for (const [name, end] of [
    ['idle', () => window.__tarvoIdle()],
    ['a new cut', () => window.__tarvoShow('mouse', 1920, 1080, 'Slack', false)],
  ]) {
    test(`${name} ends a flight and its beat where they are`, async () => {
      const p = await overlay();
      try {
        await p.release(1500, 400);
        await p.page.evaluate(() => window.__tarvoFlight('land', 100, 100));
        await p.run(200);
        assert.equal((await p.box('flight-bird')).shown, true);
        await p.page.evaluate(end);
        assert.equal((await p.box('flight-bird')).shown, false);
        await p.run(2000);
        for (const id of ['flight-bird', 'letter', 'unsure'])
          assert.equal((await p.box(id)).shown, false, `${id} after ${name}`);
        assert.deepEqual(p.errors, []);
      } finally {
        await p.close();
      }
    });
  }

  // The engine keeps what the page stops painting: native renews the
  // picture on each of these reports.
  test('the page reports each time the courier, its beat or a note goes', async () => {
    const p = await overlay();
    try {
      const cleared = (n, what) =>
        until(`${n} reports (${what})`, () => p.cmds('overlay_cleared').length === n);
      await p.release(1500, 400);
      await p.page.evaluate(() => window.__tarvoFlight('land', 100, 100));
      await p.page.evaluate(() => window.__tarvoNote('kept in the Coop'));
      await p.run(599);
      assert.equal(p.cmds('overlay_cleared').length, 0);
      await p.run(2);
      await cleared(1, 'the bird landed');
      await p.run(600 * 0.82 + 320 - 601 + 1);
      await cleared(2, 'the letter played out');
      await p.run(2300 - 813 - 1);
      assert.equal(p.cmds('overlay_cleared').length, 2);
      await p.run(2);
      await cleared(3, 'the note timed out');
      await p.page.evaluate(() => window.__tarvoIdle());
      await p.run(100);
      assert.equal(p.cmds('overlay_cleared').length, 3, 'nothing shown, nothing reported');
      await p.page.evaluate(() => window.__tarvoFlight('coop', -1, -1));
      await p.run(100);
      await p.page.evaluate(() => window.__tarvoShow('mouse', 1920, 1080, 'Slack', false));
      await cleared(4, 'a new cut ended the flight');
      await p.run(2000);
      assert.equal(p.cmds('overlay_cleared').length, 4);
    } finally {
      await p.close();
    }
  });

  test('a note near a corner stays on screen, and idle or a new cut clears it', async () => {
    const p = await overlay();
    try {
      await p.release(1915, 5);
      await p.page.evaluate(() => window.__tarvoNote('kept in the Coop'));
      const n = await p.box('note');
      const width = await p.page.evaluate(() => document.getElementById('note').offsetWidth);
      near(n.left, W - width - 8, 'note left');
      near(n.top, 8, 'note top');
      await p.page.evaluate(() => window.__tarvoIdle());
      assert.equal((await p.box('note')).shown, false);
      await p.page.evaluate(() => window.__tarvoNote('again'));
      await p.page.evaluate(([w, h]) => window.__tarvoShow('keyboard', w, h, 'Slack', true), [W, H]);
      assert.equal((await p.box('note')).shown, false);
    } finally {
      await p.close();
    }
  });
});

