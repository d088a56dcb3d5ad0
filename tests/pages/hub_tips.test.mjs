// The hub's tooltips, drawn by the page: shown after the pointer rests, never
// left by the web view, and gone with their element.
import assert from 'node:assert/strict';
import { after, test } from 'node:test';
import { closeBrowser, runFor } from './harness.mjs';
import { hub, snip, until } from './hub_world.mjs';

after(closeBrowser);

const tipState = (p) => p.page.evaluate(() => {
  const t = document.getElementById('tip');
  const r = t.getBoundingClientRect();
  return { shown: !t.classList.contains('hidden'), text: t.textContent, inside: r.left >= 0 && r.top >= 0 && r.right <= innerWidth && r.bottom <= innerHeight };
});
const titleOf = (p, sel) => p.page.getAttribute(sel, 'title');

test('a tip shows after the pointer rests, the web view finds no title meanwhile, and it goes with its element', async () => {
  const a = snip();
  const b = snip();
  const p = await hub({ coop_list: [a, b] }, { clock: true });
  try {
    await p.open();
    await p.page.evaluate(() => window.__tarvoHubView('coop'));
    await until('tiles', async () => (await p.page.locator('.tile').count()) === 2);
    await p.holdClock();
    const archiveA = `.tile[data-id="${a.id}"] .archive`;
    const archiveB = `.tile[data-id="${b.id}"] .archive`;

    await p.page.hover(archiveA);
    assert.equal(await titleOf(p, archiveA), null, 'held aside while the pointer is over it');
    await runFor(p.page, 300);
    assert.equal((await tipState(p)).shown, false, 'not before its delay');
    await runFor(p.page, 300);
    assert.deepEqual(await tipState(p), { shown: true, text: 'Archive', inside: true });

    // The entry leaves while the pointer rests on its button.
    p.world.answers.coop_list = [b];
    await p.page.evaluate(() => window.__coopNotify(1, false));
    await until('the tile to go', async () => (await p.page.locator('.tile').count()) === 1);
    assert.equal((await tipState(p)).shown, false, 'gone with its button');

    // Leaving gives the title back.
    await p.page.hover(archiveB);
    assert.equal(await titleOf(p, archiveB), null);
    await p.page.hover('#coopTitle');
    assert.equal(await titleOf(p, archiveB), 'Archive');

    // A tip whose page is put away goes with it.
    await p.page.hover(archiveB);
    await runFor(p.page, 600);
    assert.equal((await tipState(p)).shown, true);
    await p.page.evaluate(() => window.__tarvoHubView('settings'));
    await until('settings', async () => (await p.shownPage())[0] === 'settings');
    assert.equal((await tipState(p)).shown, false, 'gone with its page');

    // Near the window's edge the tip stays inside it.
    await p.page.hover('#pinBtn', { timeout: 5000 });
    await runFor(p.page, 600);
    const pin = await tipState(p);
    assert.ok(pin.shown && pin.inside, JSON.stringify(pin));
    await p.page.mouse.down();
    assert.equal((await tipState(p)).shown, false, 'a press puts it away');
    await p.page.mouse.up();
    assert.deepEqual(p.violations, []);
  } finally {
    await p.close();
  }
});
