// Steps of the interface run in the main window as a member meets it: the compact strip with an
// update waiting, the keyboard on the timer's buttons, and a window opened while the main window
// is kept on top. Clicks and keys are the desktop's own (XTEST).
import { mkdirSync } from "node:fs";
import { join } from "node:path";

import {
  ARTIFACTS,
  check,
  clickAt,
  coreEvent,
  inFront,
  movePointer,
  pageAt,
  pageOrigin,
  painted,
  pressKeys,
  screenshot,
  sh,
  stackingOrder,
  trayClick,
  unreachable,
  until,
  visibleWindows,
  windowBox,
  within,
} from "./lib.mjs";

export const TITLE_BAR = 40;
const COMPACT_CONTROLS = "[data-layout=compact] button, [data-layout=compact] .compact-row > span";

/** A picture of the screen around the main window: what stands over it (a tooltip, a window) too. */
export function screenAround(mainWindow, name) {
  const { x, y } = pageOrigin(mainWindow);
  mkdirSync(ARTIFACTS, { recursive: true });
  sh("import", ["-window", "root", "-crop", `490x660+${x - 40}+${y - 40}`, join(ARTIFACTS, `${name}.png`)]);
}

// The compact strip with an update waiting, stopped, running and on a break: every control
// inside the window and found at its centre (the card waits for the full layout), and the
// member's own clicks on Start, the break button and Stop reach them.
export async function compactStrip(tracker, mainWindow) {
  await coreEvent(tracker, "update-available", "1.0.37");
  await until("the update banner", async () => tracker.eval("return !!document.querySelector('.update-banner');"));
  await tracker.eval("document.querySelector('[aria-label=\"Compact mode\"]').click(); return true;");
  await until("the compact strip", async () => tracker.eval("return !!document.querySelector('[data-layout=compact]') && innerHeight === 132;"));
  await inFront(mainWindow);
  // A control by the name it is known by, its label or its text.
  const control = (name) => `[...document.querySelectorAll('[data-layout=compact] button')].find((b) => (b.getAttribute('aria-label') || b.textContent.trim()) === ${JSON.stringify(name)})`;
  const states = [
    ["9b-compact-stopped-update-waiting", "stopped", null, `!!${control("Start")}`],
    ["9c-compact-running-update-waiting", "running", control("Start"), `!!${control("Take a break")}`],
    ["9d-compact-break-update-waiting", "on a break", control("Take a break"), "!!document.querySelector('.tracker-compact--break')"],
  ];
  for (const [name, state, press, shown] of states) {
    if (press) await clickAt(tracker, mainWindow, press);
    await until(`the compact strip ${state}`, async () => tracker.eval(`return ${shown};`));
    movePointer(1, 1); // no tooltip in the picture
    await painted(tracker);
    await screenshot(name, mainWindow.id);
    const out = await unreachable(tracker, `${COMPACT_CONTROLS}, .compact-clock`, TITLE_BAR);
    check(`the compact strip ${state} with an update waiting: every control and the clock inside the window and not covered`, out.length === 0, JSON.stringify(out));
  }
  await clickAt(tracker, mainWindow, control("Stop"));
  const stopped = await within(async () => tracker.eval(`return !!${control("Start")};`), 10000);
  check("a click on Stop in the compact strip with an update waiting stops the timer", !!stopped);
  if (!stopped) await tracker.eval("window.__TEMBREL__.invoke('stop_worker_timer'); return true;");
  await until("the compact strip stopped again", async () => tracker.eval(`return !!${control("Start")};`));
  await tracker.eval("document.querySelector('[aria-label=\"Exit compact mode\"]').click(); return true;");
  await until("the full layout", async () => tracker.eval("return !!document.querySelector('[data-layout=full]') && innerHeight === 580;"));
  check("the update card is back with the full layout", await tracker.eval("return !!document.querySelector('.update-banner');"));
}

// Enter on Start starts the timer and leaves the keyboard on Stop: the next Enter stops it.
export async function enterStartsThenStops(tracker, mainWindow) {
  await inFront(mainWindow);
  await tracker.eval("document.querySelector('[aria-label=\"Start timer\"]').focus(); return true;");
  pressKeys("Return");
  await until("the timer to run after Enter", async () => tracker.eval("return !!document.querySelector('[aria-label=\"Stop timer\"]');"));
  const focus = await within(async () => tracker.eval("return document.activeElement?.getAttribute('aria-label') === 'Stop timer';"), 5000);
  check("after Enter on Start the keyboard is on Stop", !!focus, await tracker.eval("return document.activeElement?.outerHTML.slice(0, 80);"));
  pressKeys("Return");
  const stopped = await within(async () => tracker.eval("return !!document.querySelector('[aria-label=\"Start timer\"]');"), 10000);
  check("after Enter on Start, the next Enter stops the timer", !!stopped);
  if (!stopped) await tracker.eval("document.querySelector('[aria-label=\"Stop timer\"]').click(); return true;");
  await until("the timer stopped", async () => tracker.eval("return !!document.querySelector('[aria-label=\"Start timer\"]');"));
}

// With the main window kept on top and standing over the middle of the screen, where About comes
// up, About opens in sight: above it in the desktop's stacking, or clear of it.
export async function aboutAboveMainOnTop(pid, mainWindow) {
  const before = windowBox(mainWindow);
  const [width, height] = sh("xdotool", ["getdisplaygeometry"]).split(" ").map(Number);
  sh("xdotool", ["windowmove", mainWindow.id, String(Math.round(width / 2 - 60)), String(Math.round(height / 2 - 250))]);
  await until("the tray item About Tembrel", async () => trayClick(pid, "About Tembrel"));
  const about = await until("a visible window \"About Tembrel\"", async () => visibleWindows("^About Tembrel$")[0], 20000);
  const page = await pageAt("/about");
  await until("the about screen to be drawn", async () => page.eval("return document.querySelectorAll('.licenses li').length > 0;"));
  await painted(page);
  const box = windowBox(about);
  const [cx, cy] = [box.x + box.width / 2, box.y + box.height / 2];
  const main = windowBox(mainWindow);
  const order = stackingOrder();
  const mainOver = order.indexOf(mainWindow.id) > order.indexOf(about.id);
  const overCentre = cx >= main.x && cx < main.x + main.width && cy >= main.y && cy < main.y + main.height;
  screenAround(mainWindow, "12a-about-over-the-main-window-on-top");
  check(
    "with always on top on, About's centre is not covered by the main window",
    order.includes(about.id) && !(mainOver && overCentre),
    `stacking ${order.join(" ")}, main ${mainWindow.id} ${JSON.stringify(main)}, about ${about.id} ${JSON.stringify(box)}`,
  );
  page.close();
  sh("xdotool", ["windowmove", mainWindow.id, String(before.x), String(before.y)]);
}
