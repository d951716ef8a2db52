// The tracker's decisions on loading, ticks and Start, driven through its controller with a
// scripted core, a hand-moved clock and events handed in directly.
import { describe, expect, it } from "vitest";

import { projects, Rig, runningOn, settle, stopped, tick } from "./trackerRig";

describe("the load", () => {
  it.each([
    ["the stored last project", {}, "p-b", "p-b", [{ orgId: "org-1" }]],
    ["the first project when the last one is gone", { cmd_get_preference: { value: "p-gone" } }, "p-gone", "p-a", [{ orgId: "org-1" }]],
    ["the tracked project over the stored one", { cmd_get_timer_state: { value: runningOn("p-c") } }, "p-a", "p-c", [{ orgId: "org-2" }]],
    ["nothing, and no organisation, without projects", { cmd_get_projects: { value: [] } }, "p-a", null, [{ orgId: null }]],
  ] as const)("selects %s", async (_, answers, last, selected, applied) => {
    const r = await new Rig({ cmd_get_preference: { value: last }, ...answers }).mounted();
    expect(r.c.model.selected?.remote_id ?? null).toBe(selected);
    expect(r.argsOf("cmd_apply_project_settings")).toEqual(applied);
    expect(r.count("stop_worker_timer")).toBe(0);
  });

  it("stops a timer whose project is no longer listed and says so", async () => {
    const r = await new Rig({ cmd_get_timer_state: { value: runningOn("p-gone") } }).mounted();
    expect(r.count("stop_worker_timer")).toBe(1);
    expect(r.c.model.projectGone).toBe(true);
    expect(r.c.model.selected?.remote_id).toBe("p-a");
  });

  it.each([
    ["cmd_get_projects", true],
    ["cmd_get_today_secs", true],
    ["cmd_get_timer_state", true],
    ["cmd_get_preference", true],
    ["cmd_get_today_secs_by_project", false],
  ] as const)("a failed %s fails the load: %s", async (cmd, fails) => {
    const r = await new Rig({ [cmd]: { error: "database is locked" } }).mounted();
    expect(r.c.model.loaded).toBe(true);
    expect(r.c.model.loadFailed).toBe(fails);
  });

  it("takes only the newest of loads started by the same kind of event", async () => {
    const r = await new Rig().mounted();
    r.answers.cmd_get_projects = "hold";
    r.c.on["projects-updated"](null);
    r.c.on["projects-updated"](null);
    r.release("cmd_get_projects", { value: [projects[2]] });
    await settle();
    expect(r.c.model.projects).toEqual(projects);
    r.release("cmd_get_projects", { value: [projects[0], projects[1]] });
    await settle();
    expect(r.c.model.projects.map((p) => p.remote_id)).toEqual(["p-a", "p-b"]);
  });

  it("changes nothing with answers that come after the screen has gone", async () => {
    const r = new Rig({ cmd_get_projects: "hold", cmd_get_client_prefs: "hold" });
    r.c.mount();
    r.c.dispose();
    r.release("cmd_get_projects", { value: projects });
    r.release("cmd_get_client_prefs", { value: { compact_mode: true } });
    await settle();
    expect(r.c.model.loaded).toBe(false);
    expect(r.c.model.compact).toBe(false);
    expect(r.count("cmd_apply_project_settings")).toBe(0);
  });
});

describe("ticks and the clock", () => {
  it("sends the tray status on a change of running, else at most every 10 s", async () => {
    const r = await new Rig().mounted();
    const ticks: [number, Partial<ReturnType<typeof tick>>][] = [
      [0, { total_secs: 100 }],
      [9000, { total_secs: 109 }],
      [1000, { total_secs: 110 }],
      [0, { total_secs: 110, is_running: false, project_id: null }],
      [0, { total_secs: 110, is_running: false, project_id: null }],
    ];
    for (const [wait, fields] of ticks) {
      r.now += wait;
      r.c.on["timer-tick"](tick(fields));
    }
    expect(r.argsOf("cmd_update_tray_status")).toEqual([
      { isRunning: true, timeStr: "00:01:40" },
      { isRunning: true, timeStr: "00:01:50" },
      { isRunning: false, timeStr: "00:01:50" },
    ]);
  });

  it("follows a tick to another listed project, storing it; an unlisted one changes nothing", async () => {
    const r = await new Rig().mounted();
    r.c.on["timer-tick"](tick({ project_id: "p-b" }));
    r.c.on["timer-tick"](tick({ project_id: "p-c" }));
    r.c.on["timer-tick"](tick({ project_id: "p-unknown" }));
    expect(r.c.model.selected?.remote_id).toBe("p-c");
    expect(r.argsOf("cmd_set_preference")).toEqual([
      { key: "last_project_id", value: "p-b" },
      { key: "last_project_id", value: "p-c" },
    ]);
    // The organisation is told only when it changes.
    expect(r.argsOf("cmd_apply_project_settings")).toEqual([{ orgId: "org-1" }, { orgId: "org-2" }]);
  });

  it("takes a lower total at once and leaves a higher one to the live clock", async () => {
    const r = await new Rig().mounted();
    r.c.on["timer-tick"](tick({ total_secs: 3700 }));
    expect(r.c.model.todayTotal).toBe(3600);
    expect(r.c.liveBase()).toEqual({ total: 3700, moment: r.now });
    r.c.on["timer-tick"](tick({ total_secs: 5 }));
    expect(r.c.model.todayTotal).toBe(5);
  });

  it("a tick draws only what it changes: none once the live clock has shown its second", async () => {
    const r = await new Rig().mounted();
    const redraws = (act: () => void) => {
      const before = r.redraws;
      act();
      return r.redraws - before;
    };
    expect(redraws(() => r.c.on["timer-tick"](tick({ total_secs: 3600 })))).toBe(1); // now running
    expect(redraws(() => r.c.on["timer-tick"](tick({ total_secs: 3601 })))).toBe(0);
    expect(redraws(() => r.c.showLive(3601))).toBe(1);
    expect(redraws(() => r.c.on["timer-tick"](tick({ total_secs: 3601 })))).toBe(0);
    expect(redraws(() => r.c.on["timer-tick"](tick({ total_secs: 3602, on_break: true, break_secs: 300 })))).toBe(1);
    expect(redraws(() => r.c.on["timer-tick"](tick({ total_secs: 3602, on_break: true, break_secs: 299 })))).toBe(1);
    expect(redraws(() => r.c.on["timer-tick"](tick({ total_secs: 3602, on_break: true, break_secs: 299 })))).toBe(0);
  });

  it("draws the ring against the longest break seen, and forgets it after the break", async () => {
    const r = await new Rig().mounted();
    for (const [onBreak, secs, length] of [
      [true, 600, 600],
      [true, 300, 600],
      [false, 0, 0],
      [true, 120, 120],
    ] as const) {
      r.c.on["timer-tick"](tick({ on_break: onBreak, break_secs: secs }));
      expect(r.c.model.breakLength).toBe(length);
    }
  });

  it("Stop and Break freeze the clock at the whole seconds since the tick until the next one", async () => {
    for (const press of ["stopPressed", "breakPressed"] as const) {
      const r = await new Rig().mounted();
      r.c.on["timer-tick"](tick({ total_secs: 3600 }));
      r.now += 2500;
      r.c[press]();
      expect(r.c.model.todayTotal).toBe(3602);
      expect(r.c.liveBase()).toBeNull();
      expect(r.count(press === "stopPressed" ? "stop_worker_timer" : "break_worker_timer")).toBe(1);
      r.c.on["timer-tick"](tick({ total_secs: 3603 }));
      expect(r.c.liveBase()).not.toBeNull();
    }
  });

  it("hears the activity figure only while the compact layout shows the running clock", async () => {
    const r = await new Rig().mounted();
    const hears = () => r.c.hearsActivity();
    r.c.on["timer-tick"](tick());
    expect(hears()).toBe(false);
    r.c.on["compact-mode-changed"](true);
    expect(hears()).toBe(true);
    r.c.on["activity-tick"]({ active_seconds: 1, total_seconds: 2, percent: 42, keyboard_active_seconds: 0, mouse_active_seconds: 1, keyboard_percent: 0, mouse_percent: 50 });
    expect(r.c.model.activityPercent).toBe(42);
    r.c.on["timer-tick"](tick({ on_break: true, break_secs: 900 }));
    expect(hears()).toBe(false);
    r.c.on["timer-tick"](tick());
    expect(hears()).toBe(true);
    expect(r.c.model.activityPercent).toBeNull();
  });
});

describe("start", () => {
  it("sends one Start and settles it by the timer state when no tick comes within 5 s", async () => {
    for (const [state, running] of [
      [runningOn("p-a"), true],
      [stopped, false],
    ] as const) {
      const r = await new Rig().mounted();
      r.c.start();
      r.c.start();
      await settle();
      expect(r.argsOf("start_worker_timer")).toEqual([{ projectId: "p-a" }]);
      r.answers.cmd_get_timer_state = { value: state };
      const before = r.count("cmd_get_timer_state");
      await r.advance(4999);
      expect(r.count("cmd_get_timer_state")).toBe(before);
      expect(r.c.model.starting).toBe(true);
      await r.advance(1);
      expect(r.count("cmd_get_timer_state")).toBe(before + 1);
      expect(r.c.model.starting).toBe(false);
      expect(r.c.model.running).toBe(running);
    }
  });

  it("a tick before the 5 s check cancels it", async () => {
    const r = await new Rig().mounted();
    r.c.start();
    await settle();
    r.c.on["timer-tick"](tick());
    const before = r.count("cmd_get_timer_state");
    await r.advance(6000);
    expect(r.count("cmd_get_timer_state")).toBe(before);
  });

  it.each([
    ["a policy refusal opens its notice", { reason: "DAILY_LIMIT_REACHED", message: "refused" }, "DAILY_LIMIT_REACHED", []],
    ["another reason shows the core's text", { reason: "SOMETHING_NEW", message: "x" }, null, ["x"]],
    ["a text shows as it is", "Timer command timed out", null, ["Timer command timed out"]],
  ])("%s", async (_, error, policyCode, failures) => {
    const r = await new Rig({ start_worker_timer: { error } }).mounted();
    r.c.start();
    await settle();
    expect(r.c.model.policyCode).toBe(policyCode);
    expect(r.startFailures).toEqual(failures);
    expect(r.logged.some((l) => l.startsWith("error start_worker_timer failed"))).toBe(failures.length > 0);
    expect(r.c.model.starting).toBe(false);
  });

  it("re-selects a selected project that left the list instead of starting it", async () => {
    const r = await new Rig().mounted();
    r.answers.cmd_get_projects = { value: [projects[1], projects[2]] };
    r.c.on["project-access-revoked"](null);
    await settle();
    r.c.start();
    expect(r.c.model.selected?.remote_id).toBe("p-b");
    expect(r.count("start_worker_timer")).toBe(0);
    r.c.start();
    expect(r.argsOf("start_worker_timer")).toEqual([{ projectId: "p-b" }]);
  });

  it("a revoked project that is tracked is stopped, announced and replaced", async () => {
    const r = await new Rig({ cmd_get_timer_state: { value: runningOn("p-a") } }).mounted();
    r.answers.cmd_get_projects = { value: [projects[2]] };
    r.c.on["project-access-revoked"](null);
    await settle();
    expect(r.count("stop_worker_timer")).toBe(1);
    expect(r.c.model.projectGone).toBe(true);
    expect(r.c.model.selected?.remote_id).toBe("p-c");
  });
});
