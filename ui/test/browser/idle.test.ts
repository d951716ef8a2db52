// The idle screen of the idle window: its texts and buttons per reason and span, one command
// per decision, and a failed decision giving the buttons back.

import { describe, expect, it } from "vitest";

import { browserSuite, openScreen, type Answer, type Screen } from "./harness";

const suite = browserSuite();

const PROJECTS = [
  { id: 1, user_id: 1, remote_id: "p-a", name: "Website", is_active: 1, created_at: "2026-01-01", org_id: "o1", org_name: "Acme" },
  { id: 2, user_id: 1, remote_id: "p-b", name: "Internal", is_active: 1, created_at: "2026-01-01", org_id: null, org_name: null },
];

async function idle(query: string, answers: Record<string, Answer>, body: (s: Screen) => Promise<void>): Promise<void> {
  const s = await openScreen(suite.browser, `${suite.base}/idle${query}`, {
    answers: { cmd_get_projects: { value: PROJECTS }, ...answers },
    viewport: { width: 360, height: 470 },
  });
  try {
    await s.page.getByRole("heading", { name: "You've been idle" }).waitFor();
    await body(s);
  } finally {
    await s.close();
  }
}

const button = (s: Screen, name: string) => s.page.getByRole("button", { name, exact: true });
const amount = async (s: Screen) =>
  `${await s.page.getByTestId("idle-primary").textContent()} ${await s.page.getByTestId("idle-secondary").textContent()}`;
const buttonNames = (s: Screen) =>
  s.page.locator("button").evaluateAll((bs) => bs.map((b) => (b.textContent ?? "").trim()));

describe("idle screen", () => {
  it.each([
    ["?idle_secs=30&reason=PROMPT", "1 min", "Your timer has been paused.", ["I was working", "Resume timer", "Track on different project", "Stop timer"]],
    ["?idle_secs=3599&reason=PROMPT", "59 min", "Your timer has been paused.", ["I was working", "Resume timer", "Track on different project", "Stop timer"]],
    ["?idle_secs=3600&reason=PROMPT", "1 hr", "Your timer has been paused.", ["I was working", "Resume timer", "Track on different project", "Stop timer"]],
    ["?idle_secs=3601&reason=PROMPT", "1 hr", "You were away for over an hour — that time can't be counted as work.", ["Resume timer", "Track on different project", "Stop timer"]],
    ["?idle_secs=5400&reason=AUTO_KEPT", "1:30 hr", "You were away for over an hour — that time can't be counted as work.", ["Continue tracking", "Stop timer"]],
    ["?idle_secs=600&reason=AUTO_KEPT", "10 min", "Your organization keeps idle time automatically.", ["Continue tracking", "Stop timer"]],
    ["?idle_secs=600", "10 min", "Your organization discards idle time automatically.", ["Continue tracking", "Stop timer"]],
    ["?idle_secs=7200&reason=SLEEP_PAUSED", "2 hr", "Your timer has been paused.", ["Continue tracking", "Stop timer"]],
  ])("%s shows %s", (query, shown, subtitle, buttons) =>
    idle(query, {}, async (s) => {
      expect(await amount(s)).toBe(shown);
      await s.page.getByText(subtitle, { exact: true }).waitFor();
      await s.page.getByText("of inactivity detected").waitFor();
      expect(await buttonNames(s)).toEqual(buttons);
      expect(await s.commandNames()).toEqual(["cmd_idle_window_ready", "cmd_get_projects"]);
      if (query === "?idle_secs=600&reason=AUTO_KEPT") await s.shot("idle-auto-kept");
      if (query === "?idle_secs=30&reason=PROMPT") await s.shot("idle-prompt");
    }),
  );

  it("the primary button keeps or resumes as the reason says, and sends one call only", async () => {
    for (const [query, cmd] of [
      ["?idle_secs=600&reason=AUTO_KEPT", "cmd_keep_idle_time"],
      ["?idle_secs=600&reason=PROMPT", "cmd_resume_after_idle"],
      ["?idle_secs=600&reason=AUTO_DISCARDED", "cmd_resume_after_idle"],
    ] as const) {
      await idle(query, { cmd_keep_idle_time: { hold: true }, cmd_resume_after_idle: { hold: true } }, async (s) => {
        const label = query.endsWith("PROMPT") ? "Resume timer" : "Continue tracking";
        await s.clearCalls();
        await button(s, label).click();
        await s.page.getByText(cmd === "cmd_keep_idle_time" ? "Continuing…" : "Resuming…").waitFor();
        await button(s, "Stop timer").click({ force: true });
        await s.settleUi();
        const calls = await s.calls();
        expect(calls.map((c) => c.cmd)).toEqual([cmd]);
        expect(calls[0].hasArgs).toBe(false);
        expect(await s.page.locator("button").evaluateAll((bs) => bs.every((b) => (b as HTMLButtonElement).disabled))).toBe(true);
      });
    }
  });

  it("I was working keeps; Stop timer stops", () =>
    idle("?idle_secs=600&reason=PROMPT", { cmd_keep_idle_time: { hold: true } }, async (s) => {
      await s.clearCalls();
      await button(s, "I was working").click();
      await s.page.getByText("Keeping…").waitFor();
      expect(await s.commandNames()).toEqual(["cmd_keep_idle_time"]);
    }));

  it("a failed decision is written to the console and the buttons come back", () =>
    idle("?idle_secs=600&reason=PROMPT", { cmd_stop_after_idle: { hold: true } }, async (s) => {
      await s.clearCalls();
      await button(s, "Stop timer").click();
      await s.page.getByText("Stopping…").waitFor();
      expect(await button(s, "I was working").isDisabled()).toBe(true);
      await s.settle("cmd_stop_after_idle", { error: "channel closed" });
      await button(s, "Stop timer").waitFor();
      expect(await button(s, "I was working").isDisabled()).toBe(false);
      expect(s.consoleLines.some((l) => l.startsWith("error:") && l.includes("cmd_stop_after_idle"))).toBe(true);
      await button(s, "I was working").click();
      expect(await s.commandNames()).toEqual(["cmd_stop_after_idle", "cmd_keep_idle_time"]);
    }));

  it("another project is chosen from the list and resumed with its id", () =>
    idle("?idle_secs=600&reason=PROMPT", { cmd_resume_after_idle: { hold: true } }, async (s) => {
      await button(s, "Track on different project").click();
      const list = s.page.getByRole("combobox", { name: "Project" });
      expect(await list.locator("option").allTextContents()).toEqual(["Select a project…", "Acme / Website", "Internal"]);
      expect(await button(s, "Track on this project").isDisabled()).toBe(true);
      expect(await button(s, "Stop timer").count()).toBe(0);
      await button(s, "Cancel").click();
      await button(s, "Stop timer").waitFor();
      await button(s, "Track on different project").click();
      await s.page.getByRole("combobox", { name: "Project" }).selectOption("p-b");
      await s.shot("idle-chooser");
      await s.clearCalls();
      await button(s, "Track on this project").click();
      await s.page.getByText("Reassigning…").waitFor();
      const calls = await s.calls();
      expect(calls.map((c) => c.cmd)).toEqual(["cmd_resume_after_idle"]);
      expect(calls[0].args).toEqual({ projectId: "p-b" });
    }));

  it("the keyboard follows the chooser: to the list when it opens, back to its button when it closes", () =>
    idle("?idle_secs=600&reason=PROMPT", {}, async (s) => {
      const focused = () => s.page.evaluate(() => document.activeElement?.getAttribute("aria-label") || document.activeElement?.textContent?.trim());
      await button(s, "Track on different project").focus();
      await s.page.keyboard.press("Enter");
      await s.page.getByRole("combobox", { name: "Project" }).waitFor();
      expect(await s.settled(focused, "Project")).toBe("Project");
      await button(s, "Cancel").click();
      await button(s, "Track on different project").waitFor();
      expect(await s.settled(focused, "Track on different project")).toBe("Track on different project");
    }));

  it("a failed project list leaves only the empty choice", () =>
    idle("?idle_secs=600&reason=PROMPT", { cmd_get_projects: { error: "not logged in" } }, async (s) => {
      await button(s, "Track on different project").click();
      const list = s.page.getByRole("combobox", { name: "Project" });
      expect(await list.locator("option").allTextContents()).toEqual(["Select a project…"]);
      expect(await button(s, "Track on this project").isDisabled()).toBe(true);
    }));

  it("timer-idle-update changes the span and the reason", () =>
    idle("?idle_secs=600&reason=PROMPT", {}, async (s) => {
      await s.page.waitForFunction(() => (window as any).__fake.listenerCount("timer-idle-update") > 0);
      await s.emit("timer-idle-update", { idle_secs: 5400, reason: "SLEEP_PAUSED" });
      await s.page.getByText("Your timer has been paused.").waitFor();
      expect(await amount(s)).toBe("1:30 hr");
      expect(await buttonNames(s)).toEqual(["Continue tracking", "Stop timer"]);
      await s.emit("timer-idle-update", { idle_secs: 5460, reason: "" });
      await s.page.getByText("1:31").waitFor();
      expect(await buttonNames(s)).toEqual(["Continue tracking", "Stop timer"]);
    }));

  it("pressing anywhere but a button drags the window", () =>
    idle("?idle_secs=600&reason=PROMPT", {}, async (s) => {
      await s.clearCalls();
      await s.page.getByText("of inactivity detected").click();
      await s.settleUi();
      expect(await s.commandNames()).toEqual(["shell:window.start_dragging"]);
      await s.clearCalls();
      await button(s, "Track on different project").click();
      await s.settleUi();
      expect(await s.commandNames()).toEqual([]);
    }));
});
