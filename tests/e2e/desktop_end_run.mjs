// A desktop run (scripts/desktop-run.sh) ended by a signal while its command runs: Ctrl-C (SIGINT to
// its process group, as a terminal sends it, or to the script alone), a `timeout` (SIGTERM), a closed
// terminal (SIGHUP to the group), and Ctrl-C with a SIGTERM on top while it cleans up (as a caller
// that ends it on its own Ctrl-C sends). Each time its temporary folder, with the keyring and
// whatever the command kept there, is removed and every process it started has ended. Both kinds of
// run: its own Xvfb, and the caller's display kept (TEMBREL_DESKTOP_USE_DISPLAY=1; this desktop's).
import { spawn } from "node:child_process";
import { existsSync, mkdirSync, readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { fileURLToPath } from "node:url";

import { check, children, env, fatal, finish, processesWith, ROOT, sleep, until } from "./lib.mjs";

const DESKTOP_RUN = fileURLToPath(new URL("../../scripts/desktop-run.sh", import.meta.url));
const SIGNALS = { SIGINT: 2, SIGTERM: 15, SIGHUP: 1 };

async function interrupted({ desktop, signal, toGroup, then }, n) {
  const name = `${desktop}, ${signal} to the ${toGroup ? "process group" : "script"}${then ? `, then ${then} to the script` : ""}`;
  const tmp = join(ROOT, `run-${n}`);
  mkdirSync(tmp);
  const runEnv = { ...env, TMPDIR: tmp };
  delete runEnv.TEMBREL_DESKTOP_INNER; // a run of its own, as from a terminal
  if (desktop === "the caller's display") runEnv.TEMBREL_DESKTOP_USE_DISPLAY = "1";
  // A command that keeps something in the desktop's folders and waits; its own process group, as a
  // terminal's foreground job.
  const command = 'echo secret > "$XDG_DATA_HOME/kept" && echo "$DISPLAY" > "$TEMBREL_DESKTOP_ROOT/../shown" && exec sleep 600';
  const run = spawn(DESKTOP_RUN, ["sh", "-c", command], { env: runEnv, stdio: "inherit", detached: true });
  children.push(run);
  const ended = new Promise((resolve) => run.on("exit", (code, sig) => resolve(code ?? sig)));
  const folder = await until(`${name}: the run's folder`, async () => readdirSync(tmp).find((f) => f.startsWith("tembrel-desktop-")));
  const own = join(tmp, folder);
  const marker = `TEMBREL_DESKTOP_ROOT=${own}`;
  const ours = await until(`${name}: the command running`, async () => {
    const found = processesWith(marker);
    return found.some((p) => p.name === "sleep") && existsSync(join(own, "data", "kept")) ? found : null;
  });
  const shown = readFileSync(join(tmp, "shown"), "utf8").trim();
  check(`${name}: the command's display`, desktop === "the caller's display" ? shown === env.DISPLAY : shown !== "" && shown !== env.DISPLAY, shown);

  process.kill(toGroup ? -run.pid : run.pid, signal);
  // A caller ending the run on its own Ctrl-C (scripts/demo.sh) sends a SIGTERM on top, while the
  // run is cleaning up.
  if (then) {
    await sleep(300);
    process.kill(run.pid, then);
  }
  const code = await Promise.race([ended, sleep(30000).then(() => "still running")]);
  check(`${name}: the run ends with the signal's status`, code === 128 + SIGNALS[signal], String(code));
  check(`${name}: its folder is removed`, !existsSync(own), JSON.stringify(existsSync(own) ? readdirSync(own) : []));
  const left = processesWith(marker);
  check(`${name}: every process it started has ended (${ours.map((p) => p.name).join(" ")})`, left.length === 0, JSON.stringify(left));
  if (left.length) for (const p of left) process.kill(p.pid, "SIGKILL");
}

async function main() {
  if (!ROOT || !env.DISPLAY) fatal("not inside a desktop run");
  const cases = [];
  for (const desktop of ["its own Xvfb", "the caller's display"])
    for (const [signal, toGroup, then] of [["SIGINT", true], ["SIGINT", false], ["SIGTERM", false], ["SIGHUP", true], ["SIGINT", true, "SIGTERM"]])
      cases.push({ desktop, signal, toGroup, then });
  let n = 0;
  for (const c of cases) await interrupted(c, ++n);
  finish();
}

main().catch((e) => fatal(e instanceof Error ? e.stack ?? e.message : String(e)));
