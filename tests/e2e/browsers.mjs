// What the browser-address runs share: Debian's Chromium and Firefox ESR with their accessibility
// trees on, pages of their own served on loopback, the organisation's full-address switch, tracking
// with a window in front, and the program's quit.
import { spawn } from "node:child_process";
import { mkdtempSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { join } from "node:path";

import { check, children, control, log, programLog, ROOT, sh, sleep, sql, trayClick, until } from "./lib.mjs";

export const ORG = "123e4567-e89b-12d3-a456-426614174000";
// The Names of Debian's desktop entries.
export const CHROMIUM_APP = "Chromium Web Browser";
export const FIREFOX_APP = "Firefox ESR";

/** Starts Chromium on `url` (a later start with the same profile opens a window in the first one). */
export function startChromium(url, { profile = mkdtempSync(join(ROOT, "chromium-")), args = [] } = {}) {
  // As root Chromium needs --no-sandbox; the other switches keep it off the network and out of
  // the first-run dialogs. ACCESSIBILITY_ENABLED turns its bridge on as an assistive technology would.
  const all = [
    "--no-sandbox", "--disable-gpu", "--no-first-run", "--no-default-browser-check", "--disable-background-networking",
    "--disable-component-update", "--disable-sync", "--password-store=basic", "--force-renderer-accessibility",
    `--user-data-dir=${profile}`, "--window-size=1000,700", ...args, url,
  ];
  const browser = spawn("/usr/bin/chromium", all, { env: { ...process.env, ACCESSIBILITY_ENABLED: "1" }, stdio: "ignore" });
  children.push(browser);
  return { browser, profile };
}

/** Starts Firefox ESR on `url`, its tree on (GNOME_ACCESSIBILITY) and its first-run pages off. */
export function startFirefox(url) {
  const profile = mkdtempSync(join(ROOT, "firefox-"));
  const prefs = {
    "browser.aboutwelcome.enabled": false,
    "browser.shell.checkDefaultBrowser": false,
    "browser.startup.homepage_override.mstone": "ignore",
    "datareporting.policy.dataSubmissionEnabled": false,
    "toolkit.telemetry.reportingpolicy.firstRun": false,
    "trailhead.firstrun.didSeeAboutWelcome": true,
  };
  writeFileSync(join(profile, "user.js"), Object.entries(prefs).map(([k, v]) => `user_pref(${JSON.stringify(k)}, ${JSON.stringify(v)});\n`).join(""));
  const browser = spawn("/usr/bin/firefox-esr", ["--no-remote", "--profile", profile, url], {
    env: { ...process.env, GNOME_ACCESSIBILITY: "1" },
    stdio: "ignore",
  });
  children.push(browser);
  return browser;
}

/** Serves one page per entry of `titles` (name -> title) at /NAME.html on 127.0.0.1:`port`. */
export async function servePages(port, titles) {
  const server = createServer((req, res) => {
    const name = /^\/([a-z]+)\.html$/.exec(req.url ?? "")?.[1];
    if (!name || !titles[name]) return res.writeHead(404).end();
    res.writeHead(200, { "content-type": "text/html; charset=utf-8" });
    res.end(`<!doctype html><title>${titles[name]}</title><p>${name}</p>`);
  });
  await new Promise((r) => server.listen(port, "127.0.0.1", r));
  return server;
}

/** The visible window whose title is exactly `title`, once it stays (browsers' first windows come and go). */
export async function windowTitled(title, limitMs = 60000) {
  const pattern = `^${title.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")}$`;
  return until(`the window "${title}"`, async () => {
    const id = sh("xdotool", ["search", "--onlyvisible", "--name", pattern]).split("\n")[0];
    return id && sh("xdotool", ["getwindowname", id]) === title ? id : null;
  }, limitMs);
}

export async function setFullUrls(on) {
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

/**
 * Tracks with each window of `windows` in front in turn, for `ms` each, the pointer moving over it
 * (input within the last five seconds at every sample; no click, no key reaches the window).
 * Answers the usage rows of the run.
 */
export async function trackWithInFront(tracker, windows, ms = 20000) {
  const [{ last }] = sql("SELECT COALESCE(MAX(id), 0) AS last FROM app_usage");
  await tracker.eval("document.querySelector('[aria-label=\"Start timer\"]').click(); return true;");
  await until("the timer to run", async () => tracker.eval("return !!document.querySelector('[aria-label=\"Stop timer\"]');"));
  for (const w of windows) {
    sh("xdotool", ["windowactivate", "--sync", w]);
    for (let i = 0; i * 700 < ms; i++) {
      sh("xdotool", ["mousemove", "--window", w, String(300 + (i % 2) * 120), String(400 + (i % 3) * 40)]);
      await sleep(700);
    }
  }
  await tracker.eval("document.querySelector('[aria-label=\"Stop timer\"]').click(); return true;");
  await until("the timer to stop", async () => tracker.eval("return !!document.querySelector('[aria-label=\"Start timer\"]');"));
  // The stop writes the pending usage.
  return until("the usage rows of the run", async () => {
    const rows = sql(`SELECT app_name, window_title, url FROM app_usage WHERE id > ${last} ORDER BY id`);
    return rows.length ? rows : null;
  }, 30000);
}

export async function quit(program) {
  await until("the tray's Quit", async () => trayClick(program.pid, "Quit Tembrel"));
  const code = await Promise.race([program.exited, sleep(20000).then(() => "still running")]);
  check("Quit ends the program with exit code 0", code === 0, String(code));
}

/** The running processes named `name` whose parent is `pid`. */
function childrenNamed(pid, name) {
  const out = [];
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, "utf8");
      const close = stat.lastIndexOf(")");
      const comm = stat.slice(stat.indexOf("(") + 1, close);
      const ppid = Number(stat.slice(close + 2).split(" ")[1]);
      if (comm === name && ppid === pid) out.push(Number(entry));
    } catch {
      /* gone meanwhile */
    }
  }
  return out;
}

/**
 * Checks that the program, started when its log was `logFrom` characters long, sampled as `mode`
 * says: through tembrel-helper ("helper"; a missing helper would have it sample in process with a
 * warning, and the rows would not tell), or within itself.
 */
export function checkSampler(mode, program, logFrom) {
  const lines = programLog().slice(logFrom);
  const seen = {
    outOfProcess: lines.includes("[app_tracker] sampling out of process:"),
    helperStarted: lines.includes("[helper] started pid="),
    helperChildren: childrenNamed(program.pid, "tembrel-helper"),
  };
  if (mode === "helper") {
    check(`${mode}: the samples came from tembrel-helper, started by the program`, seen.outOfProcess && seen.helperStarted, JSON.stringify(seen));
  } else {
    check(`${mode}: the program sampled within itself`, !seen.outOfProcess && !seen.helperStarted && seen.helperChildren.length === 0, JSON.stringify(seen));
  }
  log(`${mode}: sampler ${JSON.stringify(seen)}`);
}
