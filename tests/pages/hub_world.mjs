// The hub page with every command answered from a small, changeable world.
// `world.answers[name]` is a value or a function of the arguments; a name in
// `world.fail` rejects with that text; `world.hold[name]` is a promise the
// answer waits for.
import { holdClock, openPage } from './harness.mjs';

export const pause = (ms) => new Promise((r) => setTimeout(r, ms));
export async function until(what, fn) {
  for (let i = 0; i < 300; ++i) {
    const v = await fn();
    if (v) return v;
    await pause(10);
  }
  throw new Error(`timed out waiting for ${what}`);
}

export const SETTINGS = {
  accelerator: 'Ctrl+Space', context_stamp: false, deliver_next_hotkey: 'Alt+V', fast_modifier: 'Alt',
  fast_modifier_enabled: true, fullscreen_all_monitors: false, fullscreen_hotkey: 'Ctrl+Shift+Space',
  grab_hotkey: 'Alt+C', hotkey: 'Ctrl+Space', mb4_enabled: false, mouse_button: 'x1', perch_side: 'right',
  perch_vertical: 'bottom', pin_on_top: false, retention_days: 7, seen_welcome: true, session_pointer: false,
  smart_clear: false, smart_clear_minutes: 10, tip_level: 'coach', tray_icon: false, version: '0.9.1',
  window_hotkey: 'Ctrl+Alt+W',
};

export const NO_TARGET = { has_target: false, name: '', no_fly: false, field: null, blocked: null };

export function defaultAnswers() {
  return {
    get_settings: { ...SETTINGS },
    coop_deliver_target: { ...NO_TARGET },
    coop_list: [],
    coop_trash_count: 0,
    coop_list_trash: [],
    postmarks_list: [],
    list_destinations: [],
    insights_summary: { total: 0 },
    app_names: {},
  };
}

// Commands that answer null unless the world says otherwise: the Coop's
// actions, the setters, the reports. Anything else is "not found".
const QUIET = /^(coop_|set_|session_|hotkey_capture$|postmark_copy$|web_log$|show_welcome$|send_feedback$|remove_destination$)/;

// The incremental reads answered from the whole lists of the world, as the
// host does: every id in order, the list's version, and the records changed
// after the version the page names (the record's text stands for its
// revision; a version never given is answered whole).
const SINCE = { coop_list_since: 'coop_list', postmarks_list_since: 'postmarks_list' };
function since(world, whole, args) {
  const answer = (n) => { const a = world.answers[n]; return typeof a === 'function' ? a({}) : a; };
  const list = answer(whole) || [];
  const marks = (world.marks[whole] ??= { version: 0, held: new Map() });
  const from = Number(args.since) > marks.version ? 0 : Number(args.since) || 0;
  const next = marks.version + 1;
  const held = new Map();
  for (const s of list) {
    const text = JSON.stringify(s);
    const was = marks.held.get(s.id);
    held.set(s.id, was && was.text === text ? was : { text, at: next });
  }
  if ([...held.values()].some((h) => h.at === next)) marks.version = next;
  marks.held = held;
  const out = { version: marks.version, ids: list.map((s) => s.id), changed: list.filter((s) => from === 0 || held.get(s.id).at > from) };
  world.sent = out.changed.map((s) => s.id);
  if (whole === 'coop_list') {
    out.trash = Number(answer('coop_trash_count')) || 0;
    out.archived = Math.max(0, (answer('postmarks_list') || []).length - list.length);
  }
  return out;
}

export async function hub(extra = {}, { clock = false, before = null } = {}) {
  const world = { answers: { ...defaultAnswers(), ...extra }, fail: {}, hold: {}, thumbs: [], marks: {} };
  const p = await openPage('coop.html', {
    width: 960,
    height: 640,
    images: { 'coop-thumb': (path) => { world.thumbs.push(path); return { status: 404, body: '' }; } },
    clock: clock ? (clock === true ? Date.now() : clock) : undefined,
    before,
    invoke: async (name, args) => {
      if (world.hold[name]) await world.hold[name];
      if (name in world.fail) throw new Error(world.fail[name]);
      if (name in SINCE && !(name in world.answers)) return since(world, SINCE[name], args);
      if (name in world.answers) {
        const a = world.answers[name];
        return typeof a === 'function' ? a(args) : a;
      }
      if (QUIET.test(name)) return null;
      throw new Error(`command ${name} not found`);
    },
  });
  p.world = world;
  p.cmds = (name) => p.calls.filter((c) => c.cmd === name);
  p.count = (name) => p.cmds(name).length;
  p.text = (sel) => p.page.locator(sel).first().textContent();
  p.shownPage = () => p.page.evaluate(() =>
    [...document.querySelectorAll('section.page')].filter((s) => !s.classList.contains('hidden')).map((s) => s.id.slice(5)));
  // Runs the open sequence and waits for it to finish.
  p.open = async () => {
    const before = p.cmds('session_sync').length;
    await p.page.evaluate(() => window.__coopOpen());
    await until('the hub to open', () => p.cmds('session_sync').length > before);
  };
  // Lets the page's own promises settle.
  p.settle = () => pause(60);
  // From here on only runFor moves the page's time, so a slow machine cannot
  // run out a timer the test measures.
  p.holdClock = () => holdClock(p.page);
  return p;
}

// One Coop record with the fields every list answer carries.
let counter = 0;
export function snip(fields = {}) {
  counter += 1;
  return {
    id: `17000000000${String(counter).padStart(2, '0')}-${counter}`,
    kind: 'image', source: 'firefox.exe', target: null, timestamp_ms: Date.now(), state: 'waiting',
    outcome: 'undeliverable', method: 'fast', ...fields,
  };
}
