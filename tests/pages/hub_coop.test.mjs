// The hub's frame and Coop view: the open and close sequences, the target
// bar, the tiles, their actions, select mode and the delete confirmation.
import assert from 'node:assert/strict';
import { after, test } from 'node:test';
import { closeBrowser } from './harness.mjs';
import { hub, NO_TARGET, pause, snip, until } from './hub_world.mjs';

after(closeBrowser);

const TARGET = { has_target: true, name: 'Slack', no_fly: false, field: null, blocked: null };

function deferred() {
  let resolve;
  const promise = new Promise((r) => { resolve = r; });
  return { promise, resolve };
}

test('the open sequence: one at a time, fresh opens land on Postmarks, reopening keeps the page', async () => {
  const p = await hub();
  try {
    const gate = deferred();
    p.world.hold.coop_deliver_target = gate.promise;
    await p.page.evaluate(() => { window.__coopOpen(); window.__coopFocused(); window.__coopOpen(); });
    await p.settle();
    assert.equal(p.count('coop_set_open'), 0, 'the window waits for the target bar');
    delete p.world.hold.coop_deliver_target;
    gate.resolve();
    await until('opened', () => p.count('session_sync') === 1);
    assert.deepEqual(p.cmds('coop_set_open').map((c) => c.args), [{ open: true }]);
    assert.deepEqual(await p.shownPage(), ['postmarks']);
    // The window's own focus once open starts nothing.
    await p.page.evaluate(() => window.__coopFocused());
    await p.settle();
    assert.equal(p.count('coop_set_open'), 1);

    await p.page.click('.navbtn[data-page="settings"]');
    const lists = p.count('coop_list_since');
    await p.open();
    assert.deepEqual(await p.shownPage(), ['settings'], 'a second open keeps the page');
    assert.ok(p.count('coop_list_since') > lists, 'and re-renders the Coop view');

    await p.page.evaluate(() => window.__coopClose());
    await until('closed', () => p.count('session_sync') === 3);
    assert.deepEqual(p.cmds('coop_set_open').at(-1).args, { open: false });
    assert.deepEqual(p.cmds('session_sync').map((c) => c.args.open), [true, true, false]);
    await p.page.evaluate(() => window.__coopClose());
    await p.settle();
    assert.equal(p.count('coop_set_open'), 3, 'closing a closed hub does nothing');

    await p.page.evaluate(() => window.__coopTrayOpen());
    await until('reopened', () => p.count('session_sync') === 4);
    assert.deepEqual(await p.shownPage(), ['postmarks']);
    assert.deepEqual(p.errors, []);
    assert.deepEqual(p.violations, []);
  } finally {
    await p.close();
  }
});

test('a refused show leaves the hub closed and the next trigger tries again', async () => {
  const p = await hub();
  try {
    p.world.fail.coop_set_open = 'coop window missing';
    await p.page.evaluate(() => window.__coopOpen());
    await until('tried', () => p.count('coop_set_open') === 1);
    await p.settle();
    assert.equal(p.count('session_sync'), 0);
    delete p.world.fail.coop_set_open;
    await p.page.evaluate(() => window.__coopFocused());
    await until('opened', () => p.count('session_sync') === 1);
    assert.deepEqual(p.cmds('coop_set_open').map((c) => c.args.open), [true, true]);
  } finally {
    await p.close();
  }
});

test('open_settings opens the hub and ends on Settings', async () => {
  const p = await hub();
  try {
    // What the native side evaluates, one after the other.
    await p.page.evaluate(() => window.__coopOpen && window.__coopOpen());
    await p.page.evaluate(() => window.__tarvoHubView && window.__tarvoHubView('settings'));
    await until('opened', () => p.count('session_sync') === 1);
    await p.settle();
    assert.deepEqual(await p.shownPage(), ['settings']);
    assert.ok(await p.page.locator('.navbtn[data-page="settings"].active').count());
    await p.page.evaluate(() => window.__tarvoHubView('anything'));
    assert.deepEqual(await p.shownPage(), ['coop']);
  } finally {
    await p.close();
  }
});

const tileFacts = (p) => p.page.evaluate(() => [...document.querySelectorAll('#tiles .tile')].map((t) => ({
  outcome: t.querySelector('.outcome').textContent,
  outcomeTip: t.querySelector('.outcome').title,
  receipt: t.querySelector('.receipt').textContent,
  receiptTip: t.querySelector('.receipt').title,
  method: t.querySelector('.face .mark')?.dataset.method ?? null,
  tag: t.querySelector('.tag')?.textContent ?? null,
  tagTip: t.querySelector('.tag')?.title ?? null,
  pen: !!t.querySelector('.pen'),
  resend: t.querySelector('.resend')?.title ?? null,
  teach: t.querySelector('.teach span')?.textContent ?? null,
  thumb: !!t.querySelector('img.thumb'),
  orange: !!t.querySelector('.face.sourceless'),
  quote: t.querySelector('.quote')?.textContent ?? null,
  textMeta: t.querySelector('.textmeta')?.textContent ?? null,
  markup: t.querySelectorAll('.tilebody b, .face script, .textface img, .receipt i').length,
})));

test('tiles by outcome, kind, variant and target, with outside text kept inert', async () => {
  const at = new Date(2026, 5, 3, 9, 5).getTime();
  const cases = [
    { name: 'delivered stays in the queue', s: { outcome: 'delivered', target: 'slack.exe', timestamp_ms: at },
      want: { outcome: '✓ to Slack — delivered', outcomeTip: 'Delivered — already landed in its app', receipt: ' from Firefox · 9:05', pen: true, resend: null, teach: null, thumb: true } },
    { name: 'unconfirmed with target teaches', s: { outcome: 'unconfirmed', target: 'Notepad.EXE', source: 'code.exe' },
      want: { outcome: '? to Notepad — did it land?', resend: 'Resend to Notepad', teach: 'Landed in Notepad?' } },
    { name: 'unconfirmed without target', s: { outcome: 'unconfirmed', source: 'code.exe' },
      want: { outcome: '? to Code — did it land?', resend: null, teach: null } },
    { name: 'gathered session cut', s: { outcome: 'gathered', method: 'session' },
      want: { outcome: '✂ to the Coop — no destination yet', outcomeTip: 'Snipped into the Coop — aim with a click, then Go', method: 'session' } },
    { name: 'no outcome is undeliverable', s: { outcome: undefined, source: 'gimp.exe' },
      want: { outcome: "✗ couldn't land in Gimp", outcomeTip: "Couldn't land — aim with a click, then Go" } },
    { name: 'sourceless full-screen', s: { source: undefined, method: 'fullscreen' },
      want: { outcome: "✗ couldn't deliver", receiptTip: 'a full-screen or sourceless snip', orange: true, method: 'fullscreen' } },
    { name: 'unknown method shows the fast mark', s: { method: 'teleport' }, want: { method: 'fast' } },
    { name: 'no kind is an image', s: { kind: undefined }, want: { thumb: true, pen: true } },
    { name: 'edited variant', s: { variant: 'edited' }, want: { tag: 'edited', tagTip: 'Marked up with the Pen' } },
    { name: 'original variant', s: { variant: 'original' }, want: { tag: 'original', tagTip: 'The untouched original of a marked-up pair' } },
    { name: 'text with markup', s: { kind: 'text', method: 'text', text_preview: '<img src=x>&amp; "hi"', char_count: 1, source: '<i>x</i>.exe' },
      want: { quote: '“<img src=x>&amp; "hi"”', textMeta: '¶ 1 char · from <i>x</i>', pen: false, thumb: false, markup: 0, method: 'text' } },
    { name: 'text without source or count', s: { kind: 'text', method: 'text', text_preview: 'ab', source: undefined },
      want: { textMeta: '¶ 0 chars · from somewhere' } },
  ];
  const list = cases.map((c) => snip(c.s));
  const p = await hub({ coop_list: list, coop_trash_count: 3 });
  try {
    await p.open();
    await p.page.click('.navbtn[data-page="coop"]');
    await until('tiles', async () => (await p.page.locator('#tiles .tile').count()) === cases.length);
    assert.equal(await p.text('#coopTitle'), `The Coop · ${cases.length} waiting`);
    assert.equal(await p.text('#openDlo'), 'DLO · 3');
    // The folder button is not the tile's Archive.
    assert.equal(await p.text('#openArchive'), 'Archive folder');
    assert.equal(await p.text('#tiles .tile .archive'), 'Archive');
    const facts = await tileFacts(p);
    cases.forEach((c, i) => {
      for (const [k, v] of Object.entries(c.want)) assert.deepEqual(facts[i][k], v, `${c.name}: ${k}`);
    });
    assert.deepEqual(p.errors, []);
    assert.deepEqual(p.violations, []);
  } finally {
    await p.close();
  }
});

test('a tile keeps its whole row of actions on one line, from the smallest hub up', async () => {
  const list = [snip({ outcome: 'unconfirmed', target: 'Notepad.EXE', source: 'code.exe' }), snip({}), snip({})];
  for (const width of [600, 880, 1400]) {  // the hub's least, first and a wide size
    const p = await hub({ coop_list: list });
    try {
      await p.page.setViewportSize({ width, height: 560 });
      await p.open();
      await p.page.click('.navbtn[data-page="coop"]');
      await until('tiles', async () => (await p.page.locator('#tiles .tile').count()) === list.length);
      const rows = await p.page.evaluate(() => [...document.querySelectorAll('#tiles .tile .actions')].map(
        (a) => new Set([...a.children].map((b) => Math.round(b.getBoundingClientRect().top))).size));
      assert.deepEqual(rows, list.map(() => 1), `at ${width} px`);
    } finally {
      await p.close();
    }
  }
});

test('the empty Coop picks its mood from the history', async () => {
  for (const c of [{ name: 'fresh', history: [], want: 'No mail today.' },
    { name: 'swept', history: [snip()], want: 'All handled.' }]) {
    const p = await hub({ postmarks_list: c.history });
    try {
      await p.page.evaluate(() => window.__tarvoHubView('coop'));
      await until(c.name, async () => (await p.page.locator('#tiles .scene').count()) === 1);
      assert.equal(await p.text('#tiles .scene h3'), c.want, c.name);
    } finally {
      await p.close();
    }
  }
});

test('the target bar for each answer of the target query', async () => {
  const cases = [
    { name: 'target, no field', t: TARGET, dot: '', text: 'Go ▸ sends a snip to Slack — your last click' },
    { name: 'target with field', t: { ...TARGET, name: 'Discord', field: 'chat box' }, dot: '', text: 'Go ▸ sends a snip to Discord — aimed at its chat box' },
    { name: 'code', t: { ...NO_TARGET, name: 'Code', blocked: 'code' }, dot: 'blocked', text: 'Code is showing code — click its chat box to aim' },
    { name: 'terminal', t: { ...NO_TARGET, name: 'Kitty', blocked: 'terminal' }, dot: 'blocked', text: 'Kitty is on a terminal — click a text field to aim' },
    { name: 'unknown field', t: { ...NO_TARGET, name: 'Gimp', blocked: 'unknown' }, dot: 'off', text: "Can't see a text field in Gimp — click one to aim" },
    { name: 'no fly', t: { ...NO_TARGET, name: 'Vault', no_fly: true }, dot: 'blocked', text: "Vault can't take a paste — click a text field to aim" },
    { name: 'nothing', t: NO_TARGET, dot: 'off', text: 'No target yet — click the app you want snips in' },
    { name: 'markup in a name', t: { ...TARGET, name: '<b>x</b>' }, dot: '', text: 'Go ▸ sends a snip to <b>x</b> — your last click' },
  ];
  const p = await hub({ coop_list: [snip()] }, { clock: true });
  try {
    await p.open();
    for (const c of cases) {
      p.world.answers.coop_deliver_target = c.t;
      await p.page.clock.runFor(400);
      const got = await until(c.name, async () => {
        const g = await p.page.evaluate(() => ({ dot: document.getElementById('targetDot').className, text: document.getElementById('targetText').textContent, bolds: document.querySelectorAll('#targetText b').length }));
        return g.text === c.text && g;
      });
      assert.equal(got.dot, c.dot, c.name);
      assert.ok(got.bolds <= 1, c.name);
    }
    assert.deepEqual(p.violations, []);
  } finally {
    await p.close();
  }
});

test('Go: dimmed and idle without a target, an error shows in the bar for 2600 ms', async () => {
  const s = snip();
  const p = await hub({ coop_list: [s] }, { clock: true });
  try {
    await p.open();
    await p.page.evaluate(() => window.__tarvoHubView('coop'));
    await until('tile', async () => (await p.page.locator('.go').count()) === 1);
    await p.holdClock();
    assert.ok(await p.page.locator('.go.dim').count());
    await p.page.click('.go');
    await p.settle();
    assert.equal(p.count('coop_deliver'), 0);

    p.world.answers.coop_deliver_target = TARGET;
    await p.page.clock.runFor(400);
    await until('undimmed', async () => (await p.page.locator('.go.dim').count()) === 0);
    p.world.fail.coop_deliver = 'no target window in focus';
    const lists = p.count('coop_list_since');
    await p.page.click('.go');
    await until('error', async () => (await p.text('#targetText')) === 'no target window in focus');
    assert.equal(await p.page.evaluate(() => document.getElementById('targetDot').className), 'blocked');
    assert.deepEqual(p.cmds('coop_deliver').map((c) => c.args), [{ id: s.id }]);
    assert.equal(p.count('coop_list_since'), lists, 'a failed delivery does not re-render');
    await p.page.clock.runFor(2000);
    assert.equal(await p.text('#targetText'), 'no target window in focus');
    await p.page.clock.runFor(700);
    assert.match(await p.text('#targetText'), /^Go ▸ sends a snip to Slack/);

    delete p.world.fail.coop_deliver;
    await p.page.click('.go');
    await until('re-render', () => p.count('coop_list_since') > lists);

    // The pen edit may not exist yet: its error answer is surfaced too.
    await p.page.click('.pen');
    await until('pen error', async () => (await p.text('#targetText')) === 'command pen_edit_coop not found');
  } finally {
    await p.close();
  }
});

test('select mode delivers in the order of picking and stays on failure', async () => {
  const a = snip(); const b = snip(); const c = snip();
  const p = await hub({ coop_list: [a, b, c], coop_deliver_target: TARGET });
  try {
    await p.open();
    await p.page.evaluate(() => window.__tarvoHubView('coop'));
    await until('tiles', async () => (await p.page.locator('#tiles .tile').count()) === 3);
    await p.page.click('#selStart');
    await until('select mode', async () => (await p.page.locator('#selCount').count()) === 1);
    assert.equal(await p.page.locator('#tiles .actions').count(), 0);
    assert.ok(await p.page.locator('#selDeliver').isDisabled());
    assert.ok(await p.page.locator('#selArchive').isDisabled());
    await p.page.click(`.tile[data-id="${c.id}"]`);
    await p.page.click(`.tile[data-id="${a.id}"]`);
    assert.equal(await p.text('#selCount'), '2 selected');
    await p.page.click('#selAll');
    await until('all', async () => (await p.text('#selCount')) === '3 selected');

    p.world.fail.coop_deliver_many = 'delivery refused';
    await p.page.click('#selDeliver');
    await until('error', async () => (await p.text('#targetText')) === 'delivery refused');
    assert.deepEqual(p.cmds('coop_deliver_many').at(-1).args, { ids: [c.id, a.id, b.id] });
    assert.equal(await p.text('#selCount'), '3 selected');

    delete p.world.fail.coop_deliver_many;
    await p.page.click(`.tile[data-id="${b.id}"]`);
    await p.page.click('#selArchive');
    await until('archived', () => p.count('coop_archive_many') === 1);
    assert.deepEqual(p.cmds('coop_archive_many')[0].args, { ids: [c.id, a.id] });
    await until('normal footer', async () => (await p.page.locator('#selStart').count()) === 1);
  } finally {
    await p.close();
  }
});

test('Esc closes the dialog first, then the hub; delete moves one snip', async () => {
  const s = snip({ source: 'obsidian.exe' });
  const q = snip({ source: undefined });
  const p = await hub({ coop_list: [s, q] });
  try {
    await p.open();
    await p.page.evaluate(() => window.__tarvoHubView('coop'));
    await until('tiles', async () => (await p.page.locator('#tiles .tile').count()) === 2);
    await p.page.click(`.tile[data-id="${s.id}"] .delete`);
    assert.equal(await p.text('#deleteText'), 'Delete this snip from Obsidian?');
    assert.equal(await p.text('#deleteText b'), 'Obsidian');
    await p.page.keyboard.press('Escape');
    assert.ok(await p.page.locator('#deleteDialog').isHidden());
    assert.equal(p.count('coop_delete'), 0);
    assert.equal(p.cmds('coop_set_open').length, 1, 'the hub stays open');

    await p.page.click(`.tile[data-id="${q.id}"] .delete`);
    assert.equal(await p.text('#deleteText'), 'Delete this snip with no known source?');
    await p.page.click('#deleteOk');
    await until('deleted', () => p.count('coop_delete') === 1);
    assert.deepEqual(p.cmds('coop_delete')[0].args, { id: q.id });

    await p.page.keyboard.press('Escape');
    await until('closed', () => p.cmds('coop_set_open').length === 2);
    assert.deepEqual(p.cmds('coop_set_open')[1].args, { open: false });
  } finally {
    await p.close();
  }
});

test('notes replace each other with their own 5000 ms; presence is sent once per 10 s', async () => {
  const p = await hub({}, { clock: true });
  try {
    await p.open();
    await p.holdClock();
    const note = () => p.page.evaluate(() => {
      const n = document.getElementById('archiveNote');
      return n.classList.contains('hidden') ? null : n.textContent;
    });
    await p.page.evaluate(() => window.__coopNotify(3, true, '<b>first</b>'));
    assert.equal(await note(), '<b>first</b>');
    await p.page.clock.runFor(3000);
    await p.page.evaluate(() => window.__coopNotify(3, false, 'second'));
    await p.page.clock.runFor(4000);
    assert.equal(await note(), 'second');
    await p.page.clock.runFor(1100);
    assert.equal(await note(), null);

    await p.page.mouse.move(10, 10);
    await p.page.mouse.move(50, 60);
    await p.settle();
    assert.equal(p.count('session_touch'), 1);
    await p.page.clock.runFor(10000);
    await p.page.mouse.move(80, 90);
    await p.settle();
    assert.equal(p.count('session_touch'), 2);
  } finally {
    await p.close();
  }
});

test('the layout button flips and remembers the layout', async () => {
  const p = await hub({ coop_list: [snip()] });
  try {
    await p.page.evaluate(() => window.__tarvoHubView('coop'));
    await until('tile', async () => (await p.page.locator('#tiles.grid .tile').count()) === 1);
    assert.equal(await p.page.getAttribute('#layoutBtn', 'title'), 'Switch to list view');
    await p.page.click('#layoutBtn');
    await until('list', async () => (await p.page.locator('#tiles.list .tile').count()) === 1);
    // The tip's text is held aside while the pointer rests on the button.
    await p.page.mouse.move(0, 0);
    assert.equal(await p.page.getAttribute('#layoutBtn', 'title'), 'Switch to grid view');
    await p.page.reload();
    await p.page.evaluate(() => window.__tarvoHubView('coop'));
    await until('list after reload', async () => (await p.page.locator('#tiles.list .tile').count()) === 1);
  } finally {
    await p.close();
  }
});

// Each tile node is tagged with its id, so a test can tell a kept tile from a rebuilt one.
const tagTiles = (p) => p.page.evaluate(() => { for (const t of document.querySelectorAll('#tiles .tile')) t.__was = t.dataset.id; });
const tileRows = (p) => p.page.evaluate(() => [...document.querySelectorAll('#tiles .tile')].map((t) => ({
  id: t.dataset.id, kept: t.__was === t.dataset.id, outcome: t.querySelector('.outcome')?.textContent,
  src: t.querySelector('img.thumb')?.getAttribute('src') ?? null, checked: t.querySelector('.check')?.checked ?? null,
})));
const tileIds = async (p) => (await tileRows(p)).map((r) => r.id);

test('a change patches the tiles: kept tiles and their picture addresses stay, hidden views fetch nothing', async () => {
  const a = snip({ source: 'code' }); const b = snip(); const c = snip();
  const p = await hub({ coop_list: [a, b, c] });
  try {
    await p.open();
    await p.page.evaluate(() => window.__tarvoHubView('coop'));
    await until('tiles', async () => (await tileIds(p)).length === 3);
    await tagTiles(p);
    const srcs = Object.fromEntries((await tileRows(p)).map((r) => [r.id, r.src]));
    assert.ok(!srcs[a.id].includes('?'), `one address per entry: ${srcs[a.id]}`);

    const d = snip({ kind: 'text', text_preview: 'new' });
    const b2 = { ...b, outcome: 'delivered', target: 'slack' };
    p.world.answers.coop_list = [d, a, b2];
    p.world.answers.coop_trash_count = 2;
    await p.page.evaluate(() => { for (const q of ['#layoutBtn svg', '#openDlo', '#selStart']) document.querySelector(q).__was = true; });
    await p.page.evaluate(() => window.__coopNotify(2, true, null));
    await until('the change', async () => (await tileIds(p)).join() === [d.id, a.id, b.id].join());
    // The header's and the foot's controls are kept; the trash count follows.
    assert.deepEqual(await p.page.evaluate(() => ['#layoutBtn svg', '#openDlo', '#selStart'].map((q) => document.querySelector(q).__was === true)),
      [true, true, true], 'a change builds no new controls');
    assert.equal(await p.text('#openDlo'), 'DLO · 2');
    const rows = await tileRows(p);
    assert.deepEqual(rows.map((r) => r.kept), [false, true, false], 'only the new and the changed tile are built');
    assert.equal(rows[1].src, srcs[a.id]);
    assert.equal(rows[2].outcome, '✓ to Slack — delivered');
    assert.equal(await p.text('#coopTitle'), 'The Coop · 3 waiting');
    const asked = (id) => p.world.thumbs.filter((t) => t.includes(id)).length;
    assert.equal(asked(a.id), 1, 'a kept picture is fetched once');
    // The read names the list version held, so only new and changed records come.
    assert.ok(p.cmds('coop_list_since').at(-1).args.since > 0);
    assert.deepEqual([...p.world.sent].sort(), [d.id, b.id].sort());

    // The header takes the queue's length from the notification at once,
    // before the tiles are read again.
    p.world.hold.coop_list_since = new Promise(() => {});
    await p.page.evaluate(() => window.__coopNotify(2, true, null, 4));
    assert.equal(await p.text('#coopTitle'), 'The Coop · 4 waiting');
    delete p.world.hold.coop_list_since;

    // A view that is not showing is not drawn; it is drawn when it opens.
    await p.page.click('.navbtn[data-page="settings"]');
    const lists = p.count('coop_list_since');
    p.world.answers.coop_list = [a];
    await p.page.evaluate(() => window.__coopNotify(1, false, null));
    await p.settle();
    assert.equal(p.count('coop_list_since'), lists);
    await p.page.evaluate(() => window.__tarvoHubView('coop'));
    await until('drawn on return', async () => (await tileIds(p)).join() === a.id);
    assert.ok((await tileRows(p))[0].kept);

    // Select all checks the tiles in place.
    p.world.answers.coop_list = [a, b2, c];
    await p.page.click('#selStart');
    await until('select mode', async () => (await tileRows(p)).every((r) => r.checked === false) && (await tileIds(p)).length === 3);
    await tagTiles(p);
    await p.page.click('#selAll');
    await until('all', async () => (await p.text('#selCount')) === '3 selected');
    assert.deepEqual((await tileRows(p)).map((r) => [r.kept, r.checked]), [[true, true], [true, true], [true, true]]);
    assert.deepEqual(p.errors, []);
  } finally {
    await p.close();
  }
});

test('a hub on show that was never told it opened still takes a new snip into its header and first tile', async () => {
  const a = snip(); const b = snip();
  const p = await hub({ coop_list: [a] });
  try {
    // A taskbar restore the host did not hear: no open call, the page is visible on The Coop.
    await p.page.evaluate(() => {
      Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => 'visible' });
      window.__tarvoHubView('coop');
    });
    await until('the tile', async () => (await tileIds(p)).join() === a.id);
    p.world.answers.coop_list = [b, a];
    await p.page.evaluate(() => window.__coopNotify(2, true, null));
    await until('the new tile first', async () => (await tileIds(p)).join() === [b.id, a.id].join());
    assert.equal(await p.text('#coopTitle'), 'The Coop · 2 waiting');
    assert.deepEqual(p.errors, []);
  } finally {
    await p.close();
  }
});

// A one-pixel PNG, as the host hands a new snip's thumbnail over inline.
const PIXEL = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==';

test('a new snip handed over before its change is placed without a read, and the change\'s read keeps its tile', async () => {
  const a = snip(); const b = snip(); const c = snip();
  const p = await hub({ coop_list: [a, b] });
  try {
    await p.open();
    await p.page.evaluate(() => window.__tarvoHubView('coop'));
    await until('tiles', async () => (await tileIds(p)).length === 2);
    await p.settle();
    const reads = () => p.calls.filter((x) => x.cmd === 'coop_list_since').length;
    const before = reads();
    p.world.answers.coop_list = [a, c, b];
    const arrival = (s, at, thumb) => JSON.stringify({ at, record: s, ...(thumb ? { thumb } : {}) });
    await p.page.evaluate((text) => window.__coopArrive(3, text), arrival(c, 1, PIXEL));
    await until('the new tile in its place', async () => (await tileIds(p)).join() === [a.id, c.id, b.id].join());
    await tagTiles(p);
    assert.equal((await tileRows(p))[1].src, PIXEL, 'the picture handed over, not fetched');
    assert.equal(await p.text('#coopTitle'), 'The Coop · 3 waiting');
    await p.settle();
    assert.equal(reads(), before, 'the hand-over alone reads nothing');

    // The change's notification reads the list, after the tile's frame.
    await p.page.evaluate(() => window.__coopNotify(3, true, null, 3));
    await until('the read', async () => p.world.sent.includes(c.id));
    await p.settle();
    const rows = await tileRows(p);
    assert.deepEqual(rows.map((r) => [r.id, r.kept]), [[a.id, true], [c.id, true], [b.id, true]], 'the read builds nothing again');
    assert.equal(p.world.thumbs.filter((t) => t.includes(c.id)).length, 0);

    // Not taken: a record the page already shows, an unreadable hand-over, a view not on show.
    await p.page.evaluate((text) => window.__coopArrive(3, text), arrival(c, 0));
    await p.page.evaluate(() => window.__coopArrive(3, '{"at":'));
    await p.settle();
    assert.deepEqual(await tileIds(p), [a.id, c.id, b.id]);
    assert.equal(p.errors.length, 0);

    // A snip whose index was not saved: the change tells the queue without it.
    const e = snip();
    p.world.answers.coop_list = [a, c, b];
    await p.page.evaluate((text) => window.__coopArrive(4, text), arrival(e, 3, PIXEL));
    await until('placed after a list built whole', async () => (await tileIds(p)).join() === [a.id, c.id, b.id, e.id].join());
    await p.page.evaluate(() => window.__coopNotify(3, false, null, 3));
    await until('taken back', async () => (await tileIds(p)).join() === [a.id, c.id, b.id].join());
    assert.equal(await p.text('#coopTitle'), 'The Coop · 3 waiting');

    await p.page.click('.navbtn[data-page="settings"]');
    const d = snip();
    await p.page.evaluate((text) => window.__coopArrive(4, text), arrival(d, 0, PIXEL));
    await p.settle();
    assert.ok(!(await p.page.evaluate((id) => !!document.querySelector(`#tiles .tile[data-id="${id}"]`), d.id)));
  } finally {
    await p.close();
  }
});

test('a long queue shows its first tiles and grows as it is scrolled, in list order through a change', async () => {
  const many = Array.from({ length: 2500 }, () => snip());
  const p = await hub({ coop_list: many });
  const toEnd = () => p.page.evaluate(() => { const pg = document.getElementById('page-coop'); pg.scrollTop = pg.scrollHeight; });
  try {
    await p.open();
    await p.page.evaluate(() => window.__tarvoHubView('coop'));
    const first = await until('the first tiles', async () => (await tileIds(p)).length);
    await p.settle();
    assert.equal((await tileIds(p)).length, first, 'no more than the first tiles until scrolled');
    assert.ok(first < 300, `${first} tiles at once`);
    assert.equal(await p.text('#tilesMore'), `${many.length - first} more below — scroll down to see them`);
    await toEnd();
    await until('grown', async () => (await tileIds(p)).length > first);
    const grown = (await tileIds(p)).length;

    const fresh = snip();
    const next = [fresh, ...many.filter((_, i) => i % 7 !== 3)];
    p.world.answers.coop_list = next;
    await p.page.evaluate((n) => window.__coopNotify(n, true, null), next.length);
    await until('the new tile first', async () => (await tileIds(p))[0] === fresh.id);
    await p.settle();
    const ids = await tileIds(p);
    assert.ok(ids.length >= grown, 'the tiles scrolled through stay');
    assert.deepEqual(ids, next.slice(0, ids.length).map((s) => s.id));
    assert.equal(await p.text('#coopTitle'), `The Coop · ${next.length} waiting`);

    // Select all takes the whole queue, built or not.
    await p.page.click('#selStart');
    await until('select mode', async () => (await p.page.locator('#selAll').count()) === 1);
    await p.page.click('#selAll');
    await until('all', async () => (await p.text('#selCount')) === `${next.length} selected`);
    await p.page.click('#selArchive');
    await until('archived', () => p.count('coop_archive_many') === 1);
    assert.deepEqual(p.cmds('coop_archive_many')[0].args.ids, next.map((s) => s.id));

    // Scrolled to its end, the whole queue is there and nothing is said to be below.
    await until('every tile', async () => { await toEnd(); return (await tileIds(p)).length === next.length; });
    assert.deepEqual(await tileIds(p), next.map((s) => s.id));
    assert.ok(await p.page.locator('#tilesMore').evaluate((e) => e.classList.contains('hidden')));
    assert.deepEqual(p.errors, []);
  } finally {
    await p.close();
  }
});

test('End reaches the last entry in one press, on every long list of the hub', async () => {
  const many = Array.from({ length: 1500 }, () => snip());
  const cases = [
    { name: 'The Coop', show: (p) => p.page.evaluate(() => window.__tarvoHubView('coop')), page: '#page-coop', item: '#tiles .tile', more: '#tilesMore' },
    { name: 'the Dead Letter Office', show: async (p) => { await p.page.evaluate(() => window.__tarvoHubView('coop')); await until('foot', async () => (await p.page.locator('#openDlo').count()) === 1); await p.page.click('#openDlo'); }, page: '#page-coop', item: '#tiles .tile.dead', more: '#tilesMore' },
    { name: 'Postmarks', show: (p) => p.page.click('.navbtn[data-page="postmarks"]'), page: '#page-postmarks', item: '#pmList .pmrow', more: '#pmMore' },
  ];
  for (const c of cases) {
    const p = await hub({ coop_list: many, postmarks_list: many, coop_list_trash: many.map((s) => ({ ...s, state: 'trashed' })) });
    try {
      await p.open();
      await c.show(p);
      const count = () => p.page.locator(c.item).count();
      const first = await until(`${c.name}: the first entries`, count);
      await p.settle();
      assert.ok(first < 300, `${c.name}: ${first} at once`);
      await p.page.keyboard.press('End');
      await until(`${c.name}: the last entry in view`, () => p.page.evaluate(({ page, item }) => {
        const items = document.querySelectorAll(item);
        const last = items[items.length - 1];
        const box = document.querySelector(page).getBoundingClientRect();
        const r = last.getBoundingClientRect();
        return r.bottom > box.top && r.top < box.bottom && r.bottom <= box.bottom + 1;
      }, { page: c.page, item: c.item }));
      assert.equal(await count(), many.length, `${c.name}: every entry built`);
      assert.equal(await p.page.locator(c.item).last().getAttribute('data-id'), many[many.length - 1].id, `${c.name}: the list's last entry last`);
      assert.ok(await p.page.locator(c.more).evaluate((e) => e.classList.contains('hidden')), `${c.name}: nothing said to be below`);
      assert.deepEqual(p.errors, []);
    } finally {
      await p.close();
    }
  }
});

test('tiles taken off the page let go of their pictures at once', async () => {
  const cases = [
    { name: 'archived by a change', drop: async (p, list) => { p.world.answers.coop_list = list.slice(1); await p.page.evaluate((n) => window.__coopNotify(n, false, null), list.length - 1); } },
    { name: 'select mode on', drop: (p) => p.page.click('#selStart') },
    { name: 'the Dead Letter Office opened', drop: (p) => p.page.click('#openDlo') },
  ];
  for (const c of cases) {
    const list = Array.from({ length: 5 }, () => snip());
    const p = await hub({ coop_list: list });
    try {
      await p.open();
      await p.page.evaluate(() => window.__tarvoHubView('coop'));
      await until('the tiles', async () => (await p.page.locator('#tiles .tile').count()) === list.length);
      const picture = await p.page.evaluateHandle((id) => document.querySelector(`.tile[data-id="${id}"] img.thumb`), list[0].id);
      assert.ok(await picture.evaluate((img) => img.hasAttribute('src')), c.name);
      await c.drop(p, list);
      await until(`${c.name}: the tile gone`, () => picture.evaluate((img) => !img.isConnected));
      assert.equal(await picture.evaluate((img) => img.hasAttribute('src')), false, c.name);
      assert.deepEqual(p.errors, []);
    } finally {
      await p.close();
    }
  }
});
