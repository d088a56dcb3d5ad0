// The perch page: its magazine of waiting rounds, the bubble and its notes,
// the target chip, the height it asks for, and what a click sends.
import assert from 'node:assert/strict';
import { after, test } from 'node:test';
import { closeBrowser, holdClock, openPage, runFor } from './harness.mjs';

after(closeBrowser);

const pause = (ms) => new Promise((r) => setTimeout(r, ms));
async function until(what, fn) {
  for (let i = 0; i < 300; ++i) {
    const v = await fn();
    if (v) return v;
    await pause(10);
  }
  throw new Error(`timed out waiting for ${what}`);
}

const snip = (id, outcome, more = {}) => ({ id, kind: 'image', outcome, source: 'Code.exe', ...more });

// The page with a scripted Coop. `w.list` is the waiting list (newest first),
// answered as the host's coop_rounds does (the unlanded, oldest first);
// `w.next` coop_next_id, `w.target` coop_deliver_target; a `fail` entry
// rejects that command with its text; `before` runs before the page loads.
async function perch(world = {}) {
  const w = { list: [], next: null, target: { has_target: false, name: null }, tip: 'hints', fail: {}, ...world };
  const p = await openPage('perch.html', {
    width: 272,
    height: 700,
    before: world.before,
    clock: world.clock,
    invoke: async (name, args) => {
      if (w.fail[name]) throw new Error(w.fail[name]);
      switch (name) {
        case 'get_settings': return { tip_level: w.tip };
        case 'coop_rounds': {
          const r = w.list.filter((s) => s.outcome === 'gathered' || s.outcome === 'undeliverable').reverse();
          return args.rounds ? { count: r.length, rounds: r } : { count: r.length };
        }
        case 'coop_next_id': return w.next;
        case 'coop_deliver_target': return w.target;
        case 'coop_deliver_many': return args.ids.length;
        case 'coop_archive_many': return args.ids.length;
        default: return null;
      }
    },
  });
  p.world = w;
  await until('the first wake', () => p.calls.some((c) => c.cmd === 'coop_rounds'));
  await pause(30);
  return p;
}

async function openDrawer(p) {
  await p.page.evaluate(() => window.__perchDrawer(true));
  await until('the render', () => p.calls.some((c) => c.cmd === 'perch_fit'));
  await pause(30);
}

const rounds = (p) => p.page.evaluate(() => [...document.querySelectorAll('.round')].map((r) => ({
  id: r.dataset.id,
  num: r.querySelector('.num').textContent,
  from: r.querySelector('.from').textContent,
  deck: r.classList.contains('deck'),
  go: r.querySelector('.go').textContent,
  pen: !!r.querySelector('.pen'),
  quote: r.querySelector('.quote')?.textContent ?? null,
  chars: r.querySelector('.chars')?.textContent ?? null,
})));

const bubble = (p) => p.page.evaluate(() => ({
  text: document.getElementById('say').textContent,
  html: document.getElementById('say').innerHTML,
  body: document.body.className,
}));

const sent = (p, name) => p.calls.filter((c) => c.cmd === name);

async function done(p) {
  assert.deepEqual(p.errors, []);
  assert.deepEqual(p.violations, []);
  await p.close();
}

test('the magazine keeps the rounds still waiting, oldest first, and rings the on-deck one', async () => {
  const list = [
    snip('e', 'gathered', { source: null }),
    snip('d', 'delivered'),
    snip('c', 'undeliverable', { kind: 'text', text_preview: '<b>hi</b>', char_count: 1, source: 'WINWORD.EXE' }),
    snip('b', 'unconfirmed'),
    snip('a', 'gathered', { kind: undefined }),
  ];
  const p = await perch({ list, next: 'c' });
  try {
    await openDrawer(p);
    assert.deepEqual(await rounds(p), [
      { id: 'a', num: '#1', from: 'from Code', deck: false, go: '◂ Go', pen: true, quote: null, chars: null },
      { id: 'c', num: '#2', from: 'from WINWORD', deck: true, go: '◂ Go', pen: false, quote: '“<b>hi</b>”', chars: '¶ 1 char' },
      { id: 'e', num: '#3', from: 'No home yet', deck: false, go: '◂ Go', pen: true, quote: null, chars: null },
    ]);
    assert.equal(await p.page.evaluate(() => document.querySelectorAll('.quote b').length), 0);
    assert.equal(await p.page.evaluate(() => document.getElementById('loaded').textContent), '3 loaded');
    // Docked on the left, Go points the other way.
    await p.page.evaluate(() => window.__perchLayout(true, false));
    assert.deepEqual((await rounds(p)).map((r) => r.go), ['Go ▸', 'Go ▸', 'Go ▸']);
    // An on-deck id that is not a round rings nothing.
    p.world.next = 'b';
    await p.page.evaluate(() => window.__perchNotify(3, false));
    await until('the re-render', async () => !(await rounds(p)).some((r) => r.deck));
  } finally {
    await done(p);
  }
});

test('the deliver button reads what it will send and sends it in magazine order', async () => {
  const cases = [
    { name: 'one round', n: 1, picks: [], label: 'Deliver', ids: ['r0'] },
    { name: 'five rounds', n: 5, picks: [], label: 'Deliver all', ids: ['r0', 'r1', 'r2', 'r3', 'r4'] },
    { name: 'two of five picked', n: 5, picks: [3, 1], label: 'Deliver 2 ✓', ids: ['r1', 'r3'] },
  ];
  for (const c of cases) {
    const list = Array.from({ length: c.n }, (_, i) => snip(`r${i}`, 'gathered')).reverse();
    const p = await perch({ list, target: { has_target: true, name: 'Notes' } });
    try {
      await openDrawer(p);
      await p.page.evaluate((picks) => {
        for (const i of picks) document.querySelectorAll('.round')[i].querySelector('.pick').click();
      }, c.picks);
      assert.equal(await p.page.textContent('#deliver'), c.label, c.name);
      await p.page.click('#deliver');
      await until('the send', () => sent(p, 'coop_deliver_many').length);
      assert.deepEqual(sent(p, 'coop_deliver_many')[0].args, { ids: c.ids }, c.name);
      const line = `Delivered ${c.ids.length} to Notes ✔`;
      await until(`"${line}"`, async () => (await bubble(p)).text === line);
    } finally {
      await done(p);
    }
  }
});

test('the drawer header shows the whole target name beside a full magazine', async () => {
  const list = Array.from({ length: 5 }, (_, i) => snip(`r${i}`, i % 2 ? 'delivered' : 'gathered')).reverse();
  const p = await perch({ list, target: { has_target: true, name: 'Chromium' } });
  try {
    await openDrawer(p);
    await until('the chip', async () => (await p.page.textContent('#chip')) === '→ Chromium');
    const chip = await p.page.evaluate(() => {
      const c = document.getElementById('chip');
      return { cut: c.scrollWidth > c.clientWidth, width: c.clientWidth };
    });
    assert.equal(chip.cut, false, `the chip is ${chip.width} px wide`);
    assert.equal(await p.page.isVisible('#deliver'), true);
  } finally {
    await done(p);
  }
});

test('the drawer asks for the height that shows all it holds, whole', async () => {
  // At the height it asked for, the farthest round starts below the header,
  // the nearest ends above the bird zone, and the empty caption is whole.
  const layout = (p) => p.page.evaluate(() => {
    const box = (el) => el.getBoundingClientRect();
    const drawer = box(document.getElementById('drawer'));
    const head = box(document.getElementById('head'));
    const rs = [...document.querySelectorAll('.round')].map(box);
    const caption = box(document.querySelector('#empty p'));
    return {
      top: rs.length ? Math.min(...rs.map((r) => r.top)) : null,
      bottom: rs.length ? Math.max(...rs.map((r) => r.bottom)) : null,
      caption: caption.height ? caption.bottom : null,
      headBottom: head.bottom,
      inner: drawer.bottom - 1,
      rounds: getComputedStyle(document.getElementById('rounds')).display,
    };
  });
  const cases = [
    { name: 'empty', list: [] },
    { name: 'two rounds', list: [snip('b', 'gathered'), snip('a', 'gathered', { kind: 'text', text_preview: 'x', char_count: 9 })] },
    { name: 'four rounds', list: [snip('d', 'gathered'), snip('c', 'gathered'), snip('b', 'gathered'), snip('a', 'gathered')] },
  ];
  for (const c of cases) {
    const p = await perch({ list: c.list });
    try {
      await openDrawer(p);
      const asked = sent(p, 'perch_fit').at(-1).args.height;
      await p.page.setViewportSize({ width: 272, height: asked });
      await pause(50);
      const l = await layout(p);
      if (c.list.length) {
        assert.ok(l.top >= l.headBottom, `${c.name}: the farthest round is under the header: ${JSON.stringify(l)}`);
        assert.ok(l.bottom <= l.inner, `${c.name}: the nearest round is cut: ${JSON.stringify(l)}`);
      } else {
        assert.equal(l.rounds, 'none');
        assert.ok(l.caption !== null && l.caption <= l.inner, `the caption is cut: ${JSON.stringify(l)}`);
        assert.equal(await p.page.textContent('#empty p'), "Coop's empty — snip to load.");
        assert.equal(await p.page.isVisible('#deliver'), false);
        assert.equal(await p.page.isVisible('#broom'), false);
      }
    } finally {
      await done(p);
    }
  }
});

test('a click on the closed perch asks for the open height first, as the open drawer lays it out', async () => {
  const list = [snip('c', 'gathered'), snip('b', 'gathered', { kind: 'text', text_preview: 'a quote long enough to wrap over two lines', char_count: 40 }), snip('a', 'gathered')];
  const p = await perch({ list, next: 'a' });
  try {
    await p.page.setViewportSize({ width: 96, height: 170 });
    await p.page.click('#bird');
    await until('the ask to open', () => sent(p, 'perch_drawer').some((c) => c.args.open));
    const opened = p.calls.findIndex((c) => c.cmd === 'perch_drawer' && c.args.open);
    const fits = p.calls.slice(0, opened).filter((c) => c.cmd === 'perch_fit');
    assert.ok(fits.length, 'no height asked before the drawer');
    const asked = fits.at(-1).args.height;
    // Nothing of the unseen layout shows in the closed perch.
    assert.equal(await p.page.evaluate(() => document.body.className), 'perch');
    await p.page.setViewportSize({ width: 272, height: asked });
    const before = sent(p, 'perch_fit').length;
    await p.page.evaluate(() => window.__perchDrawer(true));
    await until('the open render', () => sent(p, 'perch_fit').length > before);
    assert.equal(sent(p, 'perch_fit').at(-1).args.height, asked);
  } finally {
    await done(p);
  }
});

test('notes: minimal speaks only failures, an open drawer sets no note state', async () => {
  const p = await perch({ tip: 'minimal' });
  try {
    await p.page.evaluate(() => window.__tarvoPerchNote("The Coop's empty"));
    await pause(100);
    assert.equal((await bubble(p)).body, 'perch');
    assert.equal(await p.page.isVisible('#bubble'), false);
    assert.ok(!(await bubble(p)).text.startsWith('The'));
    const fail = '<span class="bad">That delivery didn\'t land. It\'s still in the Coop</span>';
    await p.page.evaluate((m) => window.__tarvoPerchNote(m), fail);
    await until('the typed line', async () => (await bubble(p)).text === "That delivery didn't land. It's still in the Coop");
    assert.equal((await bubble(p)).body, 'perch note');
    assert.equal(await p.page.evaluate(() => document.querySelectorAll('#say .bad').length), 1);
    // Opening takes the note down; a note then shows in the drawer's bubble.
    await p.page.evaluate(() => window.__perchDrawer(true));
    assert.equal((await bubble(p)).body, 'open');
    await p.page.evaluate(() => window.__tarvoPerchNote('<span class="bad">Nothing selected</span>'));
    await until('the open note', async () => (await bubble(p)).text === 'Nothing selected');
    assert.equal((await bubble(p)).body, 'open');
  } finally {
    await done(p);
  }
});

test('outside names and error texts are escaped in the bubble', async () => {
  const evil = '<img src=x id=evil>&amp;';
  const p = await perch({
    list: [snip('a', 'gathered')],
    target: { has_target: true, name: evil },
    fail: { coop_deliver: '<i id="evil2">nope</i>' },
  });
  try {
    await openDrawer(p);
    await until('the chip', async () => (await p.page.textContent('#chip')) === `→ ${evil}`);
    await p.page.click('.go');
    await until('the refusal', async () => (await bubble(p)).text === '<i id="evil2">nope</i>');
    assert.equal(await p.page.evaluate(() => document.querySelectorAll('#say .bad').length), 1);
    await p.page.evaluate(() => window.__tarvoPerchNote('x'));  // clears the typed line
    p.world.target = { has_target: true, name: `${evil}2` };
    await until('the aim line', async () => (await bubble(p)).text === `aiming at ${evil}2`);
    assert.equal(await p.page.evaluate(() => document.querySelectorAll('#evil, #evil2').length), 0);
    // The failed round is back: its Go works again.
    assert.equal(await p.page.isEnabled('.go'), true);
  } finally {
    await done(p);
  }
});

test('clicks: the bird asks for the drawer, a right-click for the menu, the pill for the session', async () => {
  const p = await perch();
  try {
    await p.page.click('#bird');
    await until('the ask to open', () => sent(p, 'perch_drawer').length === 2);
    // The first asks for the layout at load.
    assert.deepEqual(sent(p, 'perch_drawer').map((c) => c.args), [{ open: false }, { open: true }]);
    assert.equal((await bubble(p)).body, 'perch');  // only native code opens it
    const prevented = await p.page.evaluate(() => {
      const e = new MouseEvent('contextmenu', { bubbles: true, cancelable: true, button: 2 });
      document.getElementById('zone').dispatchEvent(e);
      return e.defaultPrevented;
    });
    assert.equal(prevented, true);
    assert.equal(sent(p, 'perch_menu').length, 1);
    await p.page.evaluate(() => window.__perchDrawer(true));
    await p.page.click('#foot');
    await p.page.evaluate(() => window.__perchSession(true));
    assert.equal(await p.page.textContent('#foot'), 'Dismiss');
    await p.page.click('#foot');
    await until('both sends', () => sent(p, 'end_session').length);
    assert.equal(sent(p, 'start_session').length, 1);
    assert.equal(sent(p, 'perch_drawer').length, 2);  // the pill does not toggle the drawer
    assert.equal((await bubble(p)).body, 'open in-session');
  } finally {
    await done(p);
  }
});

test('the coaching question shows whole, is answered with a click, and holds other lines till then', async () => {
  // Closed, the question sits in the note band; open, in the drawer's bubble.
  const cases = [
    { name: 'closed', open: false, size: [286, 170], body: 'perch note', answer: '#askgood', drop: true,
      line: 'Roger — quicker counts, short pointers. Settings can re-raise me any time.', lineMs: 5200 },
    { name: 'open drawer', open: true, size: [272, 240], body: 'open', answer: '#askkeep', drop: false,
      line: 'Staying chatty ✔', lineMs: 2600 },
  ];
  for (const c of cases) {
    const p = await perch({ list: [snip('a', 'gathered')], before: (page) => page.clock.install({ time: 0 }) });
    try {
      await holdClock(p.page);
      await p.page.setViewportSize({ width: c.size[0], height: c.size[1] });
      if (c.open) {
        await p.page.evaluate(() => window.__perchDrawer(true));
        await p.page.clock.runFor(100);
      }
      await p.page.evaluate(() => window.__perchCoachAsk());
      assert.equal((await bubble(p)).body, c.body, c.name);
      // Both answers are on screen: the point in each button's middle hits it.
      const hits = await p.page.evaluate(() => ['askgood', 'askkeep'].map((id) => {
        const r = document.getElementById(id).getBoundingClientRect();
        const x = r.left + r.width / 2, y = r.top + r.height / 2;
        return r.width > 0 && y < innerHeight && document.elementFromPoint(x, y)?.id === id;
      }));
      assert.deepEqual(hits, [true, true], c.name);
      // A note and a page line while it is up wait behind it.
      await p.page.evaluate(() => window.__tarvoPerchNote('<span class="bad">Nothing selected</span>'));
      await p.page.evaluate(() => window.__tarvoPerchNote('Delivered to <b>Notes</b> ✔'));
      await p.page.clock.runFor(3000);
      assert.equal((await bubble(p)).text, '', c.name);
      assert.equal(await p.page.isVisible('#ask'), true, c.name);
      await p.page.click(c.answer);
      assert.deepEqual(sent(p, 'coach_answer').map((x) => x.args), [{ dropCoaching: c.drop }], c.name);
      await p.page.clock.runFor(2000);
      assert.equal((await bubble(p)).text, c.line, c.name);
      assert.equal(await p.page.isVisible('#ask'), false, c.name);
      await p.page.clock.runFor(c.lineMs - 2000 + 1000);
      assert.equal((await bubble(p)).text, 'Nothing selected', c.name);
      assert.equal(await p.page.evaluate(() => document.querySelectorAll('#say .bad').length), 1);
      await p.page.clock.runFor(4000 + 1000);
      assert.equal((await bubble(p)).text, 'Delivered to Notes ✔', c.name);
    } finally {
      await done(p);
    }
  }
});

// The page on Playwright's clock, paused after the first wake: time moves
// only through p.run(ms).
async function clockedPerch(world = {}) {
  const p = await perch({ ...world, clock: 0 });
  await holdClock(p.page);
  p.run = (ms) => runFor(p.page, ms);
  return p;
}

const zoneState = (p) => p.page.evaluate(() => {
  const zone = document.getElementById('zone');
  const alert = document.getElementById('alert');
  return {
    quiet: zone.classList.contains('quiet'),
    alert: alert.classList.contains('shown') ? alert.getAttribute('src') : null,
  };
});

test('the closed perch goes quiet after 9 s without a wake, arrival, hover or close', async () => {
  const p = await clockedPerch({ list: [snip('a', 'gathered')] });
  try {
    // Re-arming: each of these starts the 9 s over.
    const rearms = [
      ['a wake', () => window.__perchWake()],
      ['an arrival', () => window.__perchNotify(1, true)],
      ['a hover over the bird', () => document.getElementById('bird').dispatchEvent(new MouseEvent('mouseenter'))],
    ];
    await p.run(8000);
    for (const [name, fn] of rearms) {
      await p.page.evaluate(fn);
      await p.run(8900);
      assert.equal((await zoneState(p)).quiet, false, name);
    }
    await p.run(200);
    assert.equal((await zoneState(p)).quiet, true);
    // Quiet dims the bird; hovering the perch brightens it without waking it.
    const opacity = () => p.page.evaluate(() => getComputedStyle(document.getElementById('birdimg')).opacity);
    await until('the dim bird', async () => (await opacity()) === '0.28');
    await p.page.mouse.move(20, 700 - 30);  // over the zone, beside the bird
    await until('the bright bird', async () => (await opacity()) === '1');
    assert.equal((await zoneState(p)).quiet, true);
    await p.page.mouse.move(0, 0);

    // An open drawer never goes quiet; closing it starts the 9 s again.
    await p.page.evaluate(() => window.__perchDrawer(true));
    assert.equal((await zoneState(p)).quiet, false);
    await p.run(20000);
    assert.equal((await zoneState(p)).quiet, false);
    await p.page.evaluate(() => window.__perchDrawer(false));
    await p.run(8900);
    assert.equal((await zoneState(p)).quiet, false);
    await p.run(200);
    assert.equal((await zoneState(p)).quiet, true);
  } finally {
    await done(p);
  }
});

test('an arrival flashes the "!" with its pop frame, then the plain frame, then hides it', async () => {
  const p = await clockedPerch();
  try {
    const cases = [
      { name: 'no arrival', call: () => window.__perchNotify(1, false), flash: false },
      { name: 'open drawer', open: true, call: () => window.__perchNotify(1, true), flash: false },
      { name: 'closed and awake', call: () => window.__perchNotify(1, true), flash: true },
    ];
    for (const c of cases) {
      await p.page.evaluate((o) => window.__perchDrawer(o), !!c.open);
      await p.page.evaluate(c.call);
      assert.equal((await zoneState(p)).alert, c.flash ? '/mascot/alert-excl-pop.png' : null, c.name);
    }
    await p.run(379);
    assert.equal((await zoneState(p)).alert, '/mascot/alert-excl-pop.png');
    await p.run(2);
    assert.equal((await zoneState(p)).alert, '/mascot/alert-excl.png');
    // A second arrival starts the flash over: the first one's timers do not hide it.
    await p.run(1619);
    await p.page.evaluate(() => window.__perchNotify(2, true));
    await p.run(1000);
    assert.equal((await zoneState(p)).alert, '/mascot/alert-excl.png');
    await p.run(1599);
    assert.notEqual((await zoneState(p)).alert, null);
    await p.run(2);
    assert.equal((await zoneState(p)).alert, null);
  } finally {
    await done(p);
  }
});

test('the "!" keeps clear of the count badge however long the count', async () => {
  const p = await perch();
  try {
    for (const n of [1, 99, 999, 6001, 12345]) {
      for (const left of [false, true]) {
        p.world.list = Array.from({ length: n }, (_, i) => snip(`r${i}`, 'gathered'));
        await p.page.evaluate((l) => window.__perchLayout(l, false), left);
        await p.page.evaluate(() => window.__perchNotify(0, true));
        await until(`the badge reading ${n}`, async () => (await p.page.textContent('#badge')) === String(n));
        const box = await p.page.evaluate(() => {
          const r = (id) => document.getElementById(id).getBoundingClientRect();
          const a = r('alert');
          const b = r('badge');
          // The mark is 8 px wide, in the middle of its 22 px box.
          const mid = (a.left + a.right) / 2;
          return { mark: [mid - 4, mid + 4], badge: [b.left, b.right], width: innerWidth, alertIn: a.left >= 0 && a.right <= innerWidth };
        });
        const apart = box.mark[1] <= box.badge[0] || box.mark[0] >= box.badge[1];
        assert.ok(apart, `${n}, ${left ? 'left' : 'right'} dock: the mark at ${box.mark} over the badge at ${box.badge}`);
        assert.ok(box.alertIn, `${n}: the "!" left the window`);
      }
    }
  } finally {
    await done(p);
  }
});

test('the priming line alternates every 6 s with rounds and a target, except at minimal', async () => {
  const locked = 'Locked and loaded — #1 flies next.';
  const targeting = 'Targeting Notes — Go sends #1 there.';
  const cases = [
    { name: 'hints with a target', tip: 'hints', target: true, lines: [locked, targeting, locked] },
    { name: 'minimal with a target', tip: 'minimal', target: true, lines: [locked, locked, locked] },
    { name: 'no target', tip: 'hints', target: false,
      lines: Array(3).fill('Not locked and loaded — click a text field to aim #1.') },
  ];
  for (const c of cases) {
    const p = await clockedPerch({
      tip: c.tip,
      list: [snip('a', 'gathered')],
      target: c.target ? { has_target: true, name: 'Notes' } : { has_target: false, name: null },
    });
    try {
      await p.page.evaluate(() => window.__perchDrawer(true));
      // The first reading's own line (no target) lasts 2.6 s, then the line types in.
      await p.run(3600);
      const seen = [(await bubble(p)).text];
      for (let i = 0; i < 2; ++i) {
        await p.run(6000);
        seen.push((await bubble(p)).text);
      }
      assert.deepEqual(seen, c.lines, c.name);
    } finally {
      await done(p);
    }
  }
});

test('the window takes the mouse only where the page draws: the bird, the bubble, the drawer', async () => {
  const p = await perch({ list: [snip('a', 'gathered')] });
  try {
    const last = () => sent(p, 'perch_shape').at(-1)?.args.rects;
    // Closed: the bird's 96 x 68 box at the bottom right of the 272 x 700 page.
    await until('the closed shape', () => String(last()) === '176,632,96,68');
    // Told again only when a box moved.
    const n = sent(p, 'perch_shape').length;
    await p.page.evaluate(() => document.body.setAttribute('data-x', '1'));
    await pause(100);
    assert.equal(sent(p, 'perch_shape').length, n);
    // A note adds its bubble, beside the bird.
    await p.page.evaluate(() => window.__tarvoPerchNote('The Coop\'s empty'));
    await until('the bubble in the shape', () => last()?.length === 8);
    const [bx, by, bw, bh] = last().slice(4);
    assert.ok(bx >= 6 && bx + bw <= 172 && by + bh <= 694 && bh > 10, String(last()));
    // Open: the drawer over everything above the zone, the bird and its foot.
    await openDrawer(p);
    await until('the open shape', () => {
      const r = last();
      for (let i = 0; r && i < r.length; i += 4)
        if (r[i] === 0 && r[i + 1] === 0 && r[i + 2] === 272 && r[i + 3] === 632) return true;
      return false;
    });
  } finally {
    await done(p);
  }
});

test('a long note with a long name wraps inside its bubble and stays up for the time it is given', async () => {
  const p = await perch({ before: (page) => page.clock.install({ time: 0 }) });
  try {
    await holdClock(p.page);
    await p.page.setViewportSize({ width: 286, height: 170 });
    const name = 'index.json.bad-' + '1797578525635'.repeat(3);
    await p.page.evaluate((n) => window.__tarvoPerchNote(`<span class="bad">The old index is kept as ${n} in the Coop's folder</span>`, 7000), name);
    await p.page.clock.runFor(2000);  // typed in whole
    assert.ok((await bubble(p)).text.endsWith('folder'));
    const box = await p.page.evaluate(() => {
      const b = document.getElementById('bubblebox');
      const r = b.getBoundingClientRect();
      return { left: r.left, right: r.right, top: r.top, scroll: b.scrollWidth, client: b.clientWidth };
    });
    assert.ok(box.left >= 0 && box.right <= 286 && box.top >= 0, JSON.stringify(box));
    assert.ok(box.scroll <= box.client, JSON.stringify(box));
    // Past the standard 4 s, within its own 7, and gone after them.
    await p.page.clock.runFor(4500);
    assert.match((await bubble(p)).body, /\bnote\b/);
    assert.ok((await bubble(p)).text.endsWith('folder'));
    await p.page.clock.runFor(1000);
    assert.doesNotMatch((await bubble(p)).body, /\bnote\b/);
  } finally {
    await done(p);
  }
});
