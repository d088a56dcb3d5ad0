// A test-only program on the real host: it serves a probe page under the
// program's own policy and asset serving, beside the embedded pages, and
// reports what the page could and could not do. Then it round-trips texts
// through the script-literal escaper and a real evaluation, and checks the
// rule for window operations from another thread. Each finding is one
// "PAGES <what> <json>" line on standard output.
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <set>
#include <sstream>
#include <thread>

#include "app/app.h"
#include "app/assets.h"
#include "app/context.h"
#include "app/dispatch.h"
#include "app/windows.h"
#include "coop/coop_state.h"
#include "embed_assets.h"
#include "perch/session_state.h"
#include "platform/linux/backend.h"
#include "settings/settings.h"
#include "util/log.h"
#include "util/script_literal.h"

namespace {

using namespace tarvo;
using namespace tarvo::platform;
using app::Json;

const char kProbe[] = R"HTML(<!doctype html>
<html><head><meta charset="utf-8"><title>Probe</title>
<link rel="stylesheet" href="/probe.css">
<style>.klass { color: rgb(0, 0, 255); }</style>
</head><body>
<p id="attr" style="color: rgb(255, 0, 0)">attribute</p>
<p id="klass" class="klass">class</p>
<p id="linked">linked</p>
<p id="dynamic">dynamic</p>
<img id="thumb" src="{{origin:coop-thumb}}/snip-1">
<img id="other" src="tarvo-other://localhost/snip-1">
<script>
const violations = [];
document.addEventListener('securitypolicyviolation', (e) => {
  violations.push(e.violatedDirective.split(' ')[0] + ' ' + e.blockedURI);
});
const texts = {};
window.__lit = (i, s) => { texts[i] = s; };
window.__litDone = () => tarvo.invoke('literals', { texts, pwned: window.pwned === true });
window.addEventListener('load', async () => {
  // The missing picture's error (whose inline handler must not run) comes
  // in its own time, late on a loaded machine.
  const pause = (ms) => new Promise((r) => setTimeout(r, ms));
  for (let i = 0; i < 100 && !document.getElementById('handler').complete; ++i) await pause(50);
  const attrBlocked = () => violations.some((v) => v.startsWith('script-src-attr'));
  for (let i = 0; i < 400 && !attrBlocked(); ++i) await pause(50);
  const color = (id) => getComputedStyle(document.getElementById(id)).color;
  const loaded = (id) => document.getElementById(id).naturalWidth > 0;
  document.getElementById('dynamic').style.color = 'rgb(1, 2, 3)';
  let fetched = 'no answer';
  try { await fetch('/probe.css'); fetched = 'fetched'; } catch (e) { fetched = 'refused'; }
  const opened = window.open('tarvo://app/probe.html') !== null;
  await tarvo.invoke('web_log', { msg: 'probe\u001b[31m says\u0007 hi\nsecond line' });
  // Answers keep their key order and their big numbers on the way in.
  const orders = [];
  for (let i = 0; i < 3; ++i) orders.push(Object.keys(await tarvo.invoke('ordered', {})).join(','));
  const ordered = await tarvo.invoke('ordered', {});
  const keysOf = async (cmd) => Object.keys(await tarvo.invoke(cmd, {})).join(',');
  const answers = {
    orders, nested: Object.keys(ordered.mid).join(','), hugeType: typeof ordered.huge,
    huge: String(ordered.huge), small: ordered.small, settings: await keysOf('get_settings'),
    poll: await keysOf('mb4_poll'),
  };
  // A message cut inside a surrogate pair, as a slice through an emoji cuts it.
  try {
    await tarvo.invoke('web_log', { msg: 'cut \ud83d' });
    answers.lone = 'answered';
  } catch (e) { answers.lone = 'rejected: ' + e; }
  await new Promise((r) => setTimeout(r, 200));
  await tarvo.invoke('report', {
    attr: color('attr'), klass: color('klass'), linked: color('linked'),
    dynamic: color('dynamic'), thumb: loaded('thumb'), other: loaded('other'),
    handler: window.handlerRan === true, unhashed: window.unhashedRan === true,
    fetched, opened, violations, answers,
  });
  location.href = 'https://example.invalid/';
  setTimeout(() => tarvo.invoke('still_here', { href: location.href }), 700);
});
</script>
<!-- After the listener: a parser that yields under load may fire the error first. -->
<img id="handler" src="/missing.png" onerror="window.handlerRan = true">
<script>window.unhashedRan = true;</script>
</body></html>
)HTML";

const char kProbeCss[] = "#linked { color: rgb(0, 128, 0); }";

// A 1x1 RGBA PNG.
const char kPixel[] =
    "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x01\x00\x00"
    "\x00\x01\x08\x06\x00\x00\x00\x1f\x15\xc4\x89\x00\x00\x00\x0d\x49\x44\x41\x54\x78\x9c\x63"
    "\x60\x68\x60\xf8\x0f\x00\x02\x84\x01\x80\xfa\x05\x56\x1d\x00\x00\x00\x00\x49\x45\x4e\x44"
    "\xae\x42\x60\x82";

// Texts for the escaper, with what the page must end up holding.
struct Literal {
  std::string text;
  std::string expect;
};
const std::vector<Literal>& literals() {
  static const std::vector<Literal> l = {
      {"plain", "plain"},
      {"\"); window.pwned = true; (\"", "\"); window.pwned = true; (\""},
      {"back\\slash \\\" \\", "back\\slash \\\" \\"},
      {"lines\nand\r\nreturns\ttabs", "lines\nand\r\nreturns\ttabs"},
      {std::string("nul\0\x01\x1b\x7f", 7), std::string("nul\0\x01\x1b\x7f", 7)},
      {"\xe2\x80\xa8sep\xe2\x80\xa9", "\xe2\x80\xa8sep\xe2\x80\xa9"},
      {"\xc2\x85\xc2\x9b c1", "\xc2\x85\xc2\x9b c1"},
      {"h\xc3\xa9llo \xe2\x9c\x93 \xf0\x9f\x90\xa6", "h\xc3\xa9llo \xe2\x9c\x93 \xf0\x9f\x90\xa6"},
      {"</script><script>window.pwned = true</script>",
       "</script><script>window.pwned = true</script>"},
      {"bad \xff byte", "bad \xef\xbf\xbd byte"},
  };
  return l;
}

// The web processes this program started and that still run (one that has
// exited and waits to be reaped holds nothing): every view is to share one.
int web_processes() {
  int n = 0;
  std::string self = std::to_string(getpid());
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
    std::string pid = e.path().filename();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(e.path() / "stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    size_t close = text.rfind(')');
    size_t open = text.find('(');
    if (close == std::string::npos || open == std::string::npos) continue;
    std::istringstream rest(text.substr(close + 2));
    std::string state, ppid;
    rest >> state >> ppid;
    if (ppid == self && state != "Z" &&
        text.substr(open + 1, close - open - 1).rfind("WebKitWebProces", 0) == 0)
      ++n;
  }
  return n;
}

void report(const std::string& what, const Json& j) {
  out_line("PAGES {} {}", what, j.dump(-1, ' ', true));
}

}  // namespace

int main() {
  auto backend = linux_backend::make_backend();
  Host& host = *backend->platform().host;
  app::App tarvo_app(backend->platform());
  // The welcome card reads the settings when it loads.
  settings::register_settings_state(tarvo_app, settings::default_settings());
  // The perch page lists the Coop and asks for its layout when it loads.
  tarvo_app.manage(coop::CoopState{});
  tarvo_app.manage(perch::SessionState{});

  // The embedded front end plus the probe, prepared as the build prepares pages.
  app::AssetTable table = app::embedded_assets();
  app::PageScriptHashes hashes = app::embedded_script_hashes();
  Result<asset_build::PreparedPage> probe = asset_build::prepare_page(kProbe);
  if (!probe || probe->hashes.size() != 2) fatal("pages_host: the probe page did not prepare");
  std::string probe_packed = *asset_build::compress(probe->text);
  std::string css_packed = *asset_build::compress(kProbeCss);
  table.files["/probe.html"] = probe_packed;
  table.files["/probe.css"] = css_packed;
  hashes.by_page["/probe.html"] = {probe->hashes[0]};  // the second script stays unhashed
  std::string policy = app::content_security_policy();
  host.set_app_scheme(
      [&](const SchemeRequest& r) { return app::serve_asset(table, hashes, policy, r); });
  // The same picture from an image scheme of the policy and from one that
  // is not in it.
  auto pixel = [](const SchemeRequest& r) {
    SchemeResponse out;
    if (r.path != "/snip-1") return out;
    out.status = 200;
    out.content_type = "image/png";
    out.body.assign(kPixel, sizeof kPixel - 1);
    return out;
  };
  host.register_scheme("coop-thumb", pixel);
  host.register_scheme("tarvo-other", pixel);

  Window* probe_window = nullptr;
  Window* popup = nullptr;
  Window* card = nullptr;
  // Which window each command came from: every page's bridge answers for
  // its own window.
  std::map<std::string, std::set<std::string>> senders;
  host.set_command_handler([&](CommandCall c) {
    senders[c.window_label].insert(c.name);
    Json args = Json::parse(c.args_json, nullptr, false);
    if (c.name == "report") {
      report("report", args);
      c.reply->resolve("null");
      return true;
    }
    if (c.name == "ordered") {
      c.reply->resolve(R"({"zeta":1,"alpha":2,"mid":{"y":1,"b":2},)"
                       R"("huge":340282366920938463463374607431768211455,"small":12})");
      return true;
    }
    if (c.name == "still_here") {
      report("still_here", args);
      c.reply->resolve("null");
      for (size_t i = 0; i < literals().size(); ++i)
        (void)probe_window->eval(
            fmt::format("window.__lit({}, {});", i, script_literal(literals()[i].text)));
      (void)probe_window->eval("window.__litDone();");
      return true;
    }
    if (c.name == "literals") {
      Json out = Json::array();
      for (size_t i = 0; i < literals().size(); ++i) {
        std::string key = std::to_string(i);
        bool same = args["texts"].contains(key) && args["texts"][key] == literals()[i].expect;
        out.push_back(same);
      }
      report("literals", {{"same", out}, {"pwned", args["pwned"]}});
      // The card loads its page again: still in the one web process.
      (void)card->eval("location.reload()");
      c.reply->resolve("null");
      // An unmanaged window takes the keyboard for itself, and gives it back.
      {
        Status grabbed = popup->grab_keyboard();
        Status released = popup->release_keyboard();
        report("keyboard",
               {{"grabbed", grabbed ? "ok" : grabbed.error()}, {"released", released.ok()}});
      }
      // Operations from another thread: posted, answered at once; a query
      // from another thread waits for the main thread's answer.
      auto gate = std::make_shared<std::promise<void>>();
      std::shared_future<void> opened = gate->get_future().share();
      host.post([opened] { opened.wait(); });
      std::thread([&host, &senders, popup, card, gate] {
        Status moved = popup->set_position(Point{123, 45});
        gate->set_value();
        Result<Point> at = popup->outer_position();
        Result<bool> visible = popup->is_visible();
        report("thread", {{"moved", moved.ok()},
                          {"x", at ? at->x : -1},
                          {"y", at ? at->y : -1},
                          {"visible", visible && *visible}});
        // The card, placed before it was first shown.
        Result<Point> pos = card->outer_position();
        Result<Size> size = card->outer_size();
        Result<std::optional<Monitor>> m = card->current_monitor();
        if (pos && size && m && *m)
          report("card", {{"x", pos->x},
                          {"y", pos->y},
                          {"width", size->width},
                          {"height", size->height},
                          {"work",
                           {(*m)->work_area.x, (*m)->work_area.y, (*m)->work_area.width,
                            (*m)->work_area.height}}});
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        host.post([&host, &senders] {
          report("views", {{"web_processes", web_processes()}, {"senders", senders}});
          host.quit(0);
        });
      }).detach();
      return true;
    }
    return app::dispatch_command(tarvo_app, app::command_table(), std::move(c));
  });

  int status = host.run([&]() -> Status {
    WindowSpec spec;
    spec.label = "probe";
    spec.page = "probe.html";
    spec.title = "Probe";
    spec.inner_size = LogicalSize{400, 300};
    Result<Window*> w = host.build_window(spec);
    if (!w) return Error{w.error()};
    probe_window = *w;
    WindowSpec p;
    p.label = "popup";
    p.page = "perch.html";
    p.popup = true;
    p.decorations = false;
    p.inner_size = LogicalSize{50, 50};
    Result<Window*> pw = host.build_window(p);
    if (!pw) return Error{pw.error()};
    popup = *pw;
    // A decorated window sized and centred while hidden, then shown.
    WindowSpec c;
    c.label = "card";
    c.page = "welcome.html";
    c.title = "Card";
    c.inner_size = LogicalSize{300, 300};
    c.visible = false;
    Result<Window*> cw = host.build_window(c);
    if (!cw) return Error{cw.error()};
    card = *cw;
    app::place_window(*card);
    return card->show();
  });
  std::fflush(stdout);
  return status;
}
