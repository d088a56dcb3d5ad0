// The four pages load under their policy, and the harness answers commands
// the way the host does.
import assert from 'node:assert/strict';
import { after, test } from 'node:test';
import { closeBrowser, openPage } from './harness.mjs';

after(closeBrowser);

const pause = (ms) => new Promise((r) => setTimeout(r, ms));

for (const [name, title] of [
  ['overlay.html', 'Tarvo Overlay'],
  ['perch.html', 'Tarvo Perch'],
  ['welcome.html', 'Meet Tarvo'],
  ['coop.html', 'Tarvo'],
]) {
  test(`${name} runs its script under the policy`, async () => {
    const p = await openPage(name);
    try {
      assert.equal(await p.page.title(), title);
      await pause(100);
      assert.deepEqual(p.violations, []);
      assert.deepEqual(p.errors, []);
    } finally {
      await p.close();
    }
  });
}

test('the policy holds in page tests too: no style attribute, no inline handler', async () => {
  const p = await openPage('coop.html');
  try {
    const seen = await p.page.evaluate(async () => {
      document.body.insertAdjacentHTML(
        'beforeend',
        '<p id="x" style="color: rgb(255, 0, 0)">x</p><img id="i" src="/none.png" onerror="window.ran = 1">',
      );
      await new Promise((r) => setTimeout(r, 300));
      return { color: getComputedStyle(document.getElementById('x')).color, ran: window.ran ?? 0 };
    });
    assert.notEqual(seen.color, 'rgb(255, 0, 0)');
    assert.equal(seen.ran, 0);
    assert.ok(p.violations.some((v) => v.startsWith('style-src-attr')), p.violations.join(', '));
    assert.ok(p.violations.some((v) => v.startsWith('script-src-attr')), p.violations.join(', '));
  } finally {
    await p.close();
  }
});

test('invoke resolves with the answer and rejects with the plain error text', async () => {
  const p = await openPage('perch.html', {
    invoke: async (name, args) => {
      if (name === 'echo') return { got: args };
      if (name === 'refuse') throw new Error('snip not found in the Coop');
      if (name === 'nothing') return undefined;
      throw new Error(`command ${name} not found`);
    },
  });
  try {
    const out = await p.page.evaluate(async () => {
      const reason = (pr) => pr.then(() => 'resolved', (e) => `${typeof e}:${e}`);
      return {
        echo: await window.tarvo.invoke('echo', { n: 1, s: 'h\u00e9' }),
        nothing: await window.tarvo.invoke('nothing'),
        refuse: await reason(window.tarvo.invoke('refuse', {})),
        unknown: await reason(window.tarvo.invoke('no_such', {})),
        frozen: (() => { try { window.tarvo = null; } catch (e) { /* strict */ } return typeof window.tarvo.invoke; })(),
      };
    });
    assert.deepEqual(out, {
      echo: { got: { n: 1, s: 'h\u00e9' } },
      nothing: null,
      refuse: 'string:snip not found in the Coop',
      unknown: 'string:command no_such not found',
      frozen: 'function',
    });
    // The perch's own calls at load aside.
    const mine = p.calls.filter((c) => ['echo', 'nothing', 'refuse', 'no_such'].includes(c.cmd));
    assert.deepEqual(mine.map((c) => c.cmd), ['echo', 'nothing', 'refuse', 'no_such']);
    assert.deepEqual(mine[1].args, {});
  } finally {
    await p.close();
  }
});

test('the overlay sends its uncaught errors and rejections to web_log, cut to 600 characters', async () => {
  const logged = [];
  const p = await openPage('overlay.html', {
    invoke: async (name, args) => {
      if (name !== 'web_log') throw new Error(`command ${name} not found`);
      logged.push(args.msg);
      return null;
    },
  });
  try {
    for (let i = 0; i < 50 && !logged.includes('overlay init complete'); ++i) await pause(50);
    assert.deepEqual(logged, ['overlay init complete']);
    await p.page.evaluate(() => {
      setTimeout(() => { throw new Error('x'.repeat(700)); });
      Promise.reject(new Error('lost'));
    });
    for (let i = 0; i < 50 && logged.length < 3; ++i) await pause(50);
    assert.equal(logged.length, 3, logged.join('\n'));
    const thrown = logged.find((m) => m.startsWith('overlay error: '));
    const rejected = logged.find((m) => m.startsWith('overlay unhandled rejection: '));
    assert.equal(thrown.length, 600);
    assert.ok(rejected.includes('lost'), rejected);
  } finally {
    await p.close();
  }
});
