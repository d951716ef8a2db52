// A signed-in member whose keyring holds the tokens back when the program starts: the login keyring
// of gnome-keyring locked, no keyring service on the bus at all, a keyring whose unlock prompt stays
// open and never completes, and KeePassXC with its database locked. In each the first window comes
// as with an unlocked keyring, the main window says where the keyring stands, a second start brings
// the window forward and SIGTERM ends the program; an unlock brings the session back without a new
// sign-in. The main thread's longest stall of each start is printed (a figure, not a rule).
import { execFileSync, spawn } from "node:child_process";
import { closeSync, existsSync, mkdirSync, openSync, readFileSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

import {
  ROOT,
  check,
  children,
  env,
  fatal,
  finish,
  firstStart,
  installFakeBrowser,
  log,
  pageAt,
  quitFromTray,
  sh,
  sleep,
  sql,
  startProgram,
  startStandIn,
  until,
  visibleWindows,
  within,
  screenshot,
  painted,
} from "./lib.mjs";

const STANDIN_KEYRING = env.TEMBREL_SECRET_SERVICE_STANDIN;
const HERE = dirname(fileURLToPath(import.meta.url));
const STALL = /\[shell\] main-thread longest stall so far: (\d+) ms/g;
const figures = [];

/** A session bus of its own that starts nothing on demand (no keyring comes by itself). */
async function bareBus(name) {
  const config = join(ROOT, `${name}-bus.conf`);
  writeFileSync(
    config,
    `<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig><type>session</type><listen>unix:tmpdir=/tmp</listen><auth>EXTERNAL</auth>
<policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/><allow own="*"/></policy>
</busconfig>`,
  );
  const bus = spawn("dbus-daemon", [`--config-file=${config}`, "--nofork", "--print-address=1"], { stdio: ["ignore", "pipe", "ignore"] });
  children.push(bus);
  const address = await new Promise((resolve) => bus.stdout.once("data", (d) => resolve(String(d).split("\n")[0])));
  return address;
}

/** Waits for a line a helper prints on its standard output. */
function said(child, text, limitMs = 30000) {
  let out = "";
  child.stdout.on("data", (d) => (out += d));
  return {
    async wait() {
      await until(`"${text}" from a helper`, async () => out.includes(text), limitMs);
    },
    count: (line) => out.split("\n").filter((l) => l === line).length,
  };
}

/** The program started with `busEnv`; its standard error kept for the stall figures. */
function start(name, busEnv = {}) {
  const errFile = join(ROOT, `${name}.stderr`);
  const fd = openSync(errFile, "w");
  const started = Date.now();
  const program = startProgram({ TEMBREL_MAIN_STALL_REPORT: "1", ...busEnv }, fd);
  closeSync(fd);
  program.errFile = errFile;
  program.started = started;
  return program;
}

function longestStall(program) {
  const text = existsSync(program.errFile) ? readFileSync(program.errFile, "utf8") : "";
  const all = [...text.matchAll(STALL)].map((m) => Number(m[1]));
  if (!all.length) log(`no stall figure in ${program.errFile}: ${text.slice(0, 400)}`);
  return all.length ? Math.max(...all) : null;
}

const mainWindows = () => visibleWindows("^Tembrel$");

/** The first window's time, the keyring's strip on the main page, the tracker below it. */
async function lockedStart(name, program, stripText) {
  const win = await until(`${name}: the main window`, async () => mainWindows()[0], 60000);
  const firstWindowMs = Date.now() - program.started;
  const page = await pageAt("/index.html");
  const strip = await until(`${name}: the keyring's strip`, async () => {
    const text = await page.eval("return document.querySelector('.warning-banner')?.textContent ?? '';");
    return text.includes(stripText) ? text : null;
  }, 60000);
  check(`${name}: the main window says where the keyring stands`, strip.includes(stripText), strip);
  check(
    `${name}: the tracker of the member the store names is shown`,
    await page.eval("return !!document.querySelector('[data-layout=full]') && document.querySelector('.account-name')?.textContent === 'Test Member';"),
  );
  await painted(page);
  await screenshot(`${name}-main`, win.id);
  return { page, win, firstWindowMs };
}

/** Minimised, then a second start: it ends with 0 and the first one's window comes back. */
async function secondStartBringsForward(name, win, busEnv = {}) {
  sh("xdotool", ["windowminimize", win.id]);
  await until(`${name}: the main window minimised`, async () => !mainWindows().some((w) => w.id === win.id));
  const second = startProgram(busEnv, "ignore", { inspector: false });
  const started = Date.now();
  const code = await Promise.race([second.exited, sleep(30000).then(() => "still running")]);
  check(`${name}: a second start hands over and ends with 0`, code === 0, String(code));
  log(`${name}: the second start ended ${Date.now() - started} ms after it was started`);
  const back = await within(async () => mainWindows().some((w) => w.id === win.id), 20000);
  check(`${name}: the second start brings the main window forward`, !!back);
}

async function sigterm(name, program) {
  program.kill("SIGTERM");
  const sent = Date.now();
  const code = await Promise.race([program.exited, sleep(20000).then(() => "still running")]);
  check(`${name}: SIGTERM ends the program with 0`, code === 0, String(code));
  log(`${name}: ended ${Date.now() - sent} ms after SIGTERM`);
  if (code !== 0) program.kill("SIGKILL");
}

function figure(name, program, firstWindowMs) {
  const stall = longestStall(program);
  figures.push(`${name}: first window ${firstWindowMs} ms after the start, the main thread's longest stall ${stall ?? "?"} ms`);
}

function loginKeyring() {
  const alias = sh("gdbus", ["call", "--session", "--dest", "org.freedesktop.secrets", "--object-path", "/org/freedesktop/secrets",
    "--method", "org.freedesktop.Secret.Service.ReadAlias", "default"]);
  return alias.match(/'([^']+)'/)?.[1];
}

async function main() {
  await startStandIn();
  const opened = installFakeBrowser();

  // 0. A member signs in with the desktop's keyring unlocked, as every day.
  let program = start("signed-in");
  await firstStart(opened, "keyring-");
  await quitFromTray(program);
  const profile = join(env.XDG_DATA_HOME, "io.tembrel.app", "profiles");
  const tokenFile = () => readFileSync(join(profile, sql("SELECT remote_id FROM users WHERE is_active = 1")[0].remote_id, "account.json"), "utf8");
  const tokensBefore = tokenFile();
  const signIns = () => sql("SELECT COUNT(*) AS n FROM users")[0].n;

  // The usual start, for the figures beside the others.
  program = start("unlocked");
  {
    await until("unlocked: the main window", async () => mainWindows()[0], 60000);
    const firstWindowMs = Date.now() - program.started;
    const page = await pageAt("/index.html");
    await until("unlocked: the tracker", async () => page.eval("return !!document.querySelector('[data-layout=full]');"));
    figure("unlocked", program, firstWindowMs);
    check("unlocked: no keyring strip", !(await page.eval("return !!document.querySelector('.warning-banner');")));
    page.close();
  }
  await quitFromTray(program);

  // 1. gnome-keyring's login keyring locked. The desktop of the tests cannot show its prompt, so
  // the unlock ends as dismissed; unlocking it afterwards brings the session back by itself.
  const collection = loginKeyring();
  if (!collection) fatal("no login keyring on the desktop's bus");
  sh("gdbus", ["call", "--session", "--dest", "org.freedesktop.secrets", "--object-path", "/org/freedesktop/secrets",
    "--method", "org.freedesktop.Secret.Service.Lock", `['${collection}']`]);
  program = start("gnome-keyring-locked");
  {
    const { page, win, firstWindowMs } = await lockedStart("gnome-keyring-locked", program, "The keyring wasn't unlocked");
    figure("gnome-keyring locked", program, firstWindowMs);
    await secondStartBringsForward("gnome-keyring-locked", win);
    // Tracking is not refused: the member starts the timer, and the time is kept for them.
    const memberId = sql("SELECT id FROM users WHERE is_active = 1")[0].id;
    await page.eval("document.querySelector('button[aria-label=\"Start timer\"]').click(); return true;");
    const tracked = await within(async () => sql(`SELECT COUNT(*) AS n FROM time_slots WHERE profile_id = ${memberId}`)[0].n > 0, 30000);
    check("gnome-keyring-locked: the timer starts and keeps the member's time while the keyring is locked", !!tracked);
    sh("/usr/bin/python3", [join(HERE, "unlock_login_keyring.py"), collection, "\n"]);
    const back = await within(async () => !(await page.eval("return !!document.querySelector('.warning-banner');")), 30000);
    check("gnome-keyring-locked: unlocking the keyring brings the session back (the strip goes)", !!back);
    check("gnome-keyring-locked: ... without a new sign-in (the same profile, the same tokens)", signIns() === 1 && tokenFile() === tokensBefore);
    page.close();
  }
  await sigterm("gnome-keyring-locked", program);

  // 2. No keyring service on the bus at all.
  {
    const bus = { DBUS_SESSION_BUS_ADDRESS: await bareBus("none") };
    program = start("no-provider", bus);
    const { page, win, firstWindowMs } = await lockedStart("no-provider", program, "No keyring is running on this desktop");
    figure("no provider", program, firstWindowMs);
    await secondStartBringsForward("no-provider", win, bus);
    page.close();
    await sigterm("no-provider", program);
  }

  // 3. A keyring whose unlock prompt stays open: SIGTERM and a second start are answered meanwhile.
  {
    const bus = { DBUS_SESSION_BUS_ADDRESS: await bareBus("prompt") };
    const keyring = spawn("/usr/bin/python3", [STANDIN_KEYRING], { env: { ...env, ...bus }, stdio: ["ignore", "pipe", "inherit"] });
    children.push(keyring);
    const out = said(keyring, "ready");
    await out.wait();
    program = start("open-prompt", bus);
    const { page, win, firstWindowMs } = await lockedStart("open-prompt", program, "Waiting for your keyring to be unlocked");
    figure("open prompt", program, firstWindowMs);
    check("open-prompt: the unlock prompt is open", out.count("prompt shown") === 1 && out.count("prompt dismissed") === 0);
    await secondStartBringsForward("open-prompt", win, bus);
    check("open-prompt: the prompt is still open", out.count("prompt dismissed") === 0);
    page.close();
    await sigterm("open-prompt", program);
  }

  await keepassxc(tokenFile, tokensBefore, signIns);

  for (const f of figures) log("figure:", f);
  finish();
}

// 4. KeePassXC as the desktop's Secret Service (its integration switched on in its settings file, a
// database made with keepassxc-cli, holding the member's key), locked at the start and unlocked in
// its own window afterwards, as the member would.
async function keepassxc(tokenFile, tokensBefore, signIns) {
  const dir = join(ROOT, "keepassxc");
  mkdirSync(join(dir, "config", "keepassxc"), { recursive: true });
  writeFileSync(
    join(dir, "config", "keepassxc", "keepassxc.ini"),
    "[General]\nConfigVersion=2\n\n[FdoSecrets]\nEnabled=true\nShowNotification=false\nConfirmAccessItem=false\n\n[GUI]\nShowTrayIcon=false\n",
  );
  const password = "kp-test-password";
  const db = join(dir, "tembrel.kdbx");
  const bus = { DBUS_SESSION_BUS_ADDRESS: await bareBus("keepassxc") };
  const kpEnv = { ...env, ...bus, XDG_CONFIG_HOME: join(dir, "config"), XDG_CACHE_HOME: join(dir, "cache") };
  // A database exposes nothing to the Secret Service until a group is chosen for it (its custom
  // data FDO_SECRETS_EXPOSED_GROUP): made from a KeePass XML file with that choice.
  const xml = join(dir, "tembrel.xml");
  writeFileSync(
    xml,
    `<?xml version="1.0" encoding="utf-8" standalone="yes"?>
<KeePassFile><Meta><Generator>tembrel-test</Generator><DatabaseName>tembrel</DatabaseName><CustomData>
<Item><Key>FDO_SECRETS_EXPOSED_GROUP</Key><Value>{00010203-0405-0607-0809-0a0b0c0d0e0f}</Value></Item>
</CustomData></Meta><Root><Group><UUID>AAECAwQFBgcICQoLDA0ODw==</UUID><Name>Root</Name></Group></Root></KeePassFile>
`,
  );
  execFileSync("keepassxc-cli", ["import", "--set-password", xml, db], { env: kpEnv, input: `${password}\n${password}\n`, stdio: ["pipe", "ignore", "ignore"] });
  if (!check("KeePassXC: keepassxc-cli makes the database", existsSync(db))) return;
  const kp = spawn("keepassxc", ["--pw-stdin", db], { env: kpEnv, stdio: ["pipe", "ignore", "ignore"] });
  kp.stdin.end(`${password}\n`);
  children.push(kp);
  const onBus = (args) => execFileSync("gdbus", args, { env: kpEnv, encoding: "utf8", stdio: ["ignore", "pipe", "ignore"] });
  await until("KeePassXC to provide the Secret Service", async () =>
    onBus(["call", "--session", "--dest", "org.freedesktop.DBus", "--object-path", "/org/freedesktop/DBus", "--method",
      "org.freedesktop.DBus.NameHasOwner", "org.freedesktop.secrets"]).includes("true"));
  // The member's key moves to KeePassXC, as when they changed keyrings.
  const key = sh("secret-tool", ["lookup", "purpose", "token-key"]);
  check("KeePassXC: the member's key was in the desktop's keyring", key.length === 64, key.length);
  let keyMoved = false;
  try {
    const stored = execFileSync("/usr/bin/python3", [join(HERE, "keepassxc_token_key.py")], { env: kpEnv, input: key, encoding: "utf8", stdio: ["pipe", "pipe", "ignore"] });
    log("KeePassXC: the key is in", stored.trim());
    keyMoved = true;
  } catch (e) {
    check("KeePassXC: the member's key is stored in its database", false, String(e));
  }
  execFileSync("keepassxc", ["--lock"], { env: kpEnv, stdio: "ignore" });
  await sleep(1000);

  const program = start("keepassxc-locked", bus);
  const { page, win, firstWindowMs } = await lockedStart("keepassxc-locked", program, "Waiting for your keyring to be unlocked");
  figure("KeePassXC locked", program, firstWindowMs);
  await secondStartBringsForward("keepassxc-locked", win, bus);
  if (!keyMoved) {
    page.close();
    await sigterm("keepassxc-locked", program);
    return;
  }
  // The member answers KeePassXC's own unlock window.
  const unlock = await until("KeePassXC's unlock window", async () => visibleWindows("Unlock Database")[0], 30000);
  await screenshot("keepassxc-unlock-window", unlock.id);
  sh("xdotool", ["windowactivate", "--sync", unlock.id]);
  await sleep(500);
  sh("xdotool", ["type", "--delay", "30", password]);
  sh("xdotool", ["key", "Return"]);
  const back = await within(async () => !(await page.eval("return !!document.querySelector('.warning-banner');")), 60000);
  check("keepassxc-locked: unlocking KeePassXC brings the session back (the strip goes)", !!back);
  check("keepassxc-locked: ... without a new sign-in (the same profile, the same tokens)", signIns() === 1 && tokenFile() === tokensBefore);
  await painted(page);
  await screenshot("keepassxc-unlocked-main", win.id);
  page.close();
  await sigterm("keepassxc-locked", program);
}

main().catch((e) => fatal(e.stack ?? String(e)));
