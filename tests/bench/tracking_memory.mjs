// What the real program's memory and holdings do over a long stretch of tracking, signed in
// against the service stand-in: the main window shown, the timer running (or, with
// FIGURES_TIMER=stopped, stopped), input in bursts, a window in front whose title changes every few
// seconds, screenshots on. Every FIGURES_SAMPLE_SECS (30) for FIGURES_MINUTES (40) it samples each
// process of the program's tree (private memory from smaps_rollup, threads, descriptors), the store
// and its write-ahead log, the log folder and the screenshots folders; at the end it prints each
// figure's first, middle and last value and its growth per hour over the second half (the slope of
// a least-squares line through those samples), so that what settles in the first minutes is not
// taken for growth. Nothing is asserted. Run by scripts/tracking-memory-figures.sh inside
// tests/e2e/netns-run.sh (own network, own desktop).
import { spawn } from "node:child_process";
import { existsSync, mkdirSync, readdirSync, readFileSync, statSync } from "node:fs";
import { join } from "node:path";

import {
  ARTIFACTS,
  children,
  control,
  dataDir,
  env,
  fatal,
  finish,
  log,
  PROGRAM,
  sh,
  signedInFromTray,
  sleep,
  startStandIn,
  trayClick,
  trayShows,
  until,
  visibleWindows,
  within,
} from "../e2e/lib.mjs";

// The stand-in's organisation (its default data).
const ORG = "123e4567-e89b-12d3-a456-426614174000";

const MINUTES = Number(env.FIGURES_MINUTES ?? 40);
const SAMPLE_SECS = Number(env.FIGURES_SAMPLE_SECS ?? 30);
const TIMER = env.FIGURES_TIMER ?? "running";
// Input: a burst of pointer moves and keys every BURST_SECS, for a few seconds.
const BURST_SECS = 20;
// The window in front takes a new title this often.
const RETITLE_SECS = 3;

// A window that takes a new title every few seconds, in front of the program's.
const TITLED_WINDOW = `
import gi
gi.require_version("Gtk", "3.0")
from gi.repository import Gtk, GLib
w = Gtk.Window(title="Report 0 - Editor")
w.set_default_size(640, 360)
w.add(Gtk.Entry())
n = [0]
def retitle():
    n[0] += 1
    w.set_title("Report %d - Editor" % n[0])
    return True
GLib.timeout_add_seconds(${RETITLE_SECS}, retitle)
w.connect("destroy", Gtk.main_quit)
w.show_all()
Gtk.main()
`;

// --- what each process holds --------------------------------------------------------------------

function treePids(root) {
  const out = [];
  const queue = [String(root)];
  while (queue.length) {
    const pid = queue.shift();
    out.push(pid);
    let tasks = [];
    try {
      tasks = readdirSync(`/proc/${pid}/task`);
    } catch {
      /* gone */
    }
    for (const tid of tasks)
      try {
        queue.push(...readFileSync(`/proc/${pid}/task/${tid}/children`, "utf8").split(" ").filter(Boolean));
      } catch {
        /* gone */
      }
  }
  return out;
}

const read = (path) => {
  try {
    return readFileSync(path, "utf8");
  } catch {
    return null;
  }
};

/**
 * Per process of the tree: name -> { privateKiB, dirtyKiB, anonKiB, threads, fds, pids } (same
 * names summed). A library's clean pages count as private only while no other process on the
 * machine maps them, so the private figure moves with whatever else runs; the dirty and the
 * anonymous pages (the heap, the script engine's) are the process's own whatever runs beside it.
 */
function processes(root) {
  const out = new Map();
  for (const pid of treePids(root)) {
    const rollup = read(`/proc/${pid}/smaps_rollup`);
    const status = read(`/proc/${pid}/status`);
    if (rollup === null || status === null) continue;
    const kib = (key) => Number(rollup.match(new RegExp(`^${key}:\\s+(\\d+)`, "m"))?.[1] ?? 0);
    let fds = 0;
    try {
      fds = readdirSync(`/proc/${pid}/fd`).length;
    } catch {
      /* gone */
    }
    const name = (read(`/proc/${pid}/comm`) ?? "?").trim();
    const p = out.get(name) ?? { privateKiB: 0, dirtyKiB: 0, anonKiB: 0, threads: 0, fds: 0, pids: [] };
    p.privateKiB += kib("Private_Clean") + kib("Private_Dirty");
    p.dirtyKiB += kib("Private_Dirty");
    p.anonKiB += kib("Anonymous");
    p.threads += Number(status.match(/^Threads:\s+(\d+)/m)?.[1] ?? 0);
    p.fds += fds;
    p.pids.push(pid);
    out.set(name, p);
  }
  return out;
}

const fileKiB = (path) => (existsSync(path) ? statSync(path).size / 1024 : 0);

/** The size (KiB) and number of the files under `dir`, and every folder named `named` under it. */
function folder(dir, named = null) {
  let kib = 0;
  let files = 0;
  const walk = (d, counted) => {
    let entries = [];
    try {
      entries = readdirSync(d, { withFileTypes: true });
    } catch {
      return;
    }
    for (const e of entries) {
      const path = join(d, e.name);
      if (e.isDirectory()) walk(path, counted || e.name === named);
      else if (e.isFile() && counted) {
        kib += fileKiB(path);
        files += 1;
      }
    }
  };
  walk(dir, named === null);
  return { kib, files };
}

function sample(programPid, t0) {
  const figures = new Map();
  for (const [name, p] of processes(programPid)) {
    figures.set(`${name} private (MiB)`, p.privateKiB / 1024);
    figures.set(`${name} private dirty (MiB)`, p.dirtyKiB / 1024);
    figures.set(`${name} anonymous (MiB)`, p.anonKiB / 1024);
    figures.set(`${name} threads`, p.threads);
    figures.set(`${name} descriptors`, p.fds);
    figures.set(`${name} processes`, p.pids.length);
  }
  const data = dataDir();
  figures.set("store (MiB)", fileKiB(join(data, "tembrel.db")) / 1024);
  figures.set("store's log -wal (MiB)", fileKiB(join(data, "tembrel.db-wal")) / 1024);
  const logs = folder(join(env.XDG_STATE_HOME, "io.tembrel.app", "logs"));
  figures.set("log folder (MiB)", logs.kib / 1024);
  const shots = folder(data, "screens");
  figures.set("screenshots folder (MiB)", shots.kib / 1024);
  figures.set("screenshot files", shots.files);
  return { t: (Date.now() - t0) / 1000, figures };
}

/** Growth per hour of a figure over samples: the slope of the least-squares line, times 3600. */
function perHour(points) {
  if (points.length < 2) return NaN;
  const n = points.length;
  const mt = points.reduce((s, p) => s + p.t, 0) / n;
  const mv = points.reduce((s, p) => s + p.v, 0) / n;
  const num = points.reduce((s, p) => s + (p.t - mt) * (p.v - mv), 0);
  const den = points.reduce((s, p) => s + (p.t - mt) ** 2, 0);
  return den > 0 ? (3600 * num) / den : NaN;
}

// --- input and the window in front ---------------------------------------------------------------

function startTitledWindow() {
  const w = spawn("/usr/bin/env", ["-u", "NO_AT_BRIDGE", "/usr/bin/python3", "-c", TITLED_WINDOW], { stdio: "ignore" });
  children.push(w);
  return w;
}

/** A few seconds of a hand at the machine: the pointer moving, then keys into the window in front. */
async function burst(front) {
  sh("xdotool", ["windowactivate", front]);
  for (let i = 0; i < 10; i++) {
    sh("xdotool", ["mousemove_relative", "--", String(i % 2 ? -7 : 7), "3"]);
    await sleep(100);
  }
  sh("xdotool", ["type", "--delay", "80", "some words "]);
  sh("xdotool", ["key", "ctrl+a", "BackSpace"]);
}

// --- the program, from its tray ------------------------------------------------------------------

const mainShown = () => visibleWindows().length > 0;

async function tray(pid, label, then, what) {
  await until(`the tray's "${label}"`, async () => trayClick(pid, label));
  await until(what, then);
}

async function main() {
  if (!PROGRAM || !ARTIFACTS) throw new Error("missing setting TEMBREL_PROGRAM or TEMBREL_ARTIFACT_DIR");
  if (!["running", "stopped"].includes(TIMER)) throw new Error(`FIGURES_TIMER is running or stopped, not ${TIMER}`);
  await startStandIn();
  // Nobody answers an idle prompt for many minutes: no idle detection; screenshots and the
  // applications in front are tracked.
  await control("POST", "account", {
    settings: { [ORG]: { screenshotsEnabled: true, appTrackingEnabled: true, tracking: { idleDetection: false, screenshots: true, appTracking: true } } },
  });
  mkdirSync(ARTIFACTS, { recursive: true });
  const programLog = join(ARTIFACTS, "program.log");
  log(`the program's output: ${programLog}`);
  const program = await signedInFromTray(programLog, "tracking-memory-");
  if (TIMER === "running")
    await tray(program.pid, "Start Timer", async () => trayShows(program.pid, "Stop Timer"), "the timer to run");
  if (!mainShown()) await tray(program.pid, "Show Tembrel", async () => mainShown(), "the main window to be shown");
  startTitledWindow();
  if (!(await within(async () => sh("xdotool", ["search", "--onlyvisible", "--name", "^Report [0-9]+ - Editor$"]) !== "", 30000)))
    fatal("no window in front");
  const front = sh("xdotool", ["search", "--onlyvisible", "--name", "^Report [0-9]+ - Editor$"]).split("\n")[0];
  sh("xdotool", ["windowactivate", front]);

  log(`tracking for ${MINUTES} min with the timer ${TIMER}, a sample every ${SAMPLE_SECS} s; load ${read("/proc/loadavg")?.trim()}`);
  const t0 = Date.now();
  const end = t0 + MINUTES * 60000;
  const samples = [sample(program.pid, t0)];
  let nextSample = t0 + SAMPLE_SECS * 1000;
  let nextBurst = t0 + BURST_SECS * 1000;
  while (Date.now() < end) {
    if (program.exitCode !== null) fatal(`the program ended (${program.exitCode})`);
    if (Date.now() >= nextBurst) {
      await burst(front);
      nextBurst += BURST_SECS * 1000;
    }
    if (Date.now() >= nextSample) {
      const s = sample(program.pid, t0);
      samples.push(s);
      nextSample += SAMPLE_SECS * 1000;
      const web = [...s.figures].filter(([k]) => k.endsWith(" anonymous (MiB)")).map(([k, v]) => `${k.replace(" anonymous (MiB)", "")} ${v.toFixed(1)}`);
      log(`${(s.t / 60).toFixed(1)} min: anonymous MiB ${web.join(", ")}; load ${read("/proc/loadavg")?.split(" ").slice(0, 3).join(" ")}`);
    }
    await sleep(500);
  }
  const ticking = trayShows(program.pid, "Stop Timer");
  log(`at the end the timer is ${ticking ? "running" : "stopped"}`);

  const names = [...new Set(samples.flatMap((s) => [...s.figures.keys()]))].sort();
  const half = samples[samples.length - 1].t / 2;
  const at = (s, k) => s.figures.get(k);
  const fmt = (v) => (v === undefined || Number.isNaN(v) ? "n/a" : Math.abs(v) >= 100 ? v.toFixed(0) : v.toFixed(2));
  const mid = samples.find((s) => s.t >= half) ?? samples[samples.length - 1];
  console.log(`${MINUTES} min with the timer ${TIMER}, ${samples.length} samples ${SAMPLE_SECS} s apart; growth per hour over the second half:`);
  console.log(`${"figure".padEnd(40)} ${"first".padStart(9)} ${"middle".padStart(9)} ${"last".padStart(9)} ${"per hour".padStart(9)}`);
  for (const k of names) {
    const second = samples.filter((s) => s.t >= half && at(s, k) !== undefined).map((s) => ({ t: s.t, v: at(s, k) }));
    console.log(
      `${k.padEnd(40)} ${fmt(at(samples[0], k)).padStart(9)} ${fmt(at(mid, k)).padStart(9)} ` +
        `${fmt(at(samples[samples.length - 1], k)).padStart(9)} ${fmt(perHour(second)).padStart(9)}`,
    );
  }
  console.log(`load average at the end: ${read("/proc/loadavg")?.trim()}`);
  finish();
}

main().catch((e) => {
  console.log(`FAILED - ${e.stack ?? e}`);
  finish();
});
