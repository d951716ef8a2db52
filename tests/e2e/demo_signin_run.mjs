// The demo's sign-in: the program started through the demo's browser set-up (scripts/demo-browser.sh)
// signs in against the stand-in with nobody in the browser, Debian's Chromium being the desktop's
// browser, started by the program. As root Chromium refuses to start without --no-sandbox, so the
// welcome window would wait for ever. Two rounds, as scripts/demo.sh runs it:
//   - on the member's display (this desktop's), inside a desktop run of its own that keeps the display
//     (TEMBREL_DESKTOP_USE_DISPLAY=1): nothing of the program reaches this desktop's HOME and XDG
//     folders, which play the member's own, and a SIGTERM to the run removes its folder and ends
//     everything it started, the browser too;
//   - inside the throw-away desktop (this one), as without a display.
// The stand-in's certificate is of this run's own authority, which Chromium's store does not hold.
import { spawn } from "node:child_process";
import { existsSync, mkdirSync, readdirSync, readFileSync, statSync } from "node:fs";
import { join, relative } from "node:path";
import { fileURLToPath } from "node:url";

import {
  check,
  children,
  env,
  fatal,
  finish,
  INSPECTOR_PORT,
  log,
  pageAt,
  processesWith,
  PROGRAM,
  ROOT,
  sleep,
  startStandIn,
  until,
  visibleWindows,
} from "./lib.mjs";

const SCRIPTS = fileURLToPath(new URL("../../scripts/", import.meta.url));

/** Every file and folder under `dir`, as paths relative to it. */
function tree(dir) {
  if (!existsSync(dir)) return [];
  return readdirSync(dir, { recursive: true }).map((p) => String(p));
}

/** The files and folders of the member's own folders (this desktop's HOME and XDG ones), each with its size and time. */
function memberFolders() {
  const seen = new Map();
  for (const d of [env.HOME, env.XDG_CONFIG_HOME, env.XDG_DATA_HOME, env.XDG_STATE_HOME, env.XDG_CACHE_HOME])
    for (const p of tree(d).map((f) => join(d, f))) {
      try {
        const st = statSync(p);
        seen.set(p, `${st.size} ${st.mtimeMs}`);
      } catch {
        /* gone meanwhile */
      }
    }
  return seen;
}

/** The process's parent. */
function parentOf(pid) {
  const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
  return Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
}

/**
 * The browser the program started through the set-up's launcher (which carries the run's
 * environment: Chromium writes its process titles over its own), with its command line.
 */
function browserOf(marker) {
  const launchers = processesWith(marker).filter((p) => p.cmdline[1]?.endsWith("/demo-browser"));
  for (const pid of readdirSync("/proc").filter((p) => /^\d+$/.test(p)).map(Number)) {
    try {
      if (!launchers.some((l) => l.pid === parentOf(pid))) continue;
      const cmdline = readFileSync(`/proc/${pid}/cmdline`, "latin1").split(/[\0 ]/).filter(Boolean);
      if (/\/chromium\/chromium$/.test(cmdline[0] ?? "")) return { pid, cmdline };
    } catch {
      /* gone meanwhile */
    }
  }
  return null;
}

/** Consent and the welcome window's sign-in button, through the inspector; then the member's tracker. */
async function signIn() {
  const privacy = await pageAt("/privacy");
  await until("the privacy screen", async () =>
    privacy.eval(`
      const box = document.querySelector('input[type=checkbox]');
      const agree = [...document.querySelectorAll('button')].find(b => b.textContent === 'Agree & Continue');
      if (!box || !agree) return false;
      box.click();
      await new Promise(r => setTimeout(r, 100));
      if (agree.disabled) return false;
      setTimeout(() => agree.click(), 50);
      return true;`), 60000);
  privacy.close();
  const welcome = await pageAt("/welcome");
  await until("the welcome window's sign-in button", async () =>
    welcome.eval(`
      const b = [...document.querySelectorAll('button')].find(b => b.textContent === 'Sign into your account');
      if (!b) return false;
      b.click();
      return true;`), 60000);
  welcome.close();
  const started = Date.now();
  const tracker = await pageAt("/index.html");
  await until("the member's tracker after the browser's sign-in", async () =>
    tracker.eval("return !!document.querySelector('[data-layout=full]') && document.querySelector('.account-name')?.textContent === 'Test Member';"),
  120000);
  log(`signed in ${((Date.now() - started) / 1000).toFixed(1)} s after the sign-in button`);
  return tracker;
}

/** The browser the program started: Debian's Chromium through the set-up's entry, on the signed-in page. */
async function checkBrowser(name, marker) {
  const browser = await until(`${name}: Chromium started by the program through the set-up's launcher`, async () => browserOf(marker));
  const args = browser.cmdline;
  check(`${name}: the browser is started without its sandbox as root, and kept off the network`,
    args.includes("--no-sandbox") === (process.getuid() === 0) && args.includes("--disable-background-networking"), JSON.stringify(args));
  await until(`${name}: the browser on the signed-in page`, async () => visibleWindows("^Signed in").length > 0, 60000);
  check(`${name}: the browser shows the signed-in page`, true);
  return browser;
}

/** Whether the process is still there (and not a zombie). */
function alive(pid) {
  try {
    return !/^\S+ \(.*\) Z/.test(readFileSync(`/proc/${pid}/stat`, "utf8"));
  } catch {
    return false;
  }
}

async function onTheMembersDisplay() {
  const name = "the member's display";
  const tmp = join(ROOT, "d"); // short: Chromium's socket lies within
  mkdirSync(tmp, { recursive: true });
  const before = memberFolders();
  const runEnv = {
    ...env,
    TMPDIR: tmp,
    TEMBREL_DESKTOP_USE_DISPLAY: "1",
    WEBKIT_INSPECTOR_HTTP_SERVER: `127.0.0.1:${INSPECTOR_PORT}`,
    TEMBREL_BROWSER_FLAGS: "--ignore-certificate-errors",
  };
  delete runEnv.TEMBREL_DESKTOP_INNER; // a run of its own, as from the member's terminal
  const run = spawn(join(SCRIPTS, "desktop-run.sh"), [join(SCRIPTS, "demo-browser.sh"), PROGRAM], { env: runEnv, stdio: "inherit" });
  children.push(run);
  const ended = new Promise((resolve) => run.on("exit", (code, signal) => resolve(code ?? signal)));
  const folder = await until(`${name}: the run's own folder`, async () => readdirSync(tmp).find((f) => f.startsWith("tembrel-desktop-")));
  const own = join(tmp, folder);
  const marker = `TEMBREL_DESKTOP_ROOT=${own}`;

  await signIn();
  const browser = await checkBrowser(name, marker);
  const program = processesWith(marker).find((p) => p.cmdline[0] === PROGRAM);
  check(`${name}: the program runs on this display, in the run's own home`,
    !!program && readFileSync(`/proc/${program.pid}/environ`, "latin1").split("\0").includes(`HOME=${join(own, "home")}`) &&
      readFileSync(`/proc/${program.pid}/environ`, "latin1").split("\0").includes(`DISPLAY=${env.DISPLAY}`));
  // The sign-in turns start-at-login on: in the run's own folders.
  const autostart = await until(`${name}: the start-at-login entry in the run's own folders`, async () => {
    const entries = tree(join(own, "config", "autostart"));
    return entries.length ? entries : null;
  });
  log(`${name}: start-at-login entry ${autostart.join(", ")}`);
  const changed = [...memberFolders()].filter(([p, v]) => before.get(p) !== v).map(([p]) => relative(ROOT, p));
  check(`${name}: nothing of the program in the member's own folders, nothing changed there`, changed.length === 0, JSON.stringify(changed));

  const ours = processesWith(marker);
  run.kill("SIGTERM");
  const code = await Promise.race([ended, sleep(60000).then(() => "still running")]);
  check(`${name}: a SIGTERM ends the run`, code === 143, String(code));
  check(`${name}: the run's folder is removed, and nothing is left beside it`, readdirSync(tmp).length === 0, JSON.stringify(readdirSync(tmp)));
  const left = processesWith(marker);
  check(`${name}: every process of the run ended (${ours.length} of them), the browser too`, left.length === 0 && !alive(browser.pid), JSON.stringify(left));
}

async function inTheThrowAwayDesktop() {
  const name = "the throw-away desktop";
  const program = spawn(join(SCRIPTS, "demo-browser.sh"), [PROGRAM], {
    env: { ...env, WEBKIT_INSPECTOR_HTTP_SERVER: `127.0.0.1:${INSPECTOR_PORT}`, TEMBREL_BROWSER_FLAGS: "--ignore-certificate-errors" },
    stdio: "inherit",
  });
  children.push(program);
  await signIn();
  await checkBrowser(name, `TEMBREL_DESKTOP_ROOT=${ROOT}`);
}

async function main() {
  for (const [k, v] of Object.entries({ PROGRAM, ROOT })) if (!v) fatal(`missing setting ${k}`);
  await startStandIn();
  await onTheMembersDisplay();
  await inTheThrowAwayDesktop();
  finish();
}

main().catch((e) => fatal(e instanceof Error ? e.stack ?? e.message : String(e)));
