// First sign-ins in a row, each of a fresh profile straight after consent, with Debian's Chromium as
// the desktop's browser, started cold by the sign-in (a profile of its own, no Chromium running),
// each followed by a minute signed in, on a machine kept busy: every core runs a busy loop this
// script starts and ends. Odd rounds drive the pages through WebKit's inspector; even rounds are a
// member's: consent by real clicks and sign-in by Tab and Return (XTEST), no inspector at all.
// Prints each round and then the rounds, crashes and failures with the load it ran under. Figures
// only: nothing is asserted. Run by scripts/signin-soak-figures.sh inside tests/e2e/netns-run.sh.
// SOAK_ROUNDS (30), SOAK_SIGNED_IN_SECS (60), SOAK_BUSY_LOOPS (the number of cores).
import { execFileSync, spawn } from "node:child_process";
import { mkdirSync, openSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import os from "node:os";
import { join } from "node:path";

import {
  ARTIFACTS,
  children,
  INSPECTOR_PORT,
  inspectorTargets,
  log,
  pageAt,
  PROGRAM,
  ROOT,
  sh,
  sleep,
  startStandIn,
  visibleWindows,
  within,
} from "../e2e/lib.mjs";

const ROUNDS = Number(process.env.SOAK_ROUNDS || 30);
const SIGNED_IN_SECS = Number(process.env.SOAK_SIGNED_IN_SECS || 60);
const BUSY_LOOPS = Number(process.env.SOAK_BUSY_LOOPS || os.cpus().length);

/** Debian's Chromium, through its own launcher, as the handler of web addresses in this profile. */
function chromiumAsTheBrowser(dir) {
  const apps = join(dir, "data", "applications");
  mkdirSync(apps, { recursive: true });
  // As root Chromium needs --no-sandbox; the stand-in's certificate is of this run's own authority,
  // which Chromium's own store does not hold.
  const flags = [
    "--no-sandbox", "--ignore-certificate-errors", `--user-data-dir=${join(dir, "chromium")}`, "--no-first-run",
    "--password-store=basic", "--disable-background-networking", "--disable-component-update", "--disable-sync",
  ].join(" ");
  writeFileSync(
    join(apps, "soak-chromium.desktop"),
    `[Desktop Entry]\nType=Application\nName=Chromium\nExec=/usr/bin/chromium ${flags} %U\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n`,
  );
  writeFileSync(
    join(dir, "config", "mimeapps.list"),
    "[Default Applications]\nx-scheme-handler/http=soak-chromium.desktop\nx-scheme-handler/https=soak-chromium.desktop\n",
  );
}

// Each round's processes carry its folder (within this run's own desktop folder) in their environment.
const roundMark = (n) => join(ROOT, `round-${n}`);

/** The processes carrying this round's mark in their environment (Chromium, started by the program). */
function processesOfRound(n) {
  const mark = `TEMBREL_SOAK_ROUND=${roundMark(n)}\0`;
  const found = [];
  for (const pid of readdirSync("/proc").filter((p) => /^\d+$/.test(p))) {
    try {
      if ((readFileSync(`/proc/${pid}/environ`, "latin1") + "\0").includes(mark)) found.push(Number(pid));
    } catch {
      /* gone */
    }
  }
  return found;
}

const chromiumRunning = (n) =>
  processesOfRound(n).some((pid) => {
    try {
      return readFileSync(`/proc/${pid}/comm`, "utf8").trim() === "chromium";
    } catch {
      return false;
    }
  });

function sqlOf(db, query) {
  try {
    const out = execFileSync("sqlite3", ["-json", db, query], { encoding: "utf8", stdio: ["ignore", "pipe", "ignore"] }).trim();
    return out ? JSON.parse(out) : [];
  } catch {
    return [];
  }
}

const centre = (selector) => `(() => { const b = ${selector}.getBoundingClientRect(); return { x: b.left + b.width / 2, y: b.top + b.height / 2 }; })()`;
const AGREE = "[...document.querySelectorAll('button')].find(b => b.textContent === 'Agree & Continue')";

/** Consent through the inspector; answers where the box and the button lie on the page. */
/** A page of the program through the inspector, given a loaded machine's time to come up. */
async function inspected(route) {
  await within(async () => (await inspectorTargets()).some((t) => new URL(t.url).pathname === route), 120000);
  return pageAt(route);
}

async function consentByInspector() {
  const privacy = await inspected("/privacy");
  const layout = await within(async () => {
    const l = await privacy.eval(`return document.querySelector('input[type=checkbox]') && ${AGREE} ? { box: ${centre("document.querySelector('input[type=checkbox]')")}, agree: ${centre(AGREE)} } : null;`);
    return l;
  }, 60000);
  if (!layout) throw new Error("the privacy screen was not drawn");
  await privacy.eval(`
    document.querySelector('input[type=checkbox]').click();
    await new Promise(r => setTimeout(r, 100));
    setTimeout(() => ${AGREE}.click(), 50);
    return true;`);
  privacy.close();
  return layout;
}

/** Where the window's page begins on the screen, as the X server tells it. */
function pageOrigin(win) {
  const info = sh("xwininfo", ["-id", win.id]);
  return { x: Number(info.match(/Absolute upper-left X:\s+(-?\d+)/)?.[1]), y: Number(info.match(/Absolute upper-left Y:\s+(-?\d+)/)?.[1]) };
}

/** Consent as a member gives it: the pointer on the box, a click, the pointer on the button, a click. */
async function consentByClicks(layout, settings) {
  const win = await within(async () => visibleWindows("Privacy Policy")[0], 60000);
  if (!win) throw new Error("no privacy window");
  await sleep(3000); // drawn
  for (let attempt = 0; attempt < 3; attempt++) {
    const o = pageOrigin(win);
    sh("xdotool", ["windowactivate", "--sync", win.id]);
    sh("xdotool", ["mousemove", String(Math.round(o.x + layout.box.x)), String(Math.round(o.y + layout.box.y)), "click", "1"]);
    await sleep(400);
    sh("xdotool", ["mousemove", String(Math.round(o.x + layout.agree.x)), String(Math.round(o.y + layout.agree.y)), "click", "1"]);
    const consented = async () => JSON.stringify(JSON.parse(readFileSync(settings, "utf8"))).includes('"privacy_accepted_version":1');
    if (await within(consented, 10000)) return;
  }
  throw new Error("the clicks gave no consent");
}

async function signInByInspector() {
  const welcome = await inspected("/welcome");
  const clicked = await within(
    async () => welcome.eval(`
      const b = [...document.querySelectorAll('button')].find(b => b.textContent === 'Sign into your account');
      if (!b) return false;
      b.click();
      return true;`),
    60000,
  );
  welcome.close();
  if (!clicked) throw new Error("no sign-in button");
}

async function signInByKeys(n) {
  const win = await within(async () => visibleWindows("Tembrel").find((w) => !/Privacy/.test(w.name)), 60000);
  if (!win) throw new Error("no welcome window");
  await sleep(3000); // drawn
  for (let attempt = 0; attempt < 3 && !chromiumRunning(n); attempt++) {
    sh("xdotool", ["windowactivate", "--sync", win.id]);
    sh("xdotool", ["key", "--clearmodifiers", "Tab"]);
    await sleep(300);
    sh("xdotool", ["key", "--clearmodifiers", "Return"]);
    if (await within(async () => chromiumRunning(n), 20000)) return;
  }
  if (!chromiumRunning(n)) throw new Error("the keys started no browser");
}

async function stop(child, ms) {
  if (child.exitCode !== null || child.signalCode !== null) return;
  child.kill("SIGTERM");
  const ended = await Promise.race([new Promise((r) => child.once("exit", r)), sleep(ms).then(() => false)]);
  if (ended === false) child.kill("SIGKILL");
}

async function round(n, mode, layout) {
  const dir = roundMark(n);
  for (const d of ["home", "data", "config", "cache", "state", "runtime"]) mkdirSync(join(dir, d), { recursive: true, mode: 0o700 });
  chromiumAsTheBrowser(dir);
  const data = join(dir, "data", "io.tembrel.app");
  const env = {
    ...process.env,
    HOME: join(dir, "home"),
    XDG_DATA_HOME: join(dir, "data"),
    XDG_CONFIG_HOME: join(dir, "config"),
    XDG_CACHE_HOME: join(dir, "cache"),
    XDG_STATE_HOME: join(dir, "state"),
    TEMBREL_SOAK_ROUND: dir,
  };
  if (mode === "inspector") env.WEBKIT_INSPECTOR_HTTP_SERVER = `127.0.0.1:${INSPECTOR_PORT}`;
  else delete env.WEBKIT_INSPECTOR_HTTP_SERVER;
  const output = openSync(join(ARTIFACTS, `round-${n}.log`), "w");
  const started = Date.now();
  const program = spawn(PROGRAM, [], { env, stdio: ["ignore", output, output] });
  children.push(program);
  const ended = new Promise((resolve) => program.on("exit", (code, signal) => resolve({ code, signal })));
  let end = null;
  ended.then((e) => (end = e));
  const result = { n, mode, load: [], signedInSecs: null, crashed: null, failed: null };
  const sampler = setInterval(() => result.load.push(os.loadavg()[0]), 5000);
  try {
    if (mode === "inspector") layout = { ...layout, ...(await consentByInspector()) };
    else if (!layout.box) throw new Error("no layout of the privacy screen measured yet");
    else await consentByClicks(layout, join(data, "settings.json"));
    if (mode === "inspector") await signInByInspector();
    else await signInByKeys(n);
    const db = join(data, "tembrel.db");
    const signedIn = await within(async () => end === null && sqlOf(db, "SELECT COUNT(*) AS n FROM users WHERE is_active = 1")[0]?.n > 0, 120000);
    if (!signedIn && !end) throw new Error("no sign-in within 120 s");
    if (signedIn) {
      result.signedInSecs = Math.round((Date.now() - started) / 1000);
      await Promise.race([ended, sleep(SIGNED_IN_SECS * 1000)]);
    }
  } catch (e) {
    result.failed = e instanceof Error ? e.message : String(e);
  }
  await sleep(200);
  if (end?.signal) result.crashed = end.signal;
  else if (end) result.failed ??= `ended with code ${end.code}`;
  clearInterval(sampler);
  await stop(program, 10000);
  for (const pid of processesOfRound(n)) {
    try {
      process.kill(pid, "SIGKILL");
    } catch {
      /* gone */
    }
  }
  return { result, layout };
}

async function main() {
  for (const [k, v] of Object.entries({ PROGRAM, ARTIFACTS, ROOT })) if (!v) throw new Error(`missing setting ${k}`);
  mkdirSync(ARTIFACTS, { recursive: true });
  await startStandIn();
  const busy = [];
  for (let i = 0; i < BUSY_LOOPS; i++) {
    const loop = spawn("sh", ["-c", "while :; do :; done"], { stdio: "ignore" });
    children.push(loop);
    busy.push(loop);
  }
  log(`${BUSY_LOOPS} busy loops on ${os.cpus().length} cores; ${ROUNDS} rounds of a first sign-in and ${SIGNED_IN_SECS} s signed in`);
  const results = [];
  let layout = {};
  for (let n = 1; n <= ROUNDS; n++) {
    const mode = n % 2 === 1 ? "inspector" : "keys";
    const done = await round(n, mode, layout);
    layout = done.layout;
    const r = done.result;
    results.push(r);
    const load = r.load.length ? (r.load.reduce((a, b) => a + b, 0) / r.load.length).toFixed(1) : "?";
    const what = r.crashed ? `CRASHED (${r.crashed})` : r.failed ? `failed: ${r.failed}` : `signed in after ${r.signedInSecs} s, then ${SIGNED_IN_SECS} s signed in`;
    console.log(`round ${n} (${mode}): ${what}; load ${load}`);
  }
  for (const loop of busy) loop.kill("SIGKILL");
  const loads = results.flatMap((r) => r.load);
  const signedIn = results.filter((r) => r.signedInSecs !== null);
  console.log(`sign-ins: ${signedIn.length} of ${ROUNDS} (${signedIn.filter((r) => r.mode === "inspector").length} through the inspector, ${signedIn.filter((r) => r.mode === "keys").length} by keys)`);
  console.log(`crashes: ${results.filter((r) => r.crashed).length}`);
  console.log(`failures without a crash: ${results.filter((r) => r.failed && !r.crashed).length}`);
  if (loads.length)
    console.log(`load average (1 min) during the rounds: min ${Math.min(...loads).toFixed(1)}, mean ${(loads.reduce((a, b) => a + b, 0) / loads.length).toFixed(1)}, max ${Math.max(...loads).toFixed(1)} on ${os.cpus().length} cores`);
  for (const c of children.reverse()) if (c.exitCode === null) c.kill("SIGKILL");
  process.exit(0);
}

main().catch((e) => {
  console.log(`soak: ${e instanceof Error ? e.stack ?? e.message : String(e)}`);
  for (const c of children.reverse()) if (c.exitCode === null) c.kill("SIGKILL");
  process.exit(1);
});
