// The welcome card: its key chips from get_settings, the fast-lane card, the
// "Got it" send-off with its double-click guard, and "Open Settings".
import assert from 'node:assert/strict';
import { after, test } from 'node:test';
import { closeBrowser, holdClock, openPage, runFor } from './harness.mjs';

after(closeBrowser);

const pause = (ms) => new Promise((r) => setTimeout(r, ms));

// Until check() holds: what the page sends arrives when the machine lets it.
async function until(what, check, timeout = 20000) {
  for (const end = Date.now() + timeout; !check(); await pause(10))
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
}

const SETTINGS = {
  hotkey: 'Ctrl+Shift+K', fullscreen_hotkey: 'Alt+F', window_hotkey: 'Alt+W',
  grab_hotkey: 'Alt+G', deliver_next_hotkey: 'Alt+D', accelerator: 'CommandOrControl+Shift+K',
  mb4_enabled: true, mouse_button: 'x1', fast_modifier: 'Alt', fast_modifier_enabled: true,
};

async function open(settings = SETTINGS, { clock } = {}) {
  const p = await openPage('welcome.html', {
    clock,
    invoke: async (name) => {
      if (name === 'get_settings') return settings;
      if (name === 'dismiss_welcome' || name === 'open_settings') return null;
      throw new Error(`command ${name} not found`);
    },
  });
  // The card has shown what get_settings answered.
  await p.page.waitForFunction((t) => document.getElementById('fskey').textContent === t,
    settings.fullscreen_hotkey, { polling: 10 });
  return p;
}

// What the instant-snip card shows.
const card = (p) => p.page.evaluate(() => {
  const shown = (id) => getComputedStyle(document.getElementById(id)).display !== 'none';
  return {
    card: shown('mouseline'),
    tip: shown('protip'),
    body: document.querySelector('#mouseline .mode-body').textContent,
    mb: document.getElementById('mb').textContent,
  };
});

const sent = (p, name) => p.calls.filter((c) => c.cmd === name).length;

test('the fast-lane card follows both lanes', async () => {
  const cases = [
    { name: 'both off', set: { fast_modifier_enabled: false, mb4_enabled: false }, card: false },
    { name: 'middle click alone', set: { fast_modifier_enabled: false, mouse_button: 'middle' },
      card: true, tip: false, body: 'Hold middle click, drag, release.' },
    { name: 'Alt alone', set: { mb4_enabled: false }, card: true, tip: false,
      body: 'Hold Alt, drag, release.' },
    { name: 'both, button 5', set: { mouse_button: 'x2' }, card: true, tip: true,
      body: 'Hold Alt, drag, release.', mb: 'forward side button' },
  ];
  for (const c of cases) {
    const p = await open({ ...SETTINGS, ...c.set });
    try {
      const got = await card(p);
      assert.equal(got.card, c.card, c.name);
      if (c.card) {
        assert.equal(got.tip, c.tip, c.name);
        assert.equal(got.body, c.body, c.name);
        if (c.mb) assert.equal(got.mb, c.mb, c.name);
      }
      assert.deepEqual(p.errors, []);
      assert.deepEqual(p.violations, []);
    } finally {
      await p.close();
    }
  }
});

test('the native hooks set the same card as the first load', async () => {
  const p = await open();
  try {
    await p.page.evaluate(() => window.__setFastLane('', ''));
    assert.equal((await card(p)).card, false);
    await p.page.evaluate(() => window.__setFastLane('', 'middle click'));
    assert.deepEqual(await card(p), {
      card: true, tip: false, body: 'Hold middle click, drag, release.', mb: 'middle click' });
    await p.page.evaluate(() => window.__setFastLane('Ctrl+Shift', 'back side button'));
    const got = await card(p);
    assert.equal(got.tip, true);
    assert.equal(got.body, 'Hold Ctrl+Shift, drag, release.');
  } finally {
    await p.close();
  }
});

test('key chips come from get_settings', async () => {
  const p = await open();
  try {
    const chips = await p.page.evaluate(() => ({
      hk: [...document.querySelectorAll('.hk')].map((e) => e.textContent),
      rest: ['fskey', 'winkey', 'grabkey', 'deliverkey'].map((id) => document.getElementById(id).textContent),
    }));
    assert.deepEqual(chips, { hk: ['Ctrl+Shift+K', 'Ctrl+Shift+K'], rest: ['Alt+F', 'Alt+W', 'Alt+G', 'Alt+D'] });
  } finally {
    await p.close();
  }
});

test('a double click on "Got it" dismisses once, 650 ms later, and a re-show rearms it', async () => {
  // The page's own clock, so a slow machine cannot let the 650 ms pass unseen.
  const p = await open(SETTINGS, { clock: 0 });
  try {
    await holdClock(p.page, 0);
    await p.page.dblclick('#got');
    await runFor(p.page, 300);
    assert.equal(sent(p, 'dismiss_welcome'), 0);
    assert.match(await p.page.getAttribute('#hero', 'src'), /celebrate\.png$/);
    await runFor(p.page, 400);
    assert.equal(sent(p, 'dismiss_welcome'), 1);
    await p.page.click('#got');
    await runFor(p.page, 800);
    assert.equal(sent(p, 'dismiss_welcome'), 1);
    // Shown again: the welcome hero is back and "Got it" works again.
    await p.page.evaluate(() => window.__setHotkey('Ctrl+Space'));
    assert.match(await p.page.getAttribute('#hero', 'src'), /welcome-hero\.png$/);
    assert.deepEqual(await p.page.$$eval('.hk', (els) => els.map((e) => e.textContent)),
      ['Ctrl+Space', 'Ctrl+Space']);
    await p.page.click('#got');
    await runFor(p.page, 800);
    assert.equal(sent(p, 'dismiss_welcome'), 2);
  } finally {
    await p.close();
  }
});

test('without its hero image "Got it" dismisses at once', async () => {
  const p = await open();
  try {
    await p.page.evaluate(() => new Promise((resolve) => {
      const hero = document.getElementById('hero');
      hero.addEventListener('error', () => setTimeout(resolve, 0), { once: true });
      hero.src = '/mascot/missing.png';
    }));
    assert.equal(await p.page.isVisible('#hero'), false);
    await p.page.click('#got');
    await until('the dismissal', () => sent(p, 'dismiss_welcome') === 1);
  } finally {
    await p.close();
  }
});

test('"Open Settings" opens the hub on its settings and dismisses the card', async () => {
  const p = await open();
  try {
    await p.page.click('#settings');
    await until('the two calls', () => p.calls.length >= 3);
    assert.deepEqual(p.calls.map((c) => c.cmd), ['get_settings', 'open_settings', 'dismiss_welcome']);
  } finally {
    await p.close();
  }
});

test('a failed get_settings keeps the built-in texts', async () => {
  const p = await openPage('welcome.html');
  try {
    await pause(50);
    assert.deepEqual(await card(p), {
      card: true, tip: true, body: 'Hold Alt, drag, release.', mb: 'back side button' });
    assert.deepEqual(p.errors, []);
  } finally {
    await p.close();
  }
});
