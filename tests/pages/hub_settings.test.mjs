// The hub's Settings page (controls, key capture, pin, destinations) and the
// Insights and Help pages.
import assert from 'node:assert/strict';
import { after, test } from 'node:test';
import { closeBrowser } from './harness.mjs';
import { hub, SETTINGS, until } from './hub_world.mjs';

after(closeBrowser);

async function settingsPage(extra = {}) {
  const p = await hub(extra);
  await p.page.click('.navbtn[data-page="settings"]');
  await until('settings', async () => (await p.text('#chip-hotkey')) !== '…');
  return p;
}

test('stored values and their fallbacks fill the controls', async () => {
  const cases = [
    { name: 'as stored', set: { smart_clear_minutes: 30, retention_days: 14, mouse_button: 'middle', mb4_enabled: true, pin_on_top: true, tip_level: 'minimal' },
      want: { clear: '30', retention: '14', button: 'middle', buttonOff: false, pin: true, tips: 'minimal', version: 'v0.9.1', help: 'Tarvo v0.9.1 · feedback is opt-in — no telemetry' } },
    { name: 'values off the lists', set: { smart_clear_minutes: 45, retention_days: 2, mouse_button: '', tip_level: '', perch_side: '', version: '' },
      want: { clear: '10', retention: '7', button: 'x1', buttonOff: true, pin: false, tips: 'coach', side: 'right', version: '', help: '' } },
  ];
  for (const c of cases) {
    const p = await settingsPage({ get_settings: { ...SETTINGS, ...c.set } });
    try {
      const got = await p.page.evaluate(() => {
        const v = (id) => document.getElementById(id);
        return {
          clear: v('sel-clear').value, retention: v('sel-retention').value, button: v('sel-button').value,
          buttonOff: v('sel-button').disabled, pin: v('pinBtn').classList.contains('on'), tips: v('sel-tips').value,
          side: v('sel-side').value, version: v('versionLabel').textContent, help: v('helpVersion').textContent,
        };
      });
      for (const [k, want] of Object.entries(c.want)) assert.equal(got[k], want, `${c.name}: ${k}`);
      assert.equal(await p.text('#chip-window'), 'Ctrl+Alt+W');
    } finally {
      await p.close();
    }
  }
});

test('the settings name the buttons and keys this desktop has', async () => {
  const p = await settingsPage();
  try {
    const got = await p.page.evaluate(() => ({
      buttons: [...document.querySelectorAll('#sel-button option')].map((o) => o.textContent),
      placeholder: document.getElementById('destInput').placeholder,
      // The page's own words; the rows of the destination list are the world's data.
      text: (() => {
        const page = document.getElementById('page-settings').cloneNode(true);
        page.querySelector('#destList').remove();
        return page.textContent;
      })(),
    }));
    assert.deepEqual(got.buttons, ['Back side button (8)', 'Forward side button (9)', 'Middle click']);
    assert.equal(got.placeholder, 'program name (e.g. obsidian)');
    for (const word of ['MB4', 'MB5', 'Win+', '.exe', 'mouse button 4'])
      assert.ok(!got.text.includes(word), word);
  } finally {
    await p.close();
  }
});

test('each control calls its command; failures reload, flip back or are left alone', async () => {
  const p = await settingsPage({ get_settings: { ...SETTINGS, smart_clear: true } });
  try {
    const cases = [
      { name: 'switch', act: () => p.page.click('#sw-tray'), cmd: 'set_tray_icon', args: { enabled: true }, onFail: 'kept', check: () => p.page.isChecked('#sw-tray'), kept: true },
      { name: 'minutes', act: () => p.page.selectOption('#sel-clear', '60'), cmd: 'set_smart_clear_minutes', args: { minutes: 60 }, onFail: 'kept', check: () => p.page.inputValue('#sel-clear'), kept: '60' },
      { name: 'history', act: () => p.page.selectOption('#sel-retention', '30'), cmd: 'set_retention_days', args: { days: 30 }, onFail: 'reload', check: () => p.page.inputValue('#sel-retention'), kept: '7' },
      { name: 'perch side', act: () => p.page.selectOption('#sel-side', 'left'), cmd: 'set_perch_side', args: { side: 'left' }, onFail: 'reload', check: () => p.page.inputValue('#sel-side'), kept: 'right' },
      { name: 'tips', act: () => p.page.selectOption('#sel-tips', 'hints'), cmd: 'set_tip_level', args: { level: 'hints' }, onFail: 'reload', check: () => p.page.inputValue('#sel-tips'), kept: 'coach' },
      { name: 'pin', act: () => p.page.click('#pinBtn'), cmd: 'set_pin_on_top', args: { enabled: true }, onFail: 'flip', check: () => p.page.evaluate(() => document.getElementById('pinBtn').classList.contains('on')), kept: false },
    ];
    for (const c of cases) {
      p.world.fail[c.cmd] = 'refused';
      const loads = p.count('get_settings');
      await c.act();
      await until(c.name, () => p.count(c.cmd) === 1);
      assert.deepEqual(p.cmds(c.cmd)[0].args, c.args, c.name);
      if (c.onFail === 'reload') await until(`${c.name} reload`, () => p.count('get_settings') > loads);
      await until(`${c.name} state`, async () => (await c.check()) === c.kept);
      if (c.onFail !== 'reload') assert.equal(p.count('get_settings'), loads, `${c.name} does not reload`);
    }
    delete p.world.fail.set_pin_on_top;
    await p.page.click('#pinBtn');
    await until('pinned', () => p.count('set_pin_on_top') === 2);
    assert.ok(await p.page.evaluate(() => document.getElementById('pinBtn').classList.contains('on')));
  } finally {
    await p.close();
  }
});

test('hotkey chips: the combination held so far, a committed key, a refusal, Esc', async () => {
  const p = await settingsPage({ set_window_hotkey: (a) => `Ctrl+Alt+${a.code.slice(3)}` });
  try {
    const chip = () => p.text('#chip-window');
    const kb = p.page.keyboard;
    await p.page.click('#chip-window');
    assert.equal(await chip(), 'press keys…');
    await kb.down('Control');
    await kb.down('Shift');
    assert.equal(await chip(), 'Ctrl+Shift+…');
    await kb.up('Shift');
    assert.equal(await chip(), 'Ctrl+…');
    await kb.up('Control');
    assert.equal(await chip(), 'press keys…', 'still listening');
    await kb.down('Control');
    await kb.down('Alt');
    await kb.press('KeyK');
    await kb.up('Alt');
    await kb.up('Control');
    await until('answer', async () => (await chip()) === 'Ctrl+Alt+K');
    assert.deepEqual(p.cmds('set_window_hotkey')[0].args, { ctrl: true, alt: true, shift: false, meta: false, code: 'KeyK' });

    // A refusal shows on the row's error line and the stored binding comes back.
    p.world.fail.set_grab_hotkey = 'Alt+5 is taken by another program';
    await p.page.click('#chip-grab');
    await kb.down('Alt');
    await kb.press('Digit5');
    await kb.up('Alt');
    await until('error line', async () => (await p.text('#err-grab')) === 'Alt+5 is taken by another program');
    await until('stored binding', async () => (await p.text('#chip-grab')) === 'Alt+C');
    assert.deepEqual(p.cmds('set_grab_hotkey')[0].args, { ctrl: false, alt: true, shift: false, meta: false, code: 'Digit5' });

    // Esc cancels the capture, clears nothing else and leaves the hub open.
    await p.open();
    await p.page.click('.navbtn[data-page="settings"]');
    const opens = p.count('coop_set_open');
    await p.page.click('#chip-hotkey');
    assert.equal(await p.text('#err-grab'), 'Alt+5 is taken by another program');
    await kb.press('Escape');
    await until('restored', async () => (await p.text('#chip-hotkey')) === 'Ctrl+Space');
    assert.equal(p.count('coop_set_open'), opens);
    assert.equal(p.count('set_hotkey'), 0);
    await kb.press('Escape');
    await until('closed', () => p.count('coop_set_open') === opens + 1);

    // A press elsewhere cancels too.
    await p.page.click('#chip-fullscreen');
    await p.page.mouse.click(500, 30);
    await until('cancelled', async () => (await p.text('#chip-fullscreen')) === 'Ctrl+Shift+Space');
    await kb.press('KeyJ');
    assert.equal(p.count('set_fullscreen_hotkey'), 0);

    // Reset answers the default's text.
    p.world.answers.reset_window_hotkey = 'Ctrl+Alt+W';
    await p.page.click('#reset-window');
    await until('reset', async () => (await chip()) === 'Ctrl+Alt+W');
  } finally {
    await p.close();
  }
});

test('a listening hotkey chip holds the hotkeys off until it stops, however it stops', async () => {
  const endings = [
    ['a committed key', async (p) => { await p.page.keyboard.down('Alt'); await p.page.keyboard.press('KeyQ'); await p.page.keyboard.up('Alt'); }],
    ['Esc', (p) => p.page.keyboard.press('Escape')],
    ['a press elsewhere', (p) => p.page.mouse.click(500, 30)],
    ['native ending it', (p) => p.page.evaluate(() => window.__coopCaptureEnded())],
    ['the window losing the focus', (p) => p.page.evaluate(() => window.dispatchEvent(new Event('blur')))],
  ];
  for (const [name, end] of endings) {
    const p = await settingsPage();
    try {
      await p.page.click('#chip-fullscreen');
      assert.deepEqual(p.cmds('hotkey_capture').map((c) => c.args), [{ listening: true }], name);
      await p.page.keyboard.down('Control');
      assert.equal(p.count('hotkey_capture'), 1, `${name}: a modifier keeps it listening`);
      await p.page.keyboard.up('Control');
      await end(p);
      await until(`${name}: held off no more`, () => p.count('hotkey_capture') === 2);
      assert.deepEqual(p.cmds('hotkey_capture')[1].args, { listening: false }, name);
      // The grabs are back before the binding is asked for.
      const calls = p.calls.map((c) => c.cmd);
      const set = calls.indexOf('set_fullscreen_hotkey');
      if (set >= 0) assert.ok(calls.lastIndexOf('hotkey_capture') < set, `${name}: grabs back first`);
      await until(`${name}: chip back`, async () => !(await p.text('#chip-fullscreen')).includes('press keys'));
    } finally {
      await p.close();
    }
  }
});

test('the fast-lane chip takes modifiers only and commits on the last release', async () => {
  const p = await settingsPage({ set_fast_modifier: (a) => (a.modifier === 'ctrl' ? Promise.reject(new Error('Ctrl alone is taken by Tarvo Mode')) : a.modifier.split('+').map((t) => t[0].toUpperCase() + t.slice(1)).join('+')) });
  try {
    const chip = () => p.text('#chip-fast');
    const kb = p.page.keyboard;
    // Clicking it while a hotkey chip listens cancels that capture.
    await p.page.click('#chip-hotkey');
    await p.page.click('#chip-fast');
    assert.equal(await chip(), 'hold keys…');
    await until('hotkey chip back', async () => (await p.text('#chip-hotkey')) === 'Ctrl+Space');

    await kb.press('KeyA');
    assert.equal(await chip(), 'modifier keys only — hold Alt (or a combo), then release');
    await kb.down('Control');
    assert.equal(await chip(), 'Ctrl');
    await kb.down('Alt');
    assert.equal(await chip(), 'Ctrl+Alt');
    await kb.up('Control');
    assert.equal(p.count('set_fast_modifier'), 0, 'Alt is still held');
    await kb.up('Alt');
    await until('committed', async () => (await chip()) === 'Ctrl+Alt');
    assert.deepEqual(p.cmds('set_fast_modifier').map((c) => c.args), [{ modifier: 'ctrl+alt' }]);

    await p.page.click('#chip-fast');
    await kb.down('Control');
    await kb.up('Control');
    await until('refused', async () => (await p.text('#err-fast')) === 'Ctrl alone is taken by Tarvo Mode');
    await until('reloaded', async () => (await chip()) === 'Alt');
    assert.equal(p.count('set_hotkey'), 0);
  } finally {
    await p.close();
  }
});

test('destinations: built-in rows, overrides, removal and the add row', async () => {
  const rows = [
    { app: 'code.exe', tier: 'never', seed: true },
    { app: 'Obsidian.exe', tier: 'always', seed: false },
    { app: '<img src=x>.exe', tier: 'ask', seed: false },
  ];
  const p = await settingsPage({ list_destinations: rows, set_destination: null, remove_destination: null });
  try {
    await until('rows', async () => (await p.page.locator('.destrow').count()) === 3);
    const got = await p.page.$$eval('.destrow', (rs) => rs.map((r) => ({
      name: r.querySelector('.app').textContent, tip: r.querySelector('.app').title, builtin: !!r.querySelector('.builtin'),
      remove: !!r.querySelector('.remove'), tier: r.querySelector('select').value, imgs: r.querySelectorAll('img').length })));
    assert.deepEqual(got, [
      { name: 'Code', tip: 'code.exe', builtin: true, remove: false, tier: 'never', imgs: 0 },
      { name: 'Obsidian', tip: 'Obsidian.exe', builtin: false, remove: true, tier: 'always', imgs: 0 },
      { name: '<img src=x>', tip: '<img src=x>.exe', builtin: false, remove: true, tier: 'ask', imgs: 0 },
    ]);
    const lists = p.count('list_destinations');
    await p.page.selectOption('.destrow[data-app="code.exe"] select', 'smart');
    await until('override', () => p.count('set_destination') === 1);
    assert.deepEqual(p.cmds('set_destination')[0].args, { exe: 'code.exe', tier: 'smart' });
    await p.page.click('.destrow[data-app="Obsidian.exe"] .remove');
    await until('removed', () => p.count('remove_destination') === 1);
    assert.deepEqual(p.cmds('remove_destination')[0].args, { exe: 'Obsidian.exe' });

    await p.page.click('#destAdd');
    assert.equal(p.count('set_destination'), 1, 'an empty box adds nothing');
    await p.page.fill('#destInput', '  My App.EXE ');
    await p.page.selectOption('#destTier', 'ask');
    await p.page.click('#destAdd');
    await until('added', () => p.count('set_destination') === 2);
    assert.deepEqual(p.cmds('set_destination')[1].args, { exe: 'My App.EXE', tier: 'ask' });
    assert.equal(await p.page.inputValue('#destInput'), '');

    p.world.fail.set_destination = 'unknown tier: x';
    await p.page.fill('#destInput', 'kept.exe');
    await p.page.click('#destAdd');
    await until('tried', () => p.count('set_destination') === 3);
    await until('redrawn', () => p.count('list_destinations') >= lists + 4);
    assert.equal(await p.page.inputValue('#destInput'), 'kept.exe', 'a refused rule stays in the box');
  } finally {
    await p.close();
  }
});

test('Insights: the hint, the tiles, the bars, and the last good drawing', async () => {
  const p = await hub();
  try {
    const shown = (id) => p.page.locator(`#${id}`).isVisible();
    await p.page.click('.navbtn[data-page="insights"]');
    await until('hint', () => shown('insHint'));
    assert.equal(await p.text('#insHint'), 'Nothing counted yet — this page starts filling with your next cut.');
    assert.equal(await shown('insTiles'), false);
    assert.equal(await shown('insFlew'), false);

    p.world.answers.insights_summary = {
      total: 1234567, this_week: 3, avg_per_day: 2, streak_days: 4, days_tracked: 9, fast: 411522, session: 0,
      fullscreen: 1, window: 617284, text: 1, delivered: 1234567, unconfirmed: 0, undeliverable: 0, gathered: 0,
    };
    await p.page.click('.navbtn[data-page="coop"]');
    await p.page.click('.navbtn[data-page="insights"]');
    await until('tiles', () => shown('insTiles'));
    assert.equal(await shown('insHint'), false);
    assert.equal(await p.text('#insTotal'), (1234567).toLocaleString('en-US'));
    assert.equal(await p.text('#insAvg'), '2.0');
    const bars = await p.page.$$eval('#insFlewBars .bar', (bs) => bs.map((b) => [b.querySelector('.label').textContent, b.dataset.pct, b.querySelector('.fill').style.width]));
    assert.deepEqual(bars, [['The fast lane', '33', '33%'], ['Tarvo Mode', '0', '0%'], ['Window snip', '50', '50%'], ['Full-screen grab', '0', '0%']]);
    assert.deepEqual(await p.page.$$eval('#insLandedBars .label', (ls) => ls.map((l) => l.textContent)),
      ['Delivered', 'Unconfirmed', 'Gathered on purpose', 'Bounced to the Coop']);

    p.world.fail.insights_summary = 'log unreadable';
    await p.page.click('.navbtn[data-page="help"]');
    await p.page.click('.navbtn[data-page="insights"]');
    await until('asked again', () => p.count('insights_summary') === 3);
    await p.settle();
    assert.equal(await p.text('#insStreak'), '4');
    assert.ok(await shown('insTiles'));
    assert.deepEqual(p.violations, []);
  } finally {
    await p.close();
  }
});

test('Help: ten questions, the first open, the two links', async () => {
  const p = await hub({ show_welcome: null, send_feedback: null });
  try {
    await p.page.click('.navbtn[data-page="help"]');
    const items = await p.page.$$eval('#helpList details', (ds) => ds.map((d) => [d.querySelector('summary').textContent, d.open]));
    assert.equal(items.length, 10);
    assert.deepEqual(items[0], ['How do I snip?', true]);
    assert.ok(items.slice(1).every(([, open]) => !open));
    assert.equal(items[9][0], "What's the Dead Letter Office?");
    await p.page.click('#helpList details:nth-child(2) summary');
    assert.ok(await p.page.$eval('#helpList details:nth-child(2)', (d) => d.open));
    await p.page.click('#page-help .js-feedback');
    await p.page.click('#page-help .js-welcome');
    await until('links', () => p.count('send_feedback') === 1 && p.count('show_welcome') === 1);
    await until('version', async () => (await p.text('#helpVersion')) === 'Tarvo v0.9.1 · feedback is opt-in — no telemetry');
  } finally {
    await p.close();
  }
});
