// Browser addresses in the usage rows of the real program, as an organisation with URL tracking
// sees them: Debian's Chromium (its accessibility tree on) shows a page of the stand-in in front of
// the throw-away desktop, with the session's accessibility bus running and the toolkits' bridges on
// (the program's own GTK bridge included). While the timer runs, the stored rows of Chromium carry
// the page's host, and with full URLs on the whole address its address bar shows; once with
// sampling inside the program, once through tembrel-helper (TEMBREL_OS_HELPER=1). The program's own
// windows stay readable on the accessibility bus meanwhile. Run by ctest inside tests/e2e/netns-run.sh
// with TEMBREL_DESKTOP_A11Y=1.
import { spawn } from "node:child_process";
import { mkdtempSync } from "node:fs";
import { join } from "node:path";

import {
  ARTIFACTS,
  check,
  children,
  control,
  dataDir,
  DEVSERVICE,
  fatal,
  finish,
  firstStart,
  installFakeBrowser,
  log,
  pageAt,
  PROGRAM,
  ROOT,
  screenshot,
  sh,
  sleep,
  STAND_IN_PORT,
  startProgram,
  startStandIn,
  trayClick,
  until,
} from "./lib.mjs";

const ORG = "123e4567-e89b-12d3-a456-426614174000";
const CHROMIUM = "/usr/bin/chromium";
// The address bar shows a page's address without its scheme; "localhost" is a host the address
// test accepts (a bare IPv4 address is not).
const PAGE = `http://localhost:${STAND_IN_PORT}/desktop/signed-in?from=browser-address-run`;
const SHOWN = `localhost:${STAND_IN_PORT}/desktop/signed-in?from=browser-address-run`;
const APP = "Chromium Web Browser"; // the Name of Debian's chromium.desktop

function sql(query) {
  const out = sh("sqlite3", ["-json", join(dataDir(), "tembrel.db"), query]);
  return out ? JSON.parse(out) : [];
}

function startChromium() {
  // As root Chromium needs --no-sandbox; the other switches keep it off the network and out of
  // the first-run dialogs. ACCESSIBILITY_ENABLED turns its bridge on as an assistive technology would.
  const profile = mkdtempSync(join(ROOT, "chromium-"));
  const args = [
    "--no-sandbox", "--disable-gpu", "--no-first-run", "--no-default-browser-check", "--disable-background-networking",
    "--disable-component-update", "--disable-sync", "--password-store=basic", "--force-renderer-accessibility",
    `--user-data-dir=${profile}`, "--window-position=0,0", "--window-size=1000,700", PAGE,
  ];
  const browser = spawn(CHROMIUM, args, { env: { ...process.env, ACCESSIBILITY_ENABLED: "1" }, stdio: "ignore" });
  children.push(browser);
  return browser;
}

// The accessibility bus of the session, as its launcher announces it on the root window.
function a11yBus() {
  return sh("xprop", ["-root", "AT_SPI_BUS"]).match(/"([^"]+)"/)?.[1] ?? "";
}

function a11yCall(dest, path, method, args = []) {
  return sh("gdbus", ["call", "--address", a11yBus(), "--dest", dest, "--object-path", path, "--method", method, ...args]);
}

// The (bus name, path) pairs of a list of objects as gdbus prints it (the type is named once).
const objects = (text) => [...text.matchAll(/\('([^']+)', (?:objectpath )?'([^']+)'\)/g)].map(([, n, p]) => [n, p]);

/** The frames the program's accessibility bridge shows for its process (its windows' names). */
function ownAccessibleWindows(pid) {
  const apps = a11yCall("org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root", "org.a11y.atspi.Accessible.GetChildren");
  for (const [name, path] of objects(apps)) {
    const owner = a11yCall("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus.GetConnectionUnixProcessID", [name]);
    if (owner !== `(uint32 ${pid},)`) continue;
    const frames = a11yCall(name, path, "org.a11y.atspi.Accessible.GetChildren");
    return objects(frames).map(([n, p]) => a11yCall(n, p, "org.freedesktop.DBus.Properties.Get", ["org.a11y.atspi.Accessible", "Name"]));
  }
  return null;
}

async function setFullUrls(on) {
  await control("POST", "account", { settings: { [ORG]: { appTrackingEnabled: true, fullUrlTrackingEnabled: on } } });
  // The realtime channel tells the program, which fetches the settings again and caches them.
  await until("the program on the realtime channel", async () => {
    const r = await control("POST", "realtime/emit", { event: "organization.settings.updated", data: { organizationId: ORG } });
    return r.sessions > 0;
  }, 60000);
  await until(`full URLs ${on ? "on" : "off"} in the program`, async () =>
    sql("SELECT settings_json FROM tracking_settings_cache").some((r) => r.settings_json.includes(`"full_url_tracking_enabled":${on}`)),
  60000);
  // Cached first, then put in force.
  await sleep(2000);
}

/** Tracks for a few samples with Chromium in front and the pointer moving over it; the new rows. */
async function trackWithChromiumInFront(tracker, browserWindow) {
  const [{ last }] = sql("SELECT COALESCE(MAX(id), 0) AS last FROM app_usage");
  await tracker.eval("document.querySelector('[aria-label=\"Start timer\"]').click(); return true;");
  await until("the timer to run", async () => tracker.eval("return !!document.querySelector('[aria-label=\"Stop timer\"]');"));
  sh("xdotool", ["windowactivate", "--sync", browserWindow]);
  // Input within the last five seconds at every sample: the pointer moves over the page only (no
  // click, no key reaches the browser).
  for (let i = 0; i < 28; i++) {
    sh("xdotool", ["mousemove", "--window", browserWindow, String(300 + (i % 2) * 120), String(400 + (i % 3) * 40)]);
    await sleep(700);
  }
  await tracker.eval("document.querySelector('[aria-label=\"Stop timer\"]').click(); return true;");
  await until("the timer to stop", async () => tracker.eval("return !!document.querySelector('[aria-label=\"Start timer\"]');"));
  return until("the usage rows of the run", async () => {
    const rows = sql(`SELECT app_name, window_title, url FROM app_usage WHERE id > ${last} ORDER BY id`);
    return rows.some((r) => r.app_name === APP) ? rows : null;
  }, 30000);
}

async function checkMode(mode, tracker, program, browserWindow) {
  await setFullUrls(false);
  let rows = await trackWithChromiumInFront(tracker, browserWindow);
  let mine = rows.filter((r) => r.app_name === APP);
  check(`${mode}: Chromium's rows carry the page's host`, mine.length > 0 && mine.every((r) => r.url === "localhost"), JSON.stringify(rows));

  await setFullUrls(true);
  rows = await trackWithChromiumInFront(tracker, browserWindow);
  mine = rows.filter((r) => r.app_name === APP);
  check(`${mode}: with full URLs on, the whole address as the address bar shows it`, mine.length > 0 && mine.every((r) => r.url === SHOWN), JSON.stringify(rows));

  const own = ownAccessibleWindows(program.pid);
  check(`${mode}: the program's own windows are still read through its accessibility bridge`, !!own && own.some((n) => n.includes("Tembrel")), JSON.stringify(own));
  await screenshot(`browser-address-${mode}`, browserWindow);
}

async function quit(program) {
  await until("the tray's Quit", async () => trayClick(program.pid, "Quit Tembrel"));
  const code = await Promise.race([program.exited, sleep(20000).then(() => "still running")]);
  check("Quit ends the program with exit code 0", code === 0, String(code));
}

async function main() {
  for (const [k, v] of Object.entries({ PROGRAM, ARTIFACTS, DEVSERVICE, ROOT })) if (!v) throw new Error(`missing setting ${k}`);
  if (!a11yBus()) fatal("no accessibility bus: run inside scripts/desktop-run.sh with TEMBREL_DESKTOP_A11Y=1");
  await startStandIn();
  await control("POST", "account", { settings: { [ORG]: { appTrackingEnabled: true, fullUrlTrackingEnabled: false } } });
  const opened = installFakeBrowser();

  startChromium();
  const browserWindow = await until("Chromium's window with the stand-in's page", async () =>
    sh("xdotool", ["search", "--onlyvisible", "--name", "^Signed in - Chromium$"]).split("\n")[0], 60000);

  // 1. Sampling inside the program, beside its own accessibility bridge.
  let program = startProgram();
  let { tracker } = await firstStart(opened, "address-");
  await checkMode("in-process", tracker, program, browserWindow);
  tracker.close();
  await quit(program);

  // 2. Through the helper program.
  program = startProgram({ TEMBREL_OS_HELPER: "1" });
  tracker = await pageAt("/index.html");
  await until("the tracker after the restart", async () => tracker.eval("return !!document.querySelector('[data-layout=full]');"), 60000);
  await checkMode("helper", tracker, program, browserWindow);
  tracker.close();
  await quit(program);
  log("rows:", JSON.stringify(sql("SELECT app_name, url, duration_secs FROM app_usage ORDER BY id")));
}

main().then(finish, (e) => fatal(e instanceof Error ? e.stack ?? e.message : String(e)));
