// The CPU and the wakeups of the real program's whole process tree with nobody at the machine,
// signed in against the service stand-in, beside the one-window WebKitGTK program (the floor)
// measured over the same seconds: tracking with the main window shown beside the floor showing
// a page that changes one text a second; tracking with main hidden to the tray beside that floor
// hidden; stopped beside the floor idle. Each round takes the three in turn; each figure is
// printed per round with the ten busiest threads of each, and as the median of the rounds with
// the program's ratio to the floor. The program is signed in once through its pages (WebKit's
// inspector), then started again without the inspector and driven from its tray alone. Nothing is
// asserted. Run by scripts/tracking-cpu-figures.sh inside tests/e2e/netns-run.sh (own network,
// own desktop).
import { spawn } from "node:child_process";
import { mkdirSync, readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";

import {
  ARTIFACTS,
  children,
  control,
  DEVSERVICE,
  finish,
  log,
  PROGRAM,
  ROOT,
  sh,
  signedInFromTray,
  sleep,
  startStandIn,
  trayClick,
  trayShows,
  until,
  visibleWindows,
} from "../e2e/lib.mjs";

// The stand-in's organisation (its default data).
const ORG = "123e4567-e89b-12d3-a456-426614174000";

const SECONDS = Number(process.env.FIGURES_IDLE_SECS ?? 60);
const ROUNDS = Number(process.env.FIGURES_ROUNDS ?? 3);
// Time for what a change of state sets off (the first ticks, a sync, the window's first frames).
const SETTLE_MS = Number(process.env.FIGURES_SETTLE_SECS ?? 10) * 1000;
const FLOOR = process.env.FIGURES_BASELINE;
const PAGES = process.env.FIGURES_PAGES;
const TOP_THREADS = 10;

// --- what the scheduler says of each thread -----------------------------------------------------

/** The pids of a process and all its descendants. */
function treePids(root) {
  const out = [];
  const queue = [String(root)];
  while (queue.length) {
    const pid = queue.shift();
    out.push(pid);
    for (const tid of tasksOf(pid)) {
      try {
        queue.push(...readFileSync(`/proc/${pid}/task/${tid}/children`, "utf8").split(" ").filter(Boolean));
      } catch {
        /* gone */
      }
    }
  }
  return out;
}

function tasksOf(pid) {
  try {
    return readdirSync(`/proc/${pid}/task`);
  } catch {
    return [];
  }
}

const comm = (path) => {
  try {
    return readFileSync(path, "utf8").trim();
  } catch {
    return "?";
  }
};

/** Per thread of the trees of `roots`: "pid/tid" -> { name, cpuNs, runs } (time on a CPU, times run). */
function threads(...roots) {
  const out = new Map();
  for (const root of roots)
    for (const pid of treePids(root)) {
      const process = comm(`/proc/${pid}/comm`);
      for (const tid of tasksOf(pid)) {
        try {
          const [cpuNs, , runs] = readFileSync(`/proc/${pid}/task/${tid}/schedstat`, "utf8").trim().split(" ").map(Number);
          out.set(`${pid}/${tid}`, { name: `${process}:${comm(`/proc/${pid}/task/${tid}/comm`)}`, cpuNs, runs });
        } catch {
          /* ended meanwhile */
        }
      }
    }
  return out;
}

/** What each thread did between two readings: % of one core and wakeups a second. */
function used(before, after, seconds) {
  const rows = [];
  for (const [key, a] of after) {
    const b = before.get(key) ?? { cpuNs: 0, runs: 0 };
    rows.push({ name: a.name, cpu: (100 * (a.cpuNs - b.cpuNs)) / 1e9 / seconds, wakeups: (a.runs - b.runs) / seconds });
  }
  const total = rows.reduce((t, r) => ({ cpu: t.cpu + r.cpu, wakeups: t.wakeups + r.wakeups }), { cpu: 0, wakeups: 0 });
  rows.sort((x, y) => y.cpu - x.cpu);
  return { ...total, top: rows.slice(0, TOP_THREADS) };
}

/** The desktop's X server: the Xvfb its wrapper started beside this script. */
function xServer() {
  const parent = readFileSync("/proc/self/stat", "utf8").replace(/^.*\) /, "").split(" ")[1];
  for (const tid of tasksOf(parent))
    for (const kid of readFileSync(`/proc/${parent}/task/${tid}/children`, "utf8").split(" ").filter(Boolean))
      if (comm(`/proc/${kid}/comm`) === "Xvfb") return kid;
  return null;
}

const loadavg = () => readFileSync("/proc/loadavg", "utf8").split(" ").slice(0, 3).join(" ");
const fmt = (x) => x.toFixed(2);

/** Both trees and the X server over the same seconds, once what the last change set off is done. */
async function measure(programPid, floorPid, xPid) {
  await sleep(SETTLE_MS);
  const before = { program: threads(programPid), floor: threads(floorPid), x: xPid ? threads(xPid) : new Map() };
  await sleep(SECONDS * 1000);
  const after = { program: threads(programPid), floor: threads(floorPid), x: xPid ? threads(xPid) : new Map() };
  return {
    program: used(before.program, after.program, SECONDS),
    floor: used(before.floor, after.floor, SECONDS),
    x: used(before.x, after.x, SECONDS),
  };
}

// --- the floor ----------------------------------------------------------------------------------

const floorShown = () => sh("xdotool", ["search", "--onlyvisible", "--name", "^one-window$"]) !== "";

async function startFloor(ticking) {
  const floor = spawn(FLOOR, [...(ticking ? ["--tick"] : []), PAGES, "/welcome"], { stdio: "ignore" });
  children.push(floor);
  floor.exited = new Promise((resolve) => floor.on("exit", resolve));
  await until("the floor's window", async () => floorShown());
  return floor;
}

async function stopFloor(floor) {
  floor.kill("SIGTERM");
  await Promise.race([floor.exited, sleep(5000)]);
}

async function toggleFloor(floor, shown) {
  floor.kill("SIGUSR1");
  await until(`the floor's window ${shown ? "shown" : "hidden"}`, async () => floorShown() === shown);
}

// --- the program, from its tray -----------------------------------------------------------------

const mainShown = () => visibleWindows().length > 0;

async function tray(pid, label, then, what) {
  await until(`the tray's "${label}"`, async () => trayClick(pid, label));
  await until(what, then);
}

async function main() {
  for (const [k, v] of Object.entries({ PROGRAM, DEVSERVICE, ROOT, ARTIFACTS, FLOOR, PAGES }))
    if (!v) throw new Error(`missing setting ${k}`);
  await startStandIn();
  // Nobody is at the machine for many minutes: the idle prompt would end the tracking states.
  await control("POST", "account", { settings: { [ORG]: { tracking: { idleDetection: false } } } });
  // The program's own lines go to a log beside the pictures, so that the figures stand alone here.
  mkdirSync(ARTIFACTS, { recursive: true });
  const programLog = join(ARTIFACTS, "program.log");
  log(`the program's output: ${programLog}`);
  const program = await signedInFromTray(programLog, "tracking-cpu-");
  const x = xServer();
  if (!x) log("no X server found beside this script: its figure is left out");

  const states = ["tracking, main shown", "tracking, main hidden", "stopped"];
  const floorStates = ["a text a second, shown", "a text a second, hidden", "idle, shown"];
  const figures = new Map(states.map((s) => [s, { program: [], floor: [], programWakeups: [], floorWakeups: [] }]));
  const record = (i, round, m) => {
    const f = figures.get(states[i]);
    f.program.push(m.program.cpu);
    f.floor.push(m.floor.cpu);
    f.programWakeups.push(m.program.wakeups);
    f.floorWakeups.push(m.floor.wakeups);
    log(
      `round ${round}, ${states[i]}: Tembrel ${fmt(m.program.cpu)} % of one core, ${fmt(m.program.wakeups)} wakeups/s; ` +
        `floor (${floorStates[i]}) ${fmt(m.floor.cpu)} %, ${fmt(m.floor.wakeups)} wakeups/s; ` +
        `X server (both) ${x ? fmt(m.x.cpu) : "n/a"} %; load ${loadavg()}`,
    );
    for (const [who, u] of [["Tembrel", m.program], ["floor", m.floor]])
      log(`  ${who}'s busiest threads (% core, wakeups/s): ${u.top.map((t) => `${t.name} ${fmt(t.cpu)} ${fmt(t.wakeups)}`).join("; ")}`);
  };
  log(`load average at the start: ${loadavg()}`);
  for (let round = 1; round <= ROUNDS; round++) {
    let floor = await startFloor(true);
    await tray(program.pid, "Start Timer", async () => trayShows(program.pid, "Stop Timer"), "the timer to run");
    if (!mainShown()) await tray(program.pid, "Show Tembrel", async () => mainShown(), "the main window to be shown");
    record(0, round, await measure(program.pid, floor.pid, x));

    await tray(program.pid, "Hide Timer", async () => !mainShown(), "the main window to be hidden");
    await toggleFloor(floor, false);
    record(1, round, await measure(program.pid, floor.pid, x));

    await tray(program.pid, "Show Tembrel", async () => mainShown(), "the main window to be shown");
    await tray(program.pid, "Stop Timer", async () => trayShows(program.pid, "Start Timer"), "the timer to stop");
    await stopFloor(floor);
    floor = await startFloor(false);
    record(2, round, await measure(program.pid, floor.pid, x));
    await stopFloor(floor);
  }

  const median = (v) => {
    const s = [...v].sort((a, b) => a - b);
    return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
  };
  const targets = [1.1, 1.5, 1.2];
  console.log(`CPU over ${SECONDS} s with no input (% of one core; wakeups a second), median of ${ROUNDS} rounds:`);
  console.log(
    `${"state".padEnd(24)} ${"Tembrel".padStart(8)} ${"floor".padStart(8)} ${"ratio".padStart(7)} ${"target".padStart(7)}` +
      ` ${"wakeups".padStart(9)} ${"floor's".padStart(9)}   Tembrel's rounds`,
  );
  states.forEach((state, i) => {
    const f = figures.get(state);
    const [p, fl] = [median(f.program), median(f.floor)];
    console.log(
      `${state.padEnd(24)} ${fmt(p).padStart(8)} ${fmt(fl).padStart(8)} ${(fl > 0 ? `${fmt(p / fl)}x` : "n/a").padStart(7)}` +
        ` ${`${targets[i]}x`.padStart(7)} ${fmt(median(f.programWakeups)).padStart(9)} ${fmt(median(f.floorWakeups)).padStart(9)}` +
        `   ${f.program.map(fmt).join(" ")}`,
    );
  });
  console.log(`the floor: ${floorStates.join("; ")} (in the order of the states)`);
  console.log(`load average at the end: ${loadavg()}`);
  finish();
}

main().catch((e) => {
  console.log(`FAILED - ${e.stack ?? e}`);
  finish();
});
