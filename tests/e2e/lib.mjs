// What the runs of the real program share: the service stand-in behind TLS for the program's https
// addresses, a fake browser, the pages in WebKitGTK reached through its inspector server, the
// desktop's windows and their pictures, the tray menu on the session bus, and the first start of a
// new member (consent, sign-in, the tracker). Run inside tests/e2e/netns-run.sh.
import { execFileSync, spawn } from "node:child_process";
import { chmodSync, existsSync, mkdirSync, openSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import net from "node:net";
import { join } from "node:path";
import tls from "node:tls";

export const env = process.env;
export const PROGRAM = env.TEMBREL_PROGRAM;
export const ARTIFACTS = env.TEMBREL_ARTIFACT_DIR;
export const DEVSERVICE = env.TEMBREL_DEVSERVICE;
export const URLS = (env.TEMBREL_E2E_URLS ?? "").split(/\s+/).filter(Boolean);
export const INSPECTOR_PORT = 9333; // the namespace is ours alone
export const STAND_IN_PORT = 47700;
export const ROOT = env.TEMBREL_DESKTOP_ROOT;

export const children = [];
let failures = 0;
let passes = 0;

export function log(...a) {
  console.log("[e2e]", ...a);
}

export function check(name, ok, detail = "") {
  if (ok) passes++;
  else failures++;
  console.log(`${ok ? "ok" : "FAILED"} - ${name}${detail && !ok ? ": " + detail : ""}`);
  return ok;
}

export function fatal(message) {
  failures++;
  console.log(`FAILED - ${message}`);
  finish();
}

export function finish() {
  for (const c of children.reverse()) if (c.exitCode === null) c.kill("SIGKILL");
  if (notYet.length) log("not shown yet:", notYet.join("; "));
  console.log(`${passes} passed, ${failures} failed`);
  process.exit(failures ? 1 : 0);
}

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/** Like `until`, but answers null when the time is up instead of failing the run. */
export async function within(fn, limitMs) {
  const end = Date.now() + limitMs;
  while (Date.now() < end) {
    try {
      const v = await fn();
      if (v) return v;
    } catch {
      /* not yet */
    }
    await sleep(200);
  }
  return null;
}

export async function until(what, fn, limitMs = 30000) {
  const end = Date.now() + limitMs;
  let last;
  while (Date.now() < end) {
    try {
      last = await fn();
      if (last) return last;
    } catch (e) {
      last = e;
    }
    await sleep(200);
  }
  fatal(`${what} (last: ${last instanceof Error ? last.message : JSON.stringify(last)})`);
}

// --- the stand-in, behind TLS for the program's https addresses -------------------------------

const fronts = new Map(); // port -> TLS server in front of the stand-in
const frontSockets = new Set();

async function openFront(port) {
  const front = tls.createServer({ cert: readFileSync(env.TEMBREL_E2E_CERT), key: readFileSync(env.TEMBREL_E2E_KEY) }, (s) => {
    const back = net.connect(STAND_IN_PORT, "127.0.0.1");
    frontSockets.add(s).add(back);
    s.pipe(back).pipe(s);
    s.on("error", () => back.destroy());
    back.on("error", () => s.destroy());
    s.on("close", () => frontSockets.delete(s));
    back.on("close", () => frontSockets.delete(back));
  });
  await new Promise((r) => front.listen(port, "127.0.0.1", r));
  fronts.set(port, front);
}

export async function startStandIn() {
  const child = spawn(process.execPath, ["server.mjs", `--port=${STAND_IN_PORT}`], { cwd: DEVSERVICE, stdio: ["ignore", "pipe", "inherit"] });
  children.push(child);
  await new Promise((resolve, reject) => {
    child.stdout.once("data", resolve);
    child.once("exit", () => reject(new Error("the stand-in ended")));
  });
  await setOnline(true);
}

/** Offline: the program's service addresses refuse connections, and open ones break off. */
export async function setOnline(online) {
  if (!online) {
    for (const front of fronts.values()) front.close();
    fronts.clear();
    for (const s of frontSockets) s.destroy();
    frontSockets.clear();
    return;
  }
  for (const u of URLS.map((x) => new URL(x))) {
    const port = Number(u.port || 443);
    if (u.protocol === "https:" && !fronts.has(port)) await openFront(port);
  }
}

/** The stand-in's control interface: scripts its data and tells what it received. */
export async function control(method, path, body) {
  const res = await fetch(`http://127.0.0.1:${STAND_IN_PORT}/__control/${path}`, {
    method,
    headers: body ? { "content-type": "application/json" } : {},
    body: body ? JSON.stringify(body) : undefined,
  });
  return res.json();
}

// --- a fake browser: the desktop's default handler for web addresses ----------------------------

/** A browser that follows the address after `delaySecs` (a member taking time to sign in). */
export function installFakeBrowser(delaySecs = 0) {
  const bin = join(ROOT, "fake-browser");
  const opened = join(ROOT, "fake-browser.log");
  writeFileSync(
    bin,
    `#!/bin/sh\necho "$1" >> '${opened}'\nsleep ${delaySecs}\nexec curl -sS -L --max-redirs 5 --cacert '${env.TEMBREL_E2E_CA ?? ""}' -o /dev/null "$1" >> '${opened}' 2>&1\n`,
  );
  chmodSync(bin, 0o755);
  const apps = join(env.XDG_DATA_HOME, "applications");
  mkdirSync(apps, { recursive: true });
  writeFileSync(
    join(apps, "fake-browser.desktop"),
    `[Desktop Entry]\nType=Application\nName=Fake Browser\nExec=${bin} %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\nNoDisplay=true\n`,
  );
  mkdirSync(env.XDG_CONFIG_HOME, { recursive: true });
  writeFileSync(
    join(env.XDG_CONFIG_HOME, "mimeapps.list"),
    "[Default Applications]\nx-scheme-handler/http=fake-browser.desktop\nx-scheme-handler/https=fake-browser.desktop\n",
  );
  return opened;
}

// --- the inspector of WebKitGTK ---------------------------------------------------------------

export async function inspectorTargets() {
  const html = await (await fetch(`http://127.0.0.1:${INSPECTOR_PORT}/`)).text();
  const re = /<div class="targeturl">([^<]*)<\/div>.*?ws=' \+ window\.location\.host \+ '([^']*)'/g;
  return [...html.matchAll(re)].map((m) => ({ url: m[1], path: m[2] }));
}

export class InspectedPage {
  static async open(path) {
    const page = new InspectedPage();
    page.ws = new WebSocket(`ws://127.0.0.1:${INSPECTOR_PORT}${path}`);
    page.pending = new Map();
    page.nextId = 1;
    const created = new Promise((resolve) => (page.onTarget = resolve));
    page.ws.onmessage = (e) => page.receive(JSON.parse(String(e.data)));
    await new Promise((resolve, reject) => {
      page.ws.onopen = resolve;
      page.ws.onerror = () => reject(new Error("inspector socket failed"));
    });
    page.targetId = await Promise.race([created, sleep(10000).then(() => null)]);
    if (!page.targetId) throw new Error("the inspector announced no page target");
    return page;
  }
  receive(msg) {
    if (msg.method === "Target.targetCreated") this.onTarget(msg.params.targetInfo.targetId);
    if (msg.method === "Target.dispatchMessageFromTarget") {
      const inner = JSON.parse(msg.params.message);
      const waiter = this.pending.get(inner.id);
      if (waiter) {
        this.pending.delete(inner.id);
        waiter(inner);
      }
    }
  }
  send(method, params) {
    const id = this.nextId++;
    const message = JSON.stringify({ id, method, params });
    return new Promise((resolve, reject) => {
      // A page that goes away while it is asked never answers.
      const timer = setTimeout(() => {
        this.pending.delete(id);
        reject(new Error(`the page did not answer ${method}`));
      }, 20000);
      this.pending.set(id, (v) => {
        clearTimeout(timer);
        resolve(v);
      });
      this.ws.send(JSON.stringify({ id, method: "Target.sendMessageToTarget", params: { targetId: this.targetId, message } }));
    });
  }
  /** Runs an async function body in the page and answers its JSON value. */
  async eval(body) {
    const r = await this.send("Runtime.evaluate", { expression: `(async () => { ${body} })()`, returnByValue: false });
    if (r.error || r.result?.wasThrown) throw new Error(JSON.stringify(r.error ?? r.result));
    if (process.env.TEMBREL_E2E_TRACE) log("eval", body.slice(0, 80).replace(/\s+/g, " "));
    const done = await this.send("Runtime.awaitPromise", { promiseObjectId: r.result.result.objectId, returnByValue: true });
    if (done.error || done.result?.wasThrown) throw new Error(JSON.stringify(done.error ?? done.result.result));
    return done.result.result.value;
  }
  close() {
    this.ws.close();
  }
}

export async function pageAt(route) {
  const target = await until(`an inspectable page at ${route}`, async () =>
    (await inspectorTargets()).find((t) => new URL(t.url).pathname === route),
  );
  return InspectedPage.open(target.path);
}

// --- windows on the desktop -------------------------------------------------------------------

export function sh(cmd, args) {
  try {
    return execFileSync(cmd, args, { encoding: "utf8", stdio: ["ignore", "pipe", "ignore"] }).trim();
  } catch {
    return "";
  }
}

export function visibleWindows(name = "Tembrel") {
  return sh("xdotool", ["search", "--onlyvisible", "--name", name])
    .split("\n")
    .filter(Boolean)
    .map((id) => ({ id, name: sh("xdotool", ["getwindowname", id]) }));
}

/** Keeps a picture of the window once it is drawn (a blank picture is taken again). */
export async function screenshot(name, windowId) {
  mkdirSync(ARTIFACTS, { recursive: true });
  const file = join(ARTIFACTS, `${name}.png`);
  let spread = 0;
  for (const end = Date.now() + 15000; Date.now() < end; await sleep(300)) {
    sh("import", ["-window", windowId, file]);
    spread = Number(sh("convert", [file, "-format", "%[fx:standard_deviation]", "info:"]));
    if (spread > 0.01) break;
  }
  check(`${name}: screenshot kept and not blank`, existsSync(file) && spread > 0.01, `spread ${spread}`);
}

// WebKit paints a frame or two after the page has drawn: wait for them before the picture.
export async function painted(page) {
  await page.eval("await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r))); return true;");
  await sleep(300);
}

export async function shotOf(name, matches, page) {
  const w = await until(`a visible window for ${name}`, async () => visibleWindows().find(matches), 20000);
  await painted(page);
  await screenshot(name, w.id);
  return w;
}

// --- the member's keyboard and pointer: XTEST, to whatever the desktop has in front ----------------

export function pressKeys(...keys) {
  sh("xdotool", ["key", "--delay", "120", ...keys]);
}

export function typeText(text) {
  sh("xdotool", ["type", "--delay", "60", text]);
}

export function movePointer(x, y) {
  sh("xdotool", ["mousemove", String(Math.round(x)), String(Math.round(y))]);
}

/** A click of the member's (XTEST) at the centre of the element the expression finds in the page. */
export async function clickAt(page, win, element) {
  const [cx, cy] = await page.eval(`const r = (${element}).getBoundingClientRect(); return [r.x + r.width / 2, r.y + r.height / 2];`);
  const { x, y } = pageOrigin(win);
  movePointer(x + cx, y + cy);
  sh("xdotool", ["click", "1"]);
}

/** The desktop's windows from bottom to top (_NET_CLIENT_LIST_STACKING), as xdotool numbers them. */
export function stackingOrder() {
  return [...sh("xprop", ["-root", "_NET_CLIENT_LIST_STACKING"]).matchAll(/0x[0-9a-f]+/g)].map((m) => String(parseInt(m[0], 16)));
}

/** A window's place and size on the screen. */
export function windowBox(win) {
  const g = sh("xdotool", ["getwindowgeometry", "--shell", win.id]);
  const n = (k) => Number(g.match(new RegExp(`^${k}=(\\d+)`, "m"))?.[1]);
  return { x: n("X"), y: n("Y"), width: n("WIDTH"), height: n("HEIGHT") };
}

/** Waits until the desktop has put the window in front: keys typed now go to it. */
export async function inFront(win) {
  await until(`the window ${win.name} in front`, async () => sh("xdotool", ["getactivewindow"]) === win.id);
}

/** Where the window's page begins on the screen (the windows' pages are drawn at scale 1). */
export function pageOrigin(win) {
  const g = sh("xdotool", ["getwindowgeometry", "--shell", win.id]);
  return { x: Number(g.match(/^X=(\d+)/m)?.[1]), y: Number(g.match(/^Y=(\d+)/m)?.[1]) };
}

/** The desktop's own tooltips on screen (a page's title hint is one). */
export function desktopTooltips() {
  const shown = [];
  for (const line of sh("xwininfo", ["-root", "-children"]).split("\n")) {
    const id = line.match(/^\s+(0x[0-9a-f]+)/)?.[1];
    if (!id || !sh("xprop", ["-id", id, "_NET_WM_WINDOW_TYPE"]).includes("_NET_WM_WINDOW_TYPE_TOOLTIP")) continue;
    if (sh("xwininfo", ["-id", id]).includes("IsViewable")) shown.push(id);
  }
  return shown;
}

/** The elements of a page that lie outside its window (or above `top`) or are covered at their centre. */
export async function unreachable(page, selector, top = 0) {
  return page.eval(`
    return [...document.querySelectorAll(${JSON.stringify(selector)})].filter((e) => {
      const r = e.getBoundingClientRect();
      const at = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
      return r.left < 0 || r.top < ${top} || r.right > innerWidth || r.bottom > innerHeight || !at || !e.contains(at);
    }).map((e) => e.getAttribute("aria-label") || e.getAttribute("data-testid") || e.textContent.trim());`);
}

/** The boxes of a page that scroll because they hold more than they show: a scroll bar each. */
export async function scrolling(page) {
  return page.eval(`
    return [...document.querySelectorAll("*")]
      .filter((e) => ["auto", "scroll"].includes(getComputedStyle(e).overflowY) && e.scrollHeight > e.clientHeight)
      .map((e) => e.className + " " + e.scrollHeight + " in " + e.clientHeight);`);
}

/** The darkest grey and the mean grey (0 black, 1 white) of a box of a kept picture. */
export function greys(name, box) {
  const crop = `${Math.round(box.width)}x${Math.round(box.height)}+${Math.round(box.x)}+${Math.round(box.y)}`;
  const [darkest, mean] = sh("convert", [join(ARTIFACTS, `${name}.png`), "-crop", crop, "-colorspace", "Gray", "-format", "%[fx:minima] %[fx:mean]", "info:"])
    .split(" ")
    .map(Number);
  return { darkest, mean };
}

/** Hands the page an event as the core sends it. */
export async function coreEvent(page, event, payload = null) {
  await page.eval(`window.__TEMBREL__._dispatch(${JSON.stringify(event)}, ${JSON.stringify(JSON.stringify(payload))}); return true;`);
}

// --- the tray menu, as the desktop's tray host reaches it on the session bus -------------------

export function gdbus(args) {
  return sh("gdbus", ["call", "--session", ...args]);
}

export function trayMenu(pid) {
  const names = gdbus(["--dest", "org.freedesktop.DBus", "--object-path", "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.ListNames"]);
  for (const [, name] of names.matchAll(/'(:[^']+)'/g)) {
    const owner = gdbus(["--dest", "org.freedesktop.DBus", "--object-path", "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.GetConnectionUnixProcessID", name]);
    if (owner !== `(uint32 ${pid},)`) continue;
    const tree = sh("gdbus", ["introspect", "--session", "--dest", name, "--object-path", "/org/ayatana/NotificationItem", "--recurse"]);
    const at = tree.indexOf("/Menu {");
    if (at < 0) continue;
    const begin = tree.lastIndexOf("node ", at) + 5;
    return { name, path: tree.slice(begin, at + 5) };
  }
  return null;
}

/** The tray menu the program exports and its items' layout, or null before it is there. */
function trayLayout(pid) {
  const menu = trayMenu(pid);
  if (!menu) return null;
  const layout = gdbus(["--dest", menu.name, "--object-path", menu.path, "--method", "com.canonical.dbusmenu.GetLayout", "--", "0", "-1", "[]"]);
  return { menu, layout };
}

/** Which of the texts the tray menu shows, or null. */
export function trayShows(pid, ...labels) {
  const found = trayLayout(pid);
  return labels.find((l) => found?.layout.includes(`'label': <'${l}'>`)) ?? null;
}

/** Clicks the tray menu item with this label; false when the menu or the item is not there. */
export function trayClick(pid, label) {
  const found = trayLayout(pid);
  if (!found) return false;
  const { menu, layout } = found;
  const at = layout.indexOf(`'label': <'${label}'>`);
  if (at < 0) return false;
  const open = layout.lastIndexOf("{", at);
  const id = Number(layout.slice(layout.lastIndexOf("(", open) + 1).match(/^\d+/)?.[0]);
  gdbus(["--dest", menu.name, "--object-path", menu.path, "--method", "com.canonical.dbusmenu.Event", String(id), "clicked", "<0>", "0"]);
  return true;
}

/** Whether this build has the command: any answer but "not available in this build". */
export async function commandAvailable(page, cmd, args) {
  const error = await page.eval(`
    try { await window.__TEMBREL__.invoke(${JSON.stringify(cmd)}, ${JSON.stringify(args ?? {})}); return null; }
    catch (e) { return typeof e === "string" ? e : JSON.stringify(e); }`);
  return !(typeof error === "string" && error.includes("not available in this build"));
}

export const notYet = [];
export function notAvailable(what) {
  notYet.push(what);
  console.log(`skipped - ${what}: not shown with this build`);
}

/** Opens a window from the tray and answers its page and desktop window once it is drawn. */
export async function trayWindow(pid, label, route, title, drawn) {
  await until(`the tray item ${label}`, async () => trayClick(pid, label));
  const page = await pageAt(route);
  await until(`the ${route} screen to be drawn`, async () => page.eval(`return ${drawn};`));
  const win = await until(`a visible window "${title}"`, async () => visibleWindows(`^${title}$`)[0], 20000);
  return { page, win };
}

export async function clickButton(page, text) {
  await page.eval(`
    const b = [...document.querySelectorAll('button')].find(b => b.textContent.trim() === ${JSON.stringify(text)});
    if (!b) throw new Error('no button ' + ${JSON.stringify(text)});
    // After the answer: a click that closes the window takes the page, and the answer, with it.
    setTimeout(() => b.click(), 500);
    return true;`);
}

export async function typeInto(page, selector, text) {
  // The screen may still be rendering the field.
  await until(`${selector} to be present`, async () =>
    page.eval(`return document.querySelector(${JSON.stringify(selector)}) !== null;`));
  await page.eval(`
    const f = document.querySelector(${JSON.stringify(selector)});
    f.focus();
    f.value = ${JSON.stringify(text)};
    f.dispatchEvent(new Event('input', { bubbles: true }));
    return true;`);
}

export async function shotWhen(name, page, win, ready) {
  await until(`${name} to be ready`, async () => page.eval(`return ${ready};`));
  await painted(page);
  await screenshot(name, win.id);
}


// --- the program ------------------------------------------------------------------------------

export const dataDir = () => join(env.XDG_DATA_HOME, "io.tembrel.app");

/** The rows a query of the program's store answers, read beside the running program. */
export function sql(query) {
  const out = sh("sqlite3", ["-json", join(dataDir(), "tembrel.db"), query]);
  return out ? JSON.parse(out) : [];
}

export async function quitFromTray(program) {
  await until("the tray's Quit", async () => trayClick(program.pid, "Quit Tembrel"));
  const code = await Promise.race([program.exited, sleep(20000).then(() => "still running")]);
  check("Quit ends the program with exit code 0", code === 0, String(code));
}

/**
 * Starts the program with its pages open to the inspector (unless `inspector` is false),
 * `extraEnv` in its environment alone; its output goes to ours, or to `output` (a descriptor).
 */
export function startProgram(extraEnv = {}, output = "inherit", { inspector = true } = {}) {
  const inspected = inspector ? { WEBKIT_INSPECTOR_HTTP_SERVER: `127.0.0.1:${INSPECTOR_PORT}` } : {};
  const program = spawn(PROGRAM, [], {
    env: { ...env, ...inspected, ...extraEnv },
    stdio: ["ignore", output, output],
  });
  children.push(program);
  program.exited = new Promise((resolve) => program.on("exit", (code) => resolve(code)));
  program.on("exit", (code) => log("program ended with", code));
  return program;
}

/**
 * A new member's first start: the privacy window first, consent, the welcome window, sign-in
 * through the web site with the fake browser, and the tracker with the stand-in's projects.
 * Keeps pictures named from `prefix`; answers the tracker's page and the main window. `hooks`
 * look in on the way: `privacy(page, window)` before consent, `waiting(page, window)` while the
 * welcome window waits for the browser.
 */
export async function firstStart(opened, prefix = "", hooks = {}) {
  // 1. The privacy window comes first.
  const privacy = await pageAt("/privacy");
  const privacyText = await until("the privacy screen to be drawn", async () => {
    const text = await privacy.eval("return document.body.innerText;");
    return text.includes("Privacy Policy") ? text : null;
  });
  const privacyWindow = await shotOf(`${prefix}1-privacy`, (w) => /Privacy/.test(w.name), privacy);
  check("the privacy window is the first window shown", visibleWindows().length === 1, JSON.stringify(visibleWindows()));
  check("the privacy screen asks for consent", privacyText.includes("I have read and agree to the Privacy Policy"));
  await hooks.privacy?.(privacy, privacyWindow);

  // 2. Consent opens the welcome window.
  await privacy.eval(`
    const box = document.querySelector('input[type=checkbox]');
    box.click();
    await new Promise(r => setTimeout(r, 100));
    const agree = [...document.querySelectorAll('button')].find(b => b.textContent === 'Agree & Continue');
    if (agree.disabled) throw new Error('Agree stayed disabled');
    // Clicked after this answer has left: the click closes the window, and with it this page.
    setTimeout(() => agree.click(), 50);
    return true;`);
  privacy.close();
  await until("the privacy window to close", async () => !visibleWindows().some((w) => w.id === privacyWindow.id));
  const welcome = await pageAt("/welcome");
  await until("the welcome screen to be drawn", async () =>
    (await welcome.eval("return document.body.innerText;")).includes("Welcome to Tembrel"),
  );
  const welcomeWindow = await shotOf(`${prefix}2-welcome`, (w) => !/Privacy/.test(w.name), welcome);
  const consent = JSON.parse(readFileSync(join(dataDir(), "settings.json"), "utf8"));
  check("the consent is stored", JSON.stringify(consent).includes('"privacy_accepted_version":1'), JSON.stringify(consent));

  // 3. Sign-in through the web site, with the fake browser.
  await welcome.eval(`
    [...document.querySelectorAll('button')].find(b => b.textContent === 'Sign into your account').click();
    return true;`);
  await until("the fake browser to be sent to the sign-in page", async () => existsSync(opened) && readFileSync(opened, "utf8").includes("/desktop/sign-in"));
  await hooks.waiting?.(welcome, welcomeWindow);
  await until("the welcome window to give way to the main window", async () => !visibleWindows().some((w) => w.id === welcomeWindow.id), 30000);
  welcome.close();

  // 4. The tracker with the stand-in's projects.
  const tracker = await pageAt("/index.html");
  await until("the tracker for the member", async () => tracker.eval("return !!document.querySelector('[data-layout=full]');"));
  const mainWindow = await shotOf(`${prefix}3-tracker-signed-in`, () => true, tracker);
  const projectsShown = await until("the tracker to list the stand-in's projects", async () => {
    const v = await tracker.eval("return [...document.querySelectorAll('select option')].map(o => o.textContent);");
    return v.length ? v : null;
  });
  check("the tracker shows the stand-in's project", projectsShown.some((t) => t.includes("Project One")), JSON.stringify(projectsShown));
  check("the tracker greets the member", await tracker.eval("return document.querySelector('.account-name')?.textContent === 'Test Member';"));
  await painted(tracker);
  await screenshot(`${prefix}4-tracker`, mainWindow.id);

  return { tracker, mainWindow };
}

/**
 * A member signed in for figures of the running program: the first start through the pages (with
 * the inspector; pictures named from `prefix`), one slot of a project tracked for a moment, which
 * the tray's Start takes up again, and the program started again without the inspector (attached,
 * it is work and memory of its own), its main window shown and its tray there. The program's
 * output goes to `output` (a file, made anew). Answers the running program.
 */
export async function signedInFromTray(output, prefix) {
  const opened = installFakeBrowser();
  let program = startProgram({}, openSync(output, "w"));
  const { tracker } = await firstStart(opened, prefix);
  const click = async (label, awaited) => {
    const has = (l) => () => tracker.eval(`return !!document.querySelector('[aria-label="${l}"]');`);
    if (!(await within(has(label), 30000))) fatal(`no "${label}" button`);
    await tracker.eval(`document.querySelector('[aria-label="${label}"]').click(); return true;`);
    if (!(await within(has(awaited), 30000))) fatal(`no "${awaited}" button after "${label}"`);
  };
  await click("Start timer", "Stop timer");
  await sleep(2000);
  await click("Stop timer", "Start timer");
  tracker.close();
  await quitFromTray(program);
  program = startProgram({}, openSync(output, "a"), { inspector: false });
  await until("the main window of the signed-in member", async () => visibleWindows().length > 0, 60000);
  await until("the tray", async () => trayShows(program.pid, "Start Timer"), 60000);
  return program;
}

// --- the program's own records ------------------------------------------------------------------

/** The program's log as it stands. */
export function programLog() {
  const file = join(env.XDG_STATE_HOME, "io.tembrel.app", "logs", "Tembrel.log");
  return existsSync(file) ? readFileSync(file, "utf8") : "";
}

/**
 * The instants (ms, whole seconds, the program's wall clock) of its transitions `event` by
 * `source` in the audit records of its log: "START_TRACKING", "[USER]" and the like.
 */
export function auditTimes(event, source = "[USER]") {
  const line = new RegExp(`^\\[(\\d{4}-\\d\\d-\\d\\d)\\]\\[(\\d\\d:\\d\\d:\\d\\d)\\]\\[audit\\]\\[INFO\\] ${event} by \\${source}$`, "gm");
  return [...programLog().matchAll(line)].map((m) => Date.parse(`${m[1]}T${m[2]}Z`));
}

/** Device input, as a member's hand gives it (XTEST; an absolute move is a warp no hook sees). */
export function nudgePointer() {
  sh("xdotool", ["mousemove_relative", "--", "3", "2"]);
}

/**
 * The live processes whose environment holds `entry` ("NAME=value": a desktop run's root marks what
 * it started), each with its name and command line.
 */
export function processesWith(entry) {
  const found = [];
  for (const pid of readdirSync("/proc").filter((p) => /^\d+$/.test(p))) {
    try {
      if (!readFileSync(`/proc/${pid}/environ`, "latin1").split("\0").includes(entry)) continue;
      found.push({
        pid: Number(pid),
        name: readFileSync(`/proc/${pid}/comm`, "utf8").trim(),
        cmdline: readFileSync(`/proc/${pid}/cmdline`, "latin1").split("\0").filter(Boolean),
      });
    } catch {
      /* gone meanwhile */
    }
  }
  return found;
}
