// Loads Tarvo's pages in headless Chromium exactly as the program serves them
// (the built front end with its policy and nonces, dumped by tarvo_asset_dump)
// with `window.tarvo.invoke` answered by the test.
//
//   const p = await openPage('coop.html', {
//     invoke: async (name, args) => { if (name === 'coop_list') return []; throw new Error('no'); },
//     images: { 'coop-thumb': (path) => ({ status: 200, contentType: 'image/png', body }) },
//     clock: 0,  // the page's time runs on Playwright's fake clock from 0
//   });
//   await p.page.evaluate(() => window.__coopNotify());
//   assert.deepEqual(p.calls, [...]); assert.deepEqual(p.violations, []);
//   await p.close();
//
// A thrown error rejects the page's promise with its message as a plain
// string, as the host does; a command the test does not answer is rejected
// with "command NAME not found".
import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { mkdtempSync, readFileSync, existsSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium } from 'playwright-core';

const BUILD = process.env.TARVO_BUILD_DIR;
if (!BUILD) throw new Error('TARVO_BUILD_DIR is not set (run the page tests through ctest)');

// The origin the pages are served from here, and where image schemes go.
export const ORIGIN = 'http://app.tarvo.test';
const IMAGE_SCHEMES = ['tarvo-freeze', 'tarvo-pen', 'coop-thumb'];
const imageOrigin = (scheme) => `http://${scheme}.tarvo.test`;

let dumpDir = null;
function dump() {
  if (dumpDir) return dumpDir;
  dumpDir = mkdtempSync(join(tmpdir(), 'tarvo-pages-'));
  execFileSync(join(BUILD, 'tests', 'pages', 'tarvo_asset_dump'), [dumpDir], { stdio: 'inherit' });
  process.on('exit', () => rmSync(dumpDir, { recursive: true, force: true }));
  return dumpDir;
}

const sha256 = (text) => `'sha256-${createHash('sha256').update(text, 'utf8').digest('base64')}'`;

// Chromium knows no custom schemes, so the image-scheme origins become http
// origins in the page and its policy. That changes the script text, so its
// hash is computed again, the way the build does.
function rewrite(body, policy) {
  let text = body;
  let csp = policy;
  for (const s of IMAGE_SCHEMES) {
    text = text.split(`${s}://localhost`).join(imageOrigin(s));
    csp = csp.split(`${s}://localhost`).join(imageOrigin(s));
  }
  if (text !== body) {
    const hashes = [...text.matchAll(/<script>([\s\S]*?)<\/script>/g)].map((m) => sha256(m[1]));
    csp = csp.replace(/ 'sha256-[^']*'/g, '').replace(/script-src ([^;]*)/, (_, s) => `script-src ${s} ${hashes.join(' ')}`);
  }
  return { text, csp };
}

let browser = null;
async function launch() {
  if (!browser) {
    browser = await chromium.launch({
      executablePath: '/usr/bin/chromium',
      headless: true,
      args: [
        '--headless', '--no-sandbox', '--disable-gpu', '--no-first-run',
        '--disable-background-networking', '--disable-component-update', '--disable-sync',
      ],
    });
  }
  return browser;
}

export async function closeBrowser() {
  if (browser) await browser.close();
  browser = null;
  shared.clear();
}

// What runs before any page script: the command bridge and a record of every
// policy violation.
const INIT = () => {
  Object.defineProperty(window, 'tarvo', {
    value: Object.freeze({
      invoke: (cmd, args) =>
        window.__tarvoTestInvoke(String(cmd), args ?? {}).then((r) =>
          r.ok ? r.value : Promise.reject(r.error)),
    }),
    writable: false,
    configurable: false,
  });
  document.addEventListener('securitypolicyviolation', (e) => {
    window.__tarvoTestViolation(`${e.effectiveDirective} ${e.blockedURI}`);
  });
};

// One page per kind (with a fake clock or without), loaded anew for each
// test: a new page costs a renderer process of its own, seconds on a loaded
// machine, where a load in the same page takes a tenth of that. What a test
// sets up for itself (its answers, pictures, size, init scripts and stored
// data) goes with it at close.
const shared = new Map();

async function sharedPage(kind) {
  if (shared.has(kind)) return shared.get(kind);
  const dir = dump();
  const b = await launch();
  const context = await b.newContext({ viewport: { width: 800, height: 600 } });
  const page = await context.newPage();
  const state = { context, page, current: null };
  shared.set(kind, state);

  await page.exposeFunction('__tarvoTestInvoke', async (cmd, args) => {
    const result = state.current;
    if (!result) return { ok: false, error: `command ${cmd} not found` };
    result.calls.push({ cmd, args });
    if (!result.invoke) return { ok: false, error: `command ${cmd} not found` };
    try {
      const value = await result.invoke(cmd, args);
      return { ok: true, value: value === undefined ? null : value };
    } catch (e) {
      return { ok: false, error: e instanceof Error ? e.message : String(e) };
    }
  });
  await page.exposeFunction('__tarvoTestViolation', (v) => state.current?.violations.push(v));
  await page.addInitScript(INIT);
  page.on('pageerror', (e) => state.current?.errors.push(e.message));
  page.on('console', (m) => state.current?.console.push(`${m.type()}: ${m.text()}`));

  await context.route(`${ORIGIN}/**`, (route) => {
    const path = decodeURIComponent(new URL(route.request().url()).pathname);
    const file = join(dir, path);
    if (!path.startsWith('/') || path.includes('..') || !existsSync(`${file}.answer.json`)) {
      return route.fulfill({ status: 404, body: '' });
    }
    const answer = JSON.parse(readFileSync(`${file}.answer.json`, 'utf8'));
    const headers = { 'content-type': answer.contentType };
    let body = readFileSync(file);
    const policy = answer.headers['Content-Security-Policy'];
    if (policy !== undefined) {
      const { text, csp } = rewrite(body.toString('utf8'), policy);
      body = text;
      headers['content-security-policy'] = csp;
    }
    return route.fulfill({ status: answer.status, headers, body });
  });
  for (const scheme of IMAGE_SCHEMES) {
    await context.route(`${imageOrigin(scheme)}/**`, (route) => {
      const handler = state.current?.images[scheme];
      const path = new URL(route.request().url()).pathname;
      const r = handler ? handler(path) : null;
      if (!r) return route.fulfill({ status: 404, body: '' });
      return route.fulfill({ status: r.status ?? 200, contentType: r.contentType, body: r.body });
    });
  }
  return state;
}

// `clock`: the page runs on Playwright's fake clock from this time (a number
// or a date); such pages share one of their own. `before` runs before the
// page loads (init scripts, say) and must not install a clock itself.
export async function openPage(name, { invoke, images = {}, width = 800, height = 600, before = null, clock } = {}) {
  const state = await sharedPage(clock !== undefined ? 'clock' : 'plain');
  const { page, context } = state;
  const result = { page, context, calls: [], violations: [], errors: [], console: [], invoke, images };
  // The page between tests shows nothing of the last one.
  state.current = null;
  await page.goto('about:blank');
  state.current = result;
  await page.setViewportSize({ width, height });

  // Init scripts this test adds are taken away again at its close.
  const added = [];
  const own = new Proxy(page, {
    get(target, prop) {
      if (prop === 'addInitScript') {
        return async (...args) => {
          const d = await target.addInitScript(...args);
          added.push(d);
          return d;
        };
      }
      const v = Reflect.get(target, prop, target);
      return typeof v === 'function' ? v.bind(target) : v;
    },
  });
  if (clock !== undefined) await page.clock.install({ time: clock });
  if (before) await before(own);
  await page.goto(`${ORIGIN}/${name}`, { waitUntil: 'load' });
  result.close = async () => {
    if (state.current !== result) return;
    await page.evaluate(() => { localStorage.clear(); sessionStorage.clear(); }).catch(() => {});
    for (const d of added) await d.dispose();
    state.current = null;
    await page.goto('about:blank');
  };
  return result;
}

// The page's clock, driven inside the page. Playwright's own runFor and
// pauseAt also record each call as an init script of the context, one more
// for every step, so a test that steps frame by frame pays for all earlier
// steps at each one; these call the installed clock directly, once each. A
// page driven this way must not navigate afterwards (a new document replays
// only what Playwright recorded).
const inPage = (page, op, ms) =>
  page.evaluate(([op, ms]) => {
    const clock = globalThis.__pwClock && globalThis.__pwClock.controller;
    if (!clock) throw new Error('no clock installed in the page');
    return op === 'hold' ? clock.pauseAt(Date.now() + ms).then(() => {}) : clock.runFor(ms);
  }, [op, ms]);

// Moves the page's time on by `ms`, firing its timers on the way.
export const runFor = (page, ms) => inPage(page, 'run', ms);

// Stops an installed clock `ahead` ms past the page's time, read and set in
// one step inside the page: from then on only runFor moves it.
export const holdClock = (page, ahead = 100) => inPage(page, 'hold', ahead);
