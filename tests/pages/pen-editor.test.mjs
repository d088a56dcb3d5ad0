// The overlay's pen editor: its chrome, exits, keys and stored choices.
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

describe('the editor', () => {
  test('opening it shows the radial, seeds the stamp and reports', async () => {
    const p = await penPage({ settings: { context_stamp: true } });
    try {
      await p.edit();
      assert.equal(await p.shown('pen-radial'), true);
      assert.equal(await p.shown('pen-x'), true);
      assert.equal(await p.shown('pen-now'), false);
      assert.equal(await p.text('pen-send'), 'Send → Notes');
      assert.equal(await p.text('pen-stamp-state'), 'ON');
      assert.equal(await p.text('pen-hint'),
        'the tools bloom from the corner · Pen and Colour open more · the ✕ bails out');
      assert.ok(p.logs().includes('penEditBegin: done'));
      // The stamp flips for this delivery and rides on Send.
      const st = await p.rect('pen-stamp');
      await p.page.mouse.click(st.x, st.y);
      await p.drag([[50, 50], [50, 50]]);
      const send = await p.rect('pen-send');
      await p.page.mouse.click(send.x, send.y);
      await until('pen_send', () => p.cmds('pen_send').length === 1);
      const args = p.cmds('pen_send')[0].args;
      assert.equal(args.stamp, false);
      assert.deepEqual(args.marks, [{ w: 1, color: '#d94f3d', fill: false, pts: [[50, 50], [50, 50]] }]);
    } finally {
      await p.close();
    }
  });

  test('a coop-bound cut hides the stamp and Send keeps it in the Coop', async () => {
    const p = await penPage();
    try {
      await p.edit({ coopBound: true, target: 'the Coop' });
      assert.equal(await p.shown('pen-stamp'), false);
      const send = await p.rect('pen-send');
      await p.page.mouse.click(send.x, send.y);
      await until('pen_coop', () => p.cmds('pen_coop').length === 1);
      assert.deepEqual(p.cmds('pen_coop')[0].args, { marks: [] });
      assert.equal(p.cmds('pen_send').length, 0);
    } finally {
      await p.close();
    }
  });

  test('each exit calls its command with its arguments', async () => {
    const cases = [
      ['pen-coop', [], 'pen_coop', { marks: [] }],
      ['pen-discard', [], 'pen_discard', {}],
      ['pen-x', [], 'pen_discard', {}],
      ['pen-menu-coop', ['pen-caret'], 'pen_coop', { marks: [] }],
      ['pen-menu-export', ['pen-caret'], 'pen_export', { marks: [] }],
      ['pen-menu-archive', ['pen-caret'], 'pen_coop', { marks: [], dest: 'archive' }],
    ];
    for (const [id, first, command, args] of cases) {
      const p = await penPage();
      try {
        await p.edit();
        for (const f of first) {
          const r = await p.rect(f);
          await p.page.mouse.click(r.x, r.y);
        }
        const r = await p.rect(id);
        await p.page.mouse.click(r.x, r.y);
        await until(command, () => p.cmds(command).length === 1);
        assert.deepEqual(p.cmds(command)[0].args, args, id);
      } finally {
        await p.close();
      }
    }
  });

  test('the exits are disabled while one is in flight, and a rejection leaves the editor as it was', async () => {
    const answer = gate();
    const p = await penPage({ answers: { pen_send: () => answer } });
    try {
      await p.edit();
      await p.drag([[20, 20], [20, 20]]);
      const send = await p.rect('pen-send');
      await p.page.mouse.click(send.x, send.y);
      await until('pen_send', () => p.cmds('pen_send').length === 1);
      const disabled = () => p.page.evaluate(() =>
        ['pen-send', 'pen-coop', 'pen-discard'].map((id) => document.getElementById(id).disabled));
      assert.deepEqual(await disabled(), [true, true, true]);
      await p.page.keyboard.press('Escape');
      await pause(50);
      assert.equal(p.cmds('pen_discard').length, 0, 'no second exit while one is in flight');
      answer.open(Promise.reject(new Error('nothing held by the pen')));
      await until('the buttons back', async () => !(await disabled())[0]);
      assert.equal((await p.pen()).state, 'edit');
      assert.equal((await p.pen()).marks.length, 1);
      assert.ok(p.console.some((l) => l.includes('nothing held by the pen')));
    } finally {
      await p.close();
    }
  });

  test('a Coop edit asks for the target every 800 ms and names it on Send', async () => {
    let target = { has_target: true, name: 'Notes' };
    const p = await penPage({ answers: { coop_deliver_target: () => target } });
    try {
      await p.page.evaluate((u) => window.__tarvoPenEdit(u, 400, 300), 'http://tarvo-pen.tarvo.test/pen.jpg?t=2');
      await until('the editor', async () => (await p.pen()).state === 'edit');
      assert.equal(await p.text('pen-coop'), 'Save');
      assert.equal(await p.text('pen-send'), 'Send');
      await p.run(799);
      assert.equal(p.cmds('coop_deliver_target').length, 0);
      await p.run(1);
      await until('the target', async () => (await p.text('pen-send')) === 'Send → Notes');
      target = { has_target: false, name: '' };
      await p.run(800);
      await until('no target', async () => (await p.text('pen-send')) === 'Send → click a field');
      target = () => { throw new Error('gone'); };
      await p.run(800);
      await pause(30);
      assert.equal(await p.text('pen-send'), 'Send → click a field', 'a failed ask changes nothing');
      await p.page.evaluate(() => window.__tarvoPenHide());
      const asked = p.cmds('coop_deliver_target').length;
      await p.run(3000);
      assert.equal(p.cmds('coop_deliver_target').length, asked, 'the poll stops with the layer');
    } finally {
      await p.close();
    }
  });

  test('__tarvoIdle clears the editor like the hide hook', async () => {
    const p = await penPage();
    try {
      await p.edit();
      await p.drag([[20, 20], [80, 80]]);
      await p.page.evaluate(() => window.__tarvoIdle());
      const s = await p.pen();
      assert.equal(s.state, '');
      assert.deepEqual(s.marks, []);
      assert.deepEqual(s.history, { undo: 0, redo: 0 });
      assert.equal(await p.shown('pen'), false);
      assert.equal(await p.page.evaluate(() => document.getElementById('pen-img').hasAttribute('src')), false);
      assert.ok(p.logs().includes('penHide from state=edit'));
    } finally {
      await p.close();
    }
  });

  test('hovering a control narrates it; leaving it brings the home hint back', async () => {
    const p = await penPage();
    try {
      await p.edit({ coopBound: true });
      const cases = [
        ['pen-node-undo', 'undo the last mark (Ctrl+Z)'],
        ['pen-send', 'tuck the marked-up snip into the Coop — the original rides along'],
        ['pen-x', 'bail out now — the marks drop, the original is safe'],
      ];
      const home = 'the tools bloom from the corner · Pen and Colour open more · the ✕ bails out';
      for (const [id, line] of cases) {
        const r = await p.rect(id);
        // Passed over on the way: the hint stays.
        await p.page.mouse.move(r.x, r.y);
        await p.run(100);
        await p.page.mouse.move(20, 20);
        await p.run(200);
        assert.equal(await p.text('pen-hint'), home, `${id} passed over`);
        await p.page.mouse.move(r.x, r.y);
        await p.run(200);
        assert.equal(await p.text('pen-hint'), line, id);
        await p.page.mouse.move(20, 20);
        await p.run(200);
        assert.equal(await p.text('pen-hint'), home);
      }
    } finally {
      await p.close();
    }
  });

  test('only what changes the picture renews it: a hint or a class set again asks nothing', async () => {
    const p = await penPage({ answers: { pen_repaint: null } });
    try {
      await p.edit();
      // The tools' bloom is a CSS transition, on the real clock: it has
      // ended (and asked for its renewal) before anything is counted.
      const settle = async () => {
        await p.page.evaluate(() => Promise.all(document.getAnimations()
          .filter((a) => a instanceof CSSTransition).map((a) => a.finished.catch(() => {}))));
        for (let i = 0; i < 5; ++i) await p.run(100);
      };
      await settle();
      const at = async (id) => {
        await p.page.mouse.move((await p.rect(id)).x, (await p.rect(id)).y, { steps: 3 });
        await settle();
        return p.cmds('pen_repaint').length;
      };
      const opened = await at('pen-canvas');
      // Over the snip again and away to the dim: the home hint both times.
      await p.page.mouse.move(30, 30, { steps: 3 });
      assert.equal(await at('pen-canvas'), opened, 'the same hint');
      // A press on the snip closes fans and the menu that are already shut.
      await p.page.mouse.down();
      await p.page.mouse.move((await p.rect('pen-canvas')).x + 30, (await p.rect('pen-canvas')).y + 10, { steps: 4 });
      await settle();
      assert.equal(p.cmds('pen_repaint').length, opened, 'a stroke under way');
      await p.page.mouse.up();
      await settle();
      const drawn = p.cmds('pen_repaint').length;
      assert.ok(await at('pen-node-undo') > drawn, 'a new hint');
    } finally {
      await p.close();
    }
  });

  test('the radial takes the perch side and shrinks on a short window, never below 0.72', async () => {
    const cases = [
      { name: 'tall window, perch right', size: [1920, 1080], side: 'right', mirrored: false, scale: 1 },
      { name: 'tall window, perch left', size: [1920, 1080], side: 'left', mirrored: true, scale: 1 },
      { name: 'short window', size: [1920, 500], side: 'right', mirrored: false, scale: 0.72 },
      { name: 'a little short', size: [1920, 800], side: 'right', mirrored: false, scale: null },
    ];
    for (const c of cases) {
      const p = await penPage({ settings: { context_stamp: false, perch_side: c.side } },
        { width: c.size[0], height: c.size[1], snip: [400, 300] });
      try {
        await p.edit();
        const g = await p.page.evaluate(() => window.tarvoOverlay.pen.geometry());
        const frame = await p.rect('pen-canvas');
        assert.equal(g.mirrored, c.mirrored, c.name);
        // In between, the room below the snip over 240 px.
        const scale = c.scale ?? (c.size[1] - (frame.top + frame.height) - 12) / 240;
        assert.ok(scale >= 0.72 && scale <= 1, `${c.name}: ${scale}`);
        assert.ok(Math.abs(g.radialScale - scale) < 1e-9, `${c.name}: ${g.radialScale}`);
        // The Pen node sits 100 (scaled) px out from the corner, on the open side.
        const node = await p.rect('pen-node-pen');
        const cornerX = c.mirrored ? frame.left : frame.left + frame.width;
        assert.ok(Math.abs(node.x - (cornerX + (c.mirrored ? -100 : 100) * scale)) < 1, `${c.name}: node at ${node.x}`);
      } finally {
        await p.close();
      }
    }
  });

  test('a toast shows only while editing and gives way to the home hint', async () => {
    const p = await penPage();
    try {
      await p.count();
      await p.page.evaluate(() => window.__tarvoPenToast('got it'));
      assert.equal(await p.text('pen-hint'), 'click the snip to mark it up · Send fires it now');
      await p.page.evaluate(() => window.__tarvoPenHide());
      await p.edit();
      await p.page.evaluate(() => window.__tarvoPenToast('got it'));
      assert.equal(await p.text('pen-hint'), 'got it');
      await p.run(2599);
      assert.equal(await p.text('pen-hint'), 'got it');
      await p.run(1);
      assert.equal(await p.text('pen-hint'),
        'the tools bloom from the corner · Pen and Colour open more · the ✕ bails out');
    } finally {
      await p.close();
    }
  });

  test('keys: Esc closes the menu, then the fan, then discards; undo and redo; Delete; nothing else', async () => {
    const p = await penPage();
    try {
      await p.edit();
      await p.drag([[20, 20], [20, 20]]);
      await p.drag([[60, 60], [60, 60]]);
      const count = async () => (await p.pen()).marks.length;
      for (const key of ['z', 'y', 'Enter', 'Control+a', 'Alt+z', 'Shift+Delete', 'Tab']) {
        await p.page.keyboard.press(key);
      }
      assert.equal(await count(), 2, 'other keys do nothing');
      await p.page.keyboard.press('Control+z');
      assert.equal(await count(), 1);
      await p.page.keyboard.press('Control+z');
      assert.equal(await count(), 0);
      await p.page.keyboard.press('Control+Shift+Z');
      assert.equal(await count(), 1);
      await p.page.keyboard.press('Control+y');
      assert.equal(await count(), 2);
      // Delete takes the grabbed mark, with the grab tool only.
      await p.page.keyboard.press('Delete');
      assert.equal(await count(), 2, 'nothing is selected');
      const move = await p.rect('pen-node-move');
      await p.page.mouse.click(move.x, move.y);
      await p.drag([[60, 61], [60, 61]]);
      await p.page.keyboard.press('Backspace');
      assert.deepEqual((await p.pen()).marks.map((m) => m.pts[0]), [[20, 20]]);
      await p.page.keyboard.press('Control+z');
      assert.equal(await count(), 2, 'the delete undoes');

      const caret = await p.rect('pen-caret');
      await p.page.mouse.click(caret.x, caret.y);
      assert.equal(await p.shown('pen-menu'), true);
      await p.page.keyboard.press('Escape');
      assert.equal(await p.shown('pen-menu'), false);
      const node = await p.rect('pen-node-colour');
      await p.page.mouse.click(node.x, node.y);
      assert.equal(await p.shown('pen-fan-colour'), true);
      await p.page.keyboard.press('Escape');
      assert.equal(await p.shown('pen-fan-colour'), false);
      assert.equal(p.cmds('pen_discard').length, 0);
      await p.page.keyboard.press('Escape');
      await until('pen_discard', () => p.cmds('pen_discard').length === 1);
      assert.equal(p.cmds('dismiss_overlay').length, 0, 'Esc never dismisses the editor');
      assert.equal(p.cmds('pen_release').length, 0);
    } finally {
      await p.close();
    }
  });

  test('the choices are stored and read back; a bad stored value reads as the default', async () => {
    const cases = [
      [{ 'tarvo-pen-tool': 'shape', 'tarvo-pen-ink': '#ABCDEF', 'tarvo-pen-fill': '1' }, ['shape', '#ABCDEF', true]],
      [{ 'tarvo-pen-tool': 'brush', 'tarvo-pen-ink': 'red', 'tarvo-pen-fill': 'yes' }, ['pencil', '#d94f3d', false]],
      [{ 'tarvo-pen-ink': '#12345g' }, ['pencil', '#d94f3d', false]],
    ];
    for (const [storage, [tool, ink, fill]] of cases) {
      const p = await penPage({}, { storage });
      try {
        const s = await p.pen();
        assert.deepEqual([s.tool, s.ink, s.fill, s.weight], [tool, ink, fill, 1], JSON.stringify(storage));
      } finally {
        await p.close();
      }
    }
    const p = await penPage();
    try {
      await p.edit();
      const click = async (sel) => {
        const r = await p.page.evaluate((sel) => {
          const b = document.querySelector(sel).getBoundingClientRect();
          return [b.left + b.width / 2, b.top + b.height / 2];
        }, sel);
        await p.page.mouse.click(...r);
      };
      await click('#pen-node-pen');
      await click('[data-tool="arrow"]');
      assert.equal(await p.shown('pen-fan-pen'), false, 'a tool closes the fan');
      await click('#pen-node-colour');
      await click('#pen-fill');
      assert.equal(await p.shown('pen-fan-colour'), true, 'Fill toggles in place');
      await click('[data-ink="#3a9a5c"]');
      // The wheel: each change sets the ink, confirming closes the fan.
      await click('#pen-node-colour');
      await p.page.evaluate(() => {
        const w = document.getElementById('pen-wheel');
        w.value = '#123456';
        w.dispatchEvent(new Event('input', { bubbles: true }));
      });
      assert.equal((await p.pen()).ink, '#123456');
      assert.equal(await p.shown('pen-fan-colour'), true);
      await p.page.evaluate(() => document.getElementById('pen-wheel').dispatchEvent(new Event('change', { bubbles: true })));
      assert.equal(await p.shown('pen-fan-colour'), false);
      assert.equal(await p.page.evaluate(() => document.getElementById('pen-wheel').classList.contains('lit')), true);
      await click('#pen-node-pen');
      await click('#pen-weight-pill');
      await click('[data-weight="1.5"]');
      const stored = await p.page.evaluate(() => ['tool', 'ink', 'fill'].map((k) => localStorage.getItem(`tarvo-pen-${k}`)));
      assert.deepEqual(stored, ['arrow', '#123456', '1']);
      assert.equal((await p.pen()).weight, 1.5);
    } finally {
      await p.close();
    }
  });
});
