// The CPU the real program's whole process tree uses with nobody at the machine, signed in against
// the service stand-in: tracking with the main window shown, tracking with it hidden to the tray,
// and stopped. Each round takes the three in turn; each figure is printed per round, per process
// and as the median of the rounds. Nothing is asserted. Run by scripts/tracking-cpu-figures.sh
// inside tests/e2e/netns-run.sh (own network, own desktop).
import { execFileSync } from "node:child_process";
import { mkdirSync, openSync, readFileSync } from "node:fs";
import { join } from "node:path";

import {
  ARTIFACTS,
  control,
  DEVSERVICE,
  fatal,
  finish,
  firstStart,
  installFakeBrowser,
  log,
  pageAt,
  PROGRAM,
  ROOT,
  sleep,
  startProgram,
  startStandIn,
  trayClick,
  until,
  visibleWindows,
  within,
} from "../e2e/lib.mjs";

// The stand-in's organisation (its default data).
const ORG = "123e4567-e89b-12d3-a456-426614174000";

const SECONDS = Number(process.env.FIGURES_IDLE_SECS ?? 60);
const ROUNDS = Number(process.env.FIGURES_ROUNDS ?? 3);
// Time for what a change of state sets off (the first ticks, a sync, the window's first frames).
const SETTLE_MS = Number(process.env.FIGURES_SETTLE_SECS ?? 10) * 1000;
const FIGURES_LIB = new URL("../../scripts/figures-lib.sh", import.meta.url).pathname;
const HZ = Number(execFileSync("getconf", ["CLK_TCK"], { encoding: "utf8" }));

/** CPU ticks so far per live process of the program's tree: pid -> { name, ticks }. */
function treeCpu(pid) {
  const out = execFileSync("bash", ["-c", '. "$0"; tree_cpu_by_process "$1"', FIGURES_LIB, String(pid)], { encoding: "utf8" });
  const byPid = new Map();
  for (const line of out.split("\n").filter(Boolean)) {
    const [p, ticks, ...name] = line.split(" ");
    byPid.set(p, { name: name.join(" "), ticks: Number(ticks) });
  }
  return byPid;
}

const percent = (ticks) => (100 * ticks) / HZ / SECONDS;
const loadavg = () => readFileSync("/proc/loadavg", "utf8").split(" ").slice(0, 3).join(" ");

/** Per process name, the % of one core used over the measuring time; and the whole tree's. */
async function measure(pid) {
  await sleep(SETTLE_MS);
  const before = treeCpu(pid);
  await sleep(SECONDS * 1000);
  const after = treeCpu(pid);
  const byName = new Map();
  let total = 0;
  for (const [p, { name, ticks }] of after) {
    const used = ticks - (before.get(p)?.ticks ?? 0);
    byName.set(name, (byName.get(name) ?? 0) + used);
    total += used;
  }
  return { total: percent(total), byName: [...byName].map(([name, ticks]) => `${name} ${percent(ticks).toFixed(2)}`).join(", ") };
}

// The page is let go before each measurement: an attached inspector is work of its own.
async function onTracker(body) {
  const tracker = await pageAt("/index.html");
  try {
    return await body(tracker);
  } finally {
    tracker.close();
  }
}

const clickAndWait = (label, awaited) =>
  onTracker(async (tracker) => {
    const has = (l) => () => tracker.eval(`return !!document.querySelector('[aria-label="${l}"]');`);
    const shows = async (l) => {
      if (await within(has(l), 30000)) return;
      fatal(`no "${l}" button; the tracker shows: ${JSON.stringify(await tracker.eval("return document.body.innerText;"))}`);
    };
    await shows(label);
    await tracker.eval(`document.querySelector('[aria-label="${label}"]').click(); return true;`);
    await shows(awaited);
  });

const mainShown = () => visibleWindows().length > 0;

// The tray's first item shows or hides the main window, whichever it is now; its label follows.
const toggleMain = (pid) => until("the tray's show/hide item", async () => trayClick(pid, "Hide Timer") || trayClick(pid, "Show Tembrel"));

async function main() {
  for (const [k, v] of Object.entries({ PROGRAM, DEVSERVICE, ROOT, ARTIFACTS })) if (!v) throw new Error(`missing setting ${k}`);
  await startStandIn();
  // Nobody is at the machine for many minutes: the idle prompt would end the tracking states.
  await control("POST", "account", { settings: { [ORG]: { tracking: { idleDetection: false } } } });
  const opened = installFakeBrowser();
  // The program's own lines go to a log beside the pictures, so that the figures stand alone here.
  const programLog = join(ARTIFACTS, "program.log");
  mkdirSync(ARTIFACTS, { recursive: true });
  log(`the program's output: ${programLog}`);
  const program = startProgram({}, openSync(programLog, "w"));
  const { tracker } = await firstStart(opened, "tracking-cpu-");
  tracker.close();

  const states = ["tracking, main shown", "tracking, main hidden", "stopped"];
  const figures = new Map(states.map((s) => [s, []]));
  const record = (state, round, m) => {
    figures.get(state).push(m.total);
    log(`round ${round}, ${state}: ${m.total.toFixed(2)} % of one core (${m.byName}); load ${loadavg()}`);
  };
  log(`load average at the start: ${loadavg()}`);
  for (let round = 1; round <= ROUNDS; round++) {
    await clickAndWait("Start timer", "Stop timer");
    record(states[0], round, await measure(program.pid));
    await toggleMain(program.pid);
    await until("the main window to be hidden", async () => !mainShown());
    record(states[1], round, await measure(program.pid));
    await toggleMain(program.pid);
    await until("the main window to be shown", async () => mainShown());
    await clickAndWait("Stop timer", "Start timer");
    record(states[2], round, await measure(program.pid));
  }

  const median = (v) => {
    const s = [...v].sort((a, b) => a - b);
    return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
  };
  console.log(`CPU of the program's process tree over ${SECONDS} s with no input (% of one core), ${ROUNDS} rounds:`);
  console.log(`${"state".padEnd(24)} ${"median".padStart(8)}   rounds`);
  for (const [state, v] of figures)
    console.log(`${state.padEnd(24)} ${median(v).toFixed(2).padStart(8)}   ${v.map((x) => x.toFixed(2)).join(" ")}`);
  console.log(`load average at the end: ${loadavg()}`);
  finish();
}

main().catch((e) => {
  console.log(`FAILED - ${e.stack ?? e}`);
  finish();
});
