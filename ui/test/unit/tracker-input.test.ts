// The tracker's decisions on the keyboard, the core's other events and the member's menu, driven
// through its controller with a scripted core and events handed in directly.
import { describe, expect, it } from "vitest";

import { key, Rig, runningOn, settle, stopped, tick } from "./trackerRig";

describe("the keyboard", () => {
  // key, its modifiers, whether the timer runs, whether the key went to a control: what it sends
  it.each([
    ["Space starts", key(" "), false, false, "start_worker_timer"],
    ["Space stops", key(" "), true, false, "stop_worker_timer"],
    ["Ctrl+Enter starts", key("Enter", { ctrl: true }), false, false, "start_worker_timer"],
    ["Meta+Enter stops", key("Enter", { meta: true }), true, false, "stop_worker_timer"],
    ["Space on a control does nothing", key(" ", { inControl: () => true }), false, true, null],
    ["Alt+Space does nothing", key(" ", { alt: true }), false, false, null],
    ["Enter alone does nothing", key("Enter"), true, false, null],
  ] as const)("%s", async (_, press, running, __, sent) => {
    const r = await new Rig({ cmd_get_timer_state: { value: running ? runningOn("p-a") : stopped } }).mounted();
    const handled = r.c.keyPressed(press);
    expect(handled).toBe(sent !== null);
    expect(r.count("start_worker_timer") + r.count("stop_worker_timer")).toBe(sent === null ? 0 : 1);
    if (sent) expect(r.count(sent)).toBe(1);
  });

  it("Ctrl+R loads again only after a failed load", async () => {
    const r = await new Rig().mounted();
    expect(r.c.keyPressed(key("r", { ctrl: true }))).toBe(false);
    r.answers.cmd_get_timer_state = { error: "no timer" };
    r.c.on["projects-updated"](null);
    await settle();
    expect(r.c.model.loadFailed).toBe(true);
    r.answers.cmd_get_timer_state = { value: stopped };
    const loads = r.count("cmd_get_projects");
    expect(r.c.keyPressed(key("R", { ctrl: true }))).toBe(true);
    expect(r.c.model.loaded).toBe(false);
    await settle();
    expect(r.count("cmd_get_projects")).toBe(loads + 1);
    expect(r.c.model.loadFailed).toBe(false);
  });

  it("Escape closes every notice, but not in the compact layout, and else the account menu", async () => {
    const r = await new Rig().mounted();
    r.c.toggleAccountMenu();
    r.c.askSignOut();
    r.c.on["tracking-stopped-by-policy"]("WEEKDAY_LOCKED");
    r.c.on["tracking-policy-refused"]({ reason: "SERVER_TRACKING_LIMIT_REACHED" });
    r.savesOpen = true;
    r.c.on["compact-mode-changed"](true);
    r.c.keyPressed(key("Escape"));
    expect(r.c.model.policyCode).toBe("WEEKDAY_LOCKED");
    r.c.on["compact-mode-changed"](false);
    expect(r.c.keyPressed(key("Escape"))).toBe(false);
    const m = r.c.model;
    expect([m.policyCode, m.refusalCode, m.signOutConfirm, r.savesOpen]).toEqual([null, null, false, false]);
    expect(r.count("cmd_logout")).toBe(0);
    r.c.toggleAccountMenu();
    r.c.keyPressed(key("Escape"));
    expect(r.c.model.accountMenuOpen).toBe(false);
  });
});

describe("the core's events and the member's menu", () => {
  it("the sync status follows connectivity, failures in a row, completions, closed periods and recovery", async () => {
    const r = await new Rig().mounted();
    const status = () => {
      const { online, syncError, periodLocked, lastSync } = r.c.model;
      return { online, syncError, periodLocked, lastSync };
    };
    const steps: [() => void, Partial<ReturnType<typeof status>>][] = [
      [() => r.c.on["connectivity-changed"](true), { online: true }],
      [() => r.c.on["sync-failed"](2), { syncError: false }],
      [() => r.c.on["sync-failed"](3), { syncError: true }],
      [() => r.c.on["sync-completed"]("2026-03-10T08:30:00Z"), { syncError: false, lastSync: "2026-03-10T08:30:00Z" }],
      [() => r.c.on["period-locked"](null), { periodLocked: true }],
      [() => r.c.on["sync-completed"]("2026-03-10T08:40:00Z"), { periodLocked: true }],
      [() => r.c.on["sync-recovered"](null), { periodLocked: false, syncError: false }],
      [() => r.c.on["connectivity-changed"](false), { online: false }],
    ];
    for (const [step, expected] of steps) {
      step();
      expect(status()).toMatchObject(expected);
    }
  });

  it("takes the core's online status only while no event has said it", async () => {
    for (const [eventFirst, shown] of [
      [false, false],
      [true, true],
    ] as const) {
      const r = await new Rig({ cmd_get_online_status: "hold" }).mounted();
      r.c.askOnlineStatus();
      if (eventFirst) r.c.on["connectivity-changed"](true);
      r.release("cmd_get_online_status", { value: false });
      await settle();
      expect(r.c.model.online).toBe(shown);
    }
  });

  it("a server refusal opens its notice and stops a running timer; an unknown reason only says so", async () => {
    const r = await new Rig().mounted();
    r.c.on["tracking-policy-refused"]({ reason: "SERVER_TRACKING_LIMIT_REACHED" });
    expect(r.c.model.refusalCode).toBe("SERVER_TRACKING_LIMIT_REACHED");
    expect(r.count("stop_worker_timer")).toBe(0);
    r.c.dismiss("refusal");
    r.c.on["timer-tick"](tick());
    r.c.on["tracking-policy-refused"]({ reason: "NOPE" });
    r.c.on["tracking-stopped-by-policy"]("SOMETHING_ELSE");
    expect(r.c.model.refusalCode).toBeNull();
    expect(r.c.model.policyCode).toBeNull();
    expect(r.count("stop_worker_timer")).toBe(1);
    expect(r.logged).toEqual(["warn unknown tracking-policy-refused reason NOPE", "warn unknown tracking-stopped-by-policy reason SOMETHING_ELSE"]);
  });

  it("the focus refreshes at most once a minute, and asks for the notes every time", async () => {
    const r = await new Rig({ cmd_get_timer_state: { value: runningOn("p-a") } }).mounted();
    const notes = r.count("cmd_list_session_notes");
    for (const [wait, refreshes] of [
      [0, 1],
      [59_000, 1],
      [1000, 2],
    ] as const) {
      r.now += wait;
      r.c.focused();
      await settle();
      expect(r.count("cmd_refresh_projects")).toBe(refreshes);
      expect(r.count("cmd_refresh_settings")).toBe(refreshes);
    }
    expect(r.count("cmd_list_session_notes")).toBe(notes + 3);
  });

  it("switches the layout at once and back when the core fails it", async () => {
    const r = await new Rig({ cmd_set_compact_mode: "hold" }).mounted();
    r.c.setCompact(true);
    expect(r.c.model.compact).toBe(true);
    r.release("cmd_set_compact_mode", { error: "no window" });
    await settle();
    expect(r.c.model.compact).toBe(false);
  });

  it("launch at login follows the core's answer; sign-out ends the screen only when the core signed out", async () => {
    const r = await new Rig({ cmd_autostart_disable: { error: "no autostart" }, cmd_logout: { error: "network down" } }).mounted();
    r.c.toggleLaunchAtLogin();
    await settle();
    expect(r.c.model.launchAtLogin).toBe(true);
    r.c.toggleLaunchAtLogin();
    await settle();
    expect(r.c.model.launchAtLogin).toBe(true);
    expect(r.argsOf("cmd_autostart_enable")).toHaveLength(1);
    r.c.signOut();
    await settle();
    expect(r.signedOut).toBe(0);
    r.answers.cmd_logout = { value: null };
    r.c.signOut();
    await settle();
    expect(r.signedOut).toBe(1);
  });
});
