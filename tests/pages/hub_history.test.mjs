// The Dead Letter Office with its incinerate keyword, the Postmarks history
// (filters, day groups, sort) and the daily bird with its trophy shelf.
//
// The browser runs in a zone with daylight saving time, so "Yesterday" is
// checked next to a 25-hour day.
process.env.TZ = 'Europe/Berlin';

import assert from 'node:assert/strict';
import { after, test } from 'node:test';
import { closeBrowser } from './harness.mjs';
import { hub, snip, until } from './hub_world.mjs';

after(closeBrowser);

const DAY = 86400000;
const NOW = Date.UTC(2026, 5, 10, 10, 0);  // 12:00 in Berlin

async function showDlo(p) {
  await p.page.evaluate(() => window.__tarvoHubView('coop'));
  await until('footer', async () => (await p.page.locator('#openDlo').count()) === 1);
  await p.page.click('#openDlo');
  await until('the office', async () => /^Dead Letter Office/.test(await p.text('#coopTitle')));
}

test('the Dead Letter Office counts the days left', async () => {
  const cases = [
    { name: 'deleted 6 days 1 hour ago', at: NOW - 6 * DAY - 3600000, left: 1 },
    { name: 'deleted just now', at: NOW, left: 7 },
    { name: 'deleted 8 days ago, not swept yet', at: NOW - 8 * DAY, left: 0 },
    { name: 'deleted in the future', at: NOW + DAY, left: 7 },
    { name: 'no deletion time', at: undefined, left: 7 },
  ];
  const trash = cases.map((c) => snip({ state: 'trashed', deleted_at_ms: c.at, source: c.at === NOW ? undefined : 'firefox.exe' }));
  const p = await hub({ coop_list_trash: trash }, { clock: NOW });
  try {
    await showDlo(p);
    assert.equal(await p.text('#coopTitle'), `Dead Letter Office · ${cases.length} held`);
    assert.ok(await p.page.locator('#targetBar').isHidden());
    const got = await p.page.$$eval('#tiles .tile', (ts) => ts.map((t) => ({
      left: t.querySelector('.left').textContent, from: t.querySelector('.receipt').textContent, mark: !!t.querySelector('.mark') })));
    cases.forEach((c, i) => assert.equal(got[i].left, `incinerates in ${c.left}d`, c.name));
    assert.equal(got[1].from, 'Full-screen snip');
    assert.equal(got[0].from, 'from Firefox');
    assert.ok(got.every((g) => !g.mark), 'no method marks in the office');

    await p.page.click(`.tile[data-id="${trash[0].id}"] .restore`);
    await until('restored', () => p.count('coop_restore') === 1);
    assert.deepEqual(p.cmds('coop_restore')[0].args, { id: trash[0].id });
    await p.page.click('#backToCoop');
    await until('the Coop', async () => /^The Coop/.test(await p.text('#coopTitle')));
  } finally {
    await p.close();
  }
});

test('INCINERATE must be typed; blanks and case do not matter', async () => {
  const s = snip({ state: 'trashed', source: 'slack.exe' });
  const p = await hub({ coop_list_trash: [s] });
  try {
    await showDlo(p);
    const ok = p.page.locator('#incinerateOk');
    const cases = [
      { typed: '', enabled: false }, { typed: 'INCINERAT', enabled: false }, { typed: 'incinerate now', enabled: false },
      { typed: ' incinerate ', enabled: true }, { typed: 'Incinerate', enabled: true },
    ];
    await p.page.click('.burn');
    assert.equal(await p.text('#incinerateText'), 'Permanently incinerate this snip from Slack?');
    for (const c of cases) {
      await p.page.fill('#incinerateInput', c.typed);
      assert.equal(await ok.isEnabled(), c.enabled, JSON.stringify(c.typed));
    }
    // Esc forgets the ids and the hub stays open.
    await p.page.keyboard.press('Escape');
    assert.ok(await p.page.locator('#incinerateDialog').isHidden());
    assert.equal(p.count('coop_set_open'), 0);

    await p.page.click('.burn');
    assert.equal(await p.page.inputValue('#incinerateInput'), '', 'the box starts empty');
    await p.page.keyboard.type('incinerat');
    await p.page.keyboard.press('Enter');
    assert.equal(p.count('coop_incinerate'), 0, 'Enter does nothing while disabled');
    await p.page.keyboard.type('e');
    await p.page.keyboard.press('Enter');
    await until('burnt', () => p.count('coop_incinerate') === 1);
    assert.deepEqual(p.cmds('coop_incinerate')[0].args, { ids: [s.id] });
    assert.ok(await p.page.locator('#incinerateDialog').isHidden());
  } finally {
    await p.close();
  }
});

// A history with two days and a sourceless entry.
const at = (y, m, d, h) => new Date(y, m, d, h).getTime();
function history(now) {
  const d = new Date(now);
  const [y, m, day] = [d.getFullYear(), d.getMonth(), d.getDate()];
  return [
    snip({ id: 't3', source: 'zed.exe', method: 'fast', timestamp_ms: at(y, m, day, 11) }),
    snip({ id: 't2', source: undefined, method: 'fullscreen', timestamp_ms: at(y, m, day, 10) }),
    snip({ id: 't1', source: 'Alacritty.exe', method: 'window', timestamp_ms: at(y, m, day, 9) }),
    snip({ id: 'y2', source: 'zed.exe', method: 'text', kind: 'text', text_preview: '<script>x</script>', char_count: 18, timestamp_ms: at(y, m, day - 1, 20) }),
    snip({ id: 'y1', source: 'brave.exe', method: 'fast', timestamp_ms: at(y, m, day - 1, 8) }),
  ];
}
const groups = (p) => p.page.$$eval('#pmList .daygroup', (gs) => gs.map((g) => ({
  label: g.querySelector('.daylabel').textContent,
  count: g.querySelector('.count').textContent,
  rows: [...g.querySelectorAll('.pmrow')].map((r) => r.dataset.id),
})));

test('Postmarks: day groups, their open state, the source sort', async () => {
  const data = history(NOW);
  const p = await hub({ postmarks_list: data }, { clock: NOW });
  try {
    await p.page.click('.navbtn[data-page="postmarks"]');
    await until('rows', async () => (await p.page.locator('.pmrow').count()) > 0);
    assert.deepEqual(await groups(p), [
      { label: 'Today', count: '3', rows: ['t3', 't2', 't1'] },
      { label: 'Yesterday', count: '2', rows: [] },
    ]);
    await p.page.click('.daygroup[data-day$="-09"] .dayhead');
    await p.page.click('.chip.sort');
    assert.equal(await p.text('.chip.sort'), 'source A–Z');
    assert.deepEqual(await groups(p), [
      { label: 'Today', count: '3', rows: ['t1', 't3', 't2'] },
      { label: 'Yesterday', count: '2', rows: ['y1', 'y2'] },
    ]);
    // The choices outlive a reload of the history.
    await p.page.click('.daygroup[data-day$="-10"] .dayhead');
    await p.page.evaluate(() => window.__coopNotify(0, false, null));
    await until('reloaded', () => p.count('postmarks_list_since') >= 2);
    await p.settle();
    assert.deepEqual((await groups(p)).map((g) => g.rows.length), [0, 2]);
    const text = await p.page.$eval('.pmrow[data-id="y2"]', (r) => ({ quote: r.querySelector('.quote').textContent, scripts: r.querySelectorAll('script').length }));
    assert.deepEqual(text, { quote: '“<script>x</script>”', scripts: 0 });
    assert.deepEqual(p.errors, []);
    assert.deepEqual(p.violations, []);
  } finally {
    await p.close();
  }
});

test('Postmarks filters: app list, method chips, the clear chip, a stale filter', async () => {
  const data = history(NOW);
  const p = await hub({ postmarks_list: data }, { clock: NOW });
  try {
    await p.page.click('.navbtn[data-page="postmarks"]');
    await until('rows', async () => (await p.page.locator('.pmrow').count()) > 0);
    const options = await p.page.$$eval('#pmApp option', (os) => os.map((o) => [o.value, o.textContent]));
    assert.deepEqual(options, [['', 'All apps'], ['Alacritty.exe', 'Alacritty'], ['brave.exe', 'Brave'], ['zed.exe', 'Zed']]);
    const clear = () => p.page.locator('.chip.clear').count();
    assert.equal(await clear(), 0);
    await p.page.selectOption('#pmApp', 'zed.exe');
    assert.equal(await p.text('.chip.clear'), 'Clear · 1');
    await p.page.click('.chip.method[data-method="text"]');
    assert.equal(await p.text('.chip.clear'), 'Clear · 2');
    await p.page.click('.daygroup .dayhead >> text=Yesterday');
    assert.deepEqual((await groups(p)).map((g) => [g.label, g.rows]), [['Yesterday', ['y2']]]);
    await p.page.click('.chip.method[data-method="window"]');
    assert.equal(await p.text('#pmList .scene h3'), 'No postmarks match that description.');
    await p.page.click('.chip.clear');
    assert.equal(await clear(), 0);
    assert.equal(await p.page.locator('.pmrow').count(), 5, 'both days open');

    // The last zed entry ages out: its filter is dropped instead of showing nothing.
    await p.page.selectOption('#pmApp', 'zed.exe');
    p.world.answers.postmarks_list = data.filter((s) => s.source !== 'zed.exe');
    await p.page.evaluate(() => window.__coopNotify(0, false, null));
    await until('dropped', async () => (await p.page.inputValue('#pmApp')) === '');
    assert.equal(await clear(), 0);

    p.world.answers.postmarks_list = [];
    await p.page.evaluate(() => window.__coopNotify(0, false, null));
    await until('empty', async () => (await p.page.locator('#pmList .scene').count()) === 1);
    assert.equal(await p.text('#pmList .scene h3'), 'No postmarks yet.');
  } finally {
    await p.close();
  }
});

test('a row copies itself back and stamps "Copied ✓" for 1400 ms', async () => {
  const p = await hub({ postmarks_list: history(NOW) }, { clock: NOW });
  try {
    await p.page.click('.navbtn[data-page="postmarks"]');
    await until('rows', async () => (await p.page.locator('.pmrow').count()) > 0);
    await p.holdClock();
    const stamp = p.page.locator('.pmrow[data-id="t1"] .stamp');
    p.world.fail.postmark_copy = 'snip file missing';
    await p.page.click('.pmrow[data-id="t1"]');
    await until('tried', () => p.count('postmark_copy') === 1);
    await p.settle();
    assert.ok(await stamp.isHidden(), 'no stamp after a failure');
    delete p.world.fail.postmark_copy;
    await p.page.click('.pmrow[data-id="t1"]');
    await until('stamped', () => stamp.isVisible());
    assert.deepEqual(p.cmds('postmark_copy')[1].args, { id: 't1' });
    await p.page.clock.runFor(1500);
    assert.ok(await stamp.isHidden());
  } finally {
    await p.close();
  }
});

test('"Yesterday" is the previous calendar day next to a 25-hour day', async () => {
  // 23:30 on the day the clocks went back: 24 hours earlier is still that day.
  const now = Date.UTC(2026, 9, 25, 22, 30);
  const p = await hub({ postmarks_list: [
    snip({ id: 'a', timestamp_ms: at(2026, 9, 25, 9) }),
    snip({ id: 'b', timestamp_ms: at(2026, 9, 24, 9) }),
    snip({ id: 'c', timestamp_ms: at(2026, 9, 23, 9) }),
  ] }, { clock: now });
  try {
    await p.page.click('.navbtn[data-page="postmarks"]');
    await until('groups', async () => (await p.page.locator('.daygroup').count()) === 3);
    const labels = (await groups(p)).map((g) => g.label);
    assert.equal(labels[0], 'Today');
    assert.equal(labels[1], 'Yesterday');
    assert.match(labels[2], /Oct/);
  } finally {
    await p.close();
  }
});

test('the daily bird rolls once a day and fills the trophy shelf', async () => {
  const p = await hub({}, { clock: NOW });
  try {
    const roll = (values) => p.page.evaluate((v) => { window.__rolls = v; Math.random = () => (window.__rolls.length ? window.__rolls.shift() : 0.99); }, values);
    const left = () => p.page.evaluate(() => window.__rolls.length);
    const src = () => p.page.getAttribute('#brandBird', 'src');
    await roll([0.5]);
    await p.page.click('#brandBird');
    assert.equal(await src(), '/mascot/coop-hero.png', 'a plain roll shows nothing');
    assert.equal(await p.page.evaluate(() => localStorage.getItem('tarvoDailyBird')), null);

    await roll([0.012, 0.6]);  // 12: one of the two rarer eggs, the second
    await p.page.click('#brandBird');
    assert.equal(await src(), '/mascot/egg-frondle.png');
    assert.deepEqual(JSON.parse(await p.page.evaluate(() => localStorage.getItem('tarvoDailyBird'))), { day: '2026-06-10', bird: 'egg-frondle' });

    await roll([0, 0]);
    await p.page.click('#brandBird');
    assert.equal(await left(), 2, 'no second roll on the same day');
    assert.equal(await src(), '/mascot/egg-frondle.png');
    await p.page.clock.runFor(60500);
    assert.equal(await src(), '/mascot/coop-hero.png');
    await p.page.click('#brandBird');
    assert.equal(await src(), '/mascot/egg-frondle.png', 'the day’s pick shows again');

    await p.page.click('.navbtn[data-page="settings"]');
    const shelf = await p.page.$$eval('#trophyShelf img', (is) => is.map((i) => i.title));
    assert.deepEqual(shelf, ['The Disguise · unlocked 2026-06-10']);
  } finally {
    await p.close();
  }
});

test('stored trophies are drawn in stored order; unreadable values count as absent', async () => {
  const p = await hub({}, {
    clock: NOW,
    before: (page) => page.addInitScript(() => {
      if (sessionStorage.getItem('seeded')) return;
      sessionStorage.setItem('seeded', '1');
      localStorage.setItem('tarvoTrophies', JSON.stringify({ celebrate: '2026-01-02', 'no-such-bird': '2026-02-03', 'egg-dizzy': '2026-03-04' }));
      localStorage.setItem('tarvoDailyBird', '{not json');
    }),
  });
  try {
    await until('shelf', async () => (await p.page.locator('#trophyShelf img').count()) === 2);
    const titles = await p.page.$$eval('#trophyShelf img', (is) => is.map((i) => i.title));
    assert.deepEqual(titles, ['The Party Bird — the 1-in-1000 · unlocked 2026-01-02', 'Dizzy · unlocked 2026-03-04']);
    await p.page.evaluate(() => { Math.random = () => 0; });
    await p.page.click('#brandBird');
    assert.equal(await p.page.getAttribute('#brandBird', 'src'), '/mascot/celebrate.png');
    const stored = JSON.parse(await p.page.evaluate(() => localStorage.getItem('tarvoTrophies')));
    assert.equal(stored.celebrate, '2026-01-02', 'a trophy keeps its first day');
    assert.deepEqual(p.errors, []);
  } finally {
    await p.close();
  }
});

test('a long day of Postmarks shows its first rows and grows as scrolled; kept rows stay, later days wait their turn', async () => {
  const many = Array.from({ length: 2500 }, (_, i) => snip({ id: `d${i}`, timestamp_ms: NOW - 1000 * i }));
  const older = snip({ id: 'old', timestamp_ms: NOW - 3 * DAY });
  const p = await hub({ postmarks_list: [...many, older] }, { clock: NOW });
  const rowIds = () => p.page.$$eval('#pmList .pmrow', (rs) => rs.map((r) => r.dataset.id));
  const days = () => p.page.$$eval('#pmList .daygroup', (gs) => gs.length);
  const toEnd = () => p.page.evaluate(() => { const pg = document.getElementById('page-postmarks'); pg.scrollTop = pg.scrollHeight; });
  try {
    await p.page.click('.navbtn[data-page="postmarks"]');
    const first = await until('the first rows', async () => (await rowIds()).length);
    await p.settle();
    assert.ok(first < 300, `${first} rows at once`);
    assert.equal(await days(), 1, 'the older day comes after today is shown whole');
    assert.equal(await p.text('.daygroup .count'), String(many.length));
    assert.equal(await p.text('#pmMore'), `${many.length - first} more below — scroll down to see them`);
    await p.page.evaluate(() => { document.querySelector('.pmrow[data-id="d1"]').dataset.mark = 'kept'; });

    const fresh = snip({ id: 'new', timestamp_ms: NOW });
    const next = [fresh, ...many.filter((_, i) => i % 5 !== 2)];
    p.world.answers.postmarks_list = [...next, older];
    await p.page.evaluate(() => window.__coopNotify(0, true, null));
    await until('the new row first', async () => (await rowIds())[0] === 'new');
    assert.equal(await p.page.$eval('.pmrow[data-id="d1"]', (r) => r.dataset.mark), 'kept');

    await until('every row', async () => { await toEnd(); return (await rowIds()).length === next.length; });
    assert.deepEqual(await rowIds(), next.map((s) => s.id));
    assert.equal(await days(), 2);
    assert.ok(await p.page.locator('#pmMore').evaluate((e) => e.classList.contains('hidden')));
    assert.deepEqual(p.errors, []);
  } finally {
    await p.close();
  }
});

test('Postmarks keep only the rows they show: a row pushed out of the built ones is built again when it comes back', async () => {
  const many = Array.from({ length: 600 }, (_, i) => snip({ id: `r${i}`, timestamp_ms: NOW - 1000 * i }));
  const p = await hub({ postmarks_list: many }, { clock: NOW });
  const rowIds = () => p.page.$$eval('#pmList .pmrow', (rs) => rs.map((r) => r.dataset.id));
  try {
    await p.page.click('.navbtn[data-page="postmarks"]');
    const first = (await until('the first rows', rowIds)).length;
    await p.settle();
    await p.page.evaluate(() => { document.querySelector('.pmrow[data-id="r5"]').dataset.mark = 'kept'; });
    const picture = await p.page.evaluateHandle(() => document.querySelector('.pmrow[data-id="r5"] img.thumb'));
    assert.ok(await picture.evaluate((img) => img.hasAttribute('src')));
    // 300 newer snips push both out of the rows built; 95 of them bring r5 back.
    const newer = Array.from({ length: 300 }, (_, i) => snip({ id: `n${i}`, timestamp_ms: NOW + 1000 * (300 - i) }));
    p.world.answers.postmarks_list = [...newer, ...many];
    await p.page.evaluate(() => window.__coopNotify(0, true, null));
    await until('the newer rows first', async () => (await rowIds())[0] === 'n0');
    assert.equal((await rowIds()).length, first, 'as many rows as before');
    assert.equal(await picture.evaluate((img) => img.hasAttribute('src')), false, 'a row left out lets go of its picture');
    p.world.answers.postmarks_list = [...newer.slice(0, 95), ...many];
    await p.page.evaluate(() => window.__coopNotify(0, true, null));
    await until('r5 back', async () => (await rowIds()).includes('r5'));
    const marks = await p.page.$$eval('.pmrow[data-mark]', (rs) => rs.map((r) => r.dataset.id));
    assert.deepEqual(marks, [], 'rows left out of a draw are not kept');
    assert.deepEqual(p.errors, []);
  } finally {
    await p.close();
  }
});
