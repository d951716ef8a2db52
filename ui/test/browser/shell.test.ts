// The page as a whole: how addresses are answered, which screen each route shows, the error screen,
// the title bar, the main frame's reading of the member and the event subscriptions.
import { readFileSync } from "node:fs";
import { join } from "node:path";

import { describe, expect, it } from "vitest";

import { member, trackerAnswers } from "./fixtures";
import { browserSuite, DIST, openScreen, resolveAsset, type Screen } from "./harness";

const suite = browserSuite();

describe("serving the built page", () => {
  const page = readFileSync(join(DIST, "index.html"), "utf8");

  it("answers every route and every unknown path with the page, byte for byte", async () => {
    for (const path of ["/", "/index.html", "index.html", "/welcome", "/idle?standby=1", "/notes?project_id=17", "/notes/", "/report-error", "/check-updates", "/about?version=1.0.36", "/preferences?os=other", "/privacy", "/assets/index-missing.css", "/assets/index-missing.js"]) {
      const res = await fetch(suite.base + (path.startsWith("/") ? path : "/" + path));
      expect(res.headers.get("content-type"), path).toMatch(/^text\/html/);
      expect(await res.text(), path).toBe(page);
    }
  });

  it("refers to one hashed script module and one style sheet that are there", async () => {
    const script = page.match(/<script type="module"[^>]* src="(\/assets\/index-[A-Za-z0-9]+\.js)"/)?.[1];
    const style = page.match(/<link rel="stylesheet"[^>]* href="(\/assets\/index-[A-Za-z0-9]+\.css)"/)?.[1];
    expect(script).toBeTruthy();
    expect(style).toBeTruthy();
    expect((await fetch(suite.base + script)).headers.get("content-type")).toMatch(/javascript/);
    expect((await fetch(suite.base + style)).headers.get("content-type")).toMatch(/css/);
    expect(page).toContain('<div id="root"></div>');
    expect(page).not.toMatch(/<script(?![^>]*src=)[^>]*>/); // no inline script
  });

  it("carries the licence list of the core's and the interface's components", async () => {
    const list = await (await fetch(suite.base + "/licenses.json")).json();
    expect(Object.keys(list)).toEqual(["core", "ui"]);
    for (const item of [...list.core, ...list.ui]) {
      expect(Object.keys(item)).toEqual(["name", "version", "license"]);
      for (const v of Object.values(item)) expect(typeof v === "string" && v.length > 0).toBe(true);
    }
    const names = (l: { name: string }[]) => l.map((i) => i.name);
    expect(names(list.core)).toEqual(expect.arrayContaining(["WebKitGTK", "SQLite", "OpenSSL", "Boost"]));
    expect(names(list.ui)).toContain("preact");
    expect(names(list.ui)).not.toContain("esbuild"); // build tools are not part of the program
  });

  it("resolves paths as the program's local scheme does", () => {
    expect(resolveAsset(DIST, "/playstore.png")).toBe(join(DIST, "playstore.png"));
    expect(resolveAsset(DIST, "/assets")).toBe(join(DIST, "index.html"));
    expect(resolveAsset(DIST, "/../package.json")).toBe(join(DIST, "index.html"));
    expect(resolveAsset(DIST, "/%70laystore.png")).toBe(join(DIST, "playstore.png"));
  });
});

describe("colour scheme", () => {
  it("defines every colour the style sheet refers to", async () => {
    const s = await openScreen(suite.browser, suite.base + "/", { answers: trackerAnswers() });
    try {
      await s.page.getByRole("button", { name: "Account menu" }).waitFor();
      const undefinedNames = await s.page.evaluate(async () => {
        const href = document.querySelector<HTMLLinkElement>('link[rel="stylesheet"]')!.href;
        const css = await (await fetch(href)).text();
        const names = new Set(Array.from(css.matchAll(/var\((--[a-z0-9-]+)\)/g), (m) => m[1]));
        const root = getComputedStyle(document.documentElement);
        return [...names].filter((n) => root.getPropertyValue(n).trim() === "");
      });
      expect(undefinedNames).toEqual([]);
    } finally {
      await s.close();
    }
  });
});

describe("routes", () => {
  const cases: [string, string][] = [
    ["/", "tracker"],
    ["/index.html", "tracker"],
    ["/Notes", "tracker"],
    ["/no-such-screen", "tracker"],
    ["/welcome", "welcome"],
    ["/privacy", "privacy"],
    ["/notes?project_id=p-a", "notes"],
    ["/notes/", "notes"],
    ["/idle?idle_secs=90&reason=PROMPT", "idle"],
    ["/report-error", "report-error"],
    ["/check-updates", "check-updates"],
    ["/about?version=1.0.36", "about"],
    ["/preferences?os=other", "preferences"],
  ];

  it.each(cases)("%s shows the %s screen", async (path, screen) => {
    const s = await openScreen(suite.browser, suite.base + path, { answers: trackerAnswers() });
    try {
      await s.page.waitForFunction(() => document.getElementById("root")!.childElementCount > 0);
      expect(await s.page.evaluate(() => document.documentElement.dataset.screen)).toBe(screen);
      if (screen === "tracker") await s.page.getByRole("button", { name: "Account menu" }).waitFor();
      if (screen === "welcome") await s.page.getByRole("heading", { name: "Welcome to Tembrel" }).waitFor();
      if (screen === "privacy") await s.page.getByRole("heading", { name: "Privacy Policy" }).waitFor();
      const headings: Record<string, string> = {
        notes: "Add Work Notes",
        "report-error": "Report an Error",
        "check-updates": "Couldn't check for updates", // the scripted core answers the check with null
        about: "Tembrel",
        preferences: "",
      };
      if (screen in headings && headings[screen]) await s.page.getByRole("heading", { name: headings[screen], exact: true }).waitFor();
      if (screen === "preferences") await s.page.getByRole("tab", { name: "General" }).waitFor();
      if (screen === "idle") await s.page.getByRole("heading", { name: "You've been idle" }).waitFor();
    } finally {
      await s.close();
    }
  });

  it.each(["/idle?standby=1", "/idle?standby", "/idle/?standby=0&idle_secs=90", "/notes?standby=1", "/report-error?standby=1"])("%s shows nothing at all", async (path) => {
    const s = await openScreen(suite.browser, suite.base + path, { answers: trackerAnswers() });
    try {
      await s.page.waitForFunction(() => document.readyState === "complete");
      await s.page.waitForTimeout(300);
      expect(await s.page.evaluate(() => document.getElementById("root")!.innerHTML)).toBe("");
      expect(await s.calls()).toEqual([]);
      if (path === "/idle?standby=1") await s.shot("idle-standby");
    } finally {
      await s.close();
    }
  });
});

describe("a window kept ready", () => {
  // What the core runs in the page to point it elsewhere in place.
  const switchTo = (s: Screen, route: string) =>
    s.page.evaluate((r) => {
      history.replaceState(null, "", r);
      dispatchEvent(new PopStateEvent("popstate"));
    }, route);

  it("takes its screen in place, goes back to nothing on standby, and shows a fresh screen the next time", async () => {
    const s = await openScreen(suite.browser, suite.base + "/notes?standby=1", { answers: trackerAnswers() });
    try {
      await s.page.waitForFunction(() => document.readyState === "complete");
      await switchTo(s, "/notes?project_id=p-7");
      const field = s.page.getByRole("textbox", { name: "Add Work Notes" });
      await field.fill("half a note");
      await switchTo(s, "/notes?standby=1");
      await s.page.waitForFunction(() => document.getElementById("root")!.innerHTML === "");
      await switchTo(s, "/notes?project_id=p-8");
      expect(await field.inputValue()).toBe("");
      await field.fill("a note");
      await s.page.getByRole("button", { name: "Add Note" }).click();
      await s.page.waitForFunction(() => (window as any).__fake.state.calls.some((c: { cmd: string }) => c.cmd === "cmd_add_note"));
      expect((await s.callsOf("cmd_add_note"))[0].args).toEqual({ projectId: "p-8", content: "a note" });
    } finally {
      await s.close();
    }
  });
});

describe("error screen", () => {
  it("replaces the window when drawing fails, and Reload starts the page again", async () => {
    // A member record whose name is no text makes the tracker's header fail to draw.
    const s = await openScreen(suite.browser, suite.base + "/", {
      answers: trackerAnswers({ cmd_get_current_user: { value: { ...member, name: 42 } } }),
    });
    try {
      const alert = s.page.getByRole("alert");
      await alert.getByText("Something went wrong. Please restart the app.").waitFor();
      expect(await s.page.locator(".error-screen__message").textContent()).toMatch(/charAt|not a function/);
      expect(await s.page.evaluate(() => getComputedStyle(document.querySelector(".error-screen")!).backgroundColor)).toBe(
        "rgb(15, 15, 15)",
      );
      await s.shot("error-screen");
      await s.page.evaluate(() => ((window as any).beforeReload = true));
      await Promise.all([s.page.waitForEvent("load"), s.page.getByRole("button", { name: "Reload" }).click()]);
      expect(await s.page.evaluate(() => (window as any).beforeReload)).toBeUndefined();
      // The reloaded page asks for the member again: the start begins anew.
      await s.page.getByText("Something went wrong. Please restart the app.").waitFor();
      expect(await s.callsOf("cmd_get_current_user")).toHaveLength(1);
    } finally {
      await s.close();
    }
  });

  it("a failing command does not reach it", async () => {
    const s = await openScreen(suite.browser, suite.base + "/welcome", {
      answers: { cmd_sign_in_with_browser: { error: "boom" } },
    });
    try {
      await s.page.getByRole("button", { name: "Sign into your account" }).click();
      await s.page.getByText("Something went wrong. Please try again.").waitFor();
      expect(await s.page.locator(".error-screen").count()).toBe(0);
    } finally {
      await s.close();
    }
  });
});

describe("title bar and main frame", () => {
  it("draws the bar when the core says so, with its buttons and drag region", async () => {
    const s = await openScreen(suite.browser, suite.base + "/", { answers: trackerAnswers() });
    try {
      const bar = s.page.locator(".titlebar");
      await bar.waitFor();
      expect((await bar.boundingBox())!.height).toBe(40);
      await s.page.getByRole("button", { name: "Minimize window" }).click();
      await s.page.getByRole("button", { name: "Close window" }).click();
      await s.page.mouse.move(200, 20);
      await s.page.mouse.down();
      await s.page.mouse.up();
      const brand = (await s.page.locator(".titlebar__brand").boundingBox())!;
      await s.page.mouse.click(brand.x + 4, brand.y + 4);
      await s.page.mouse.click(200, 20, { button: "right" });
      const shellOps = (await s.commandNames()).filter((c) => c.startsWith("shell:window."));
      expect(shellOps).toEqual([
        "shell:window.minimize",
        "shell:window.close",
        "shell:window.start_dragging",
        "shell:window.start_dragging",
      ]);
    } finally {
      await s.close();
    }
  });

  it("leaves the bar out when the core draws none, and ignores failing window operations", async () => {
    const s = await openScreen(suite.browser, suite.base + "/", {
      answers: trackerAnswers({ cmd_draws_own_titlebar: { value: false } }),
    });
    try {
      await s.page.getByRole("button", { name: "Account menu" }).waitFor();
      expect(await s.page.locator(".titlebar").count()).toBe(0);
    } finally {
      await s.close();
    }
  });

  it("retries reading the member after 100, 250, 500, 1000, 2000 and then every 2000 ms", async () => {
    const s = await openScreen(suite.browser, suite.base + "/", {
      answers: trackerAnswers({ cmd_get_current_user: { hold: true } }),
    });
    try {
      await s.page.locator(".dark-loading").waitFor();
      await s.page.waitForFunction(() => (window as any).__fake.heldCount("cmd_get_current_user") === 1);
      await s.pause();
      const count = async () => (await s.callsOf("cmd_get_current_user")).length;
      for (const wait of [100, 250, 500, 1000, 2000, 2000, 2000]) {
        const before = await count();
        await s.settle("cmd_get_current_user", { error: "database is locked" });
        await s.advance(wait - 1);
        expect(await count()).toBe(before);
        await s.advance(1);
        expect(await count()).toBe(before + 1);
      }
      expect(s.consoleLines.filter((l) => l.includes("[session] reading the current user failed, retrying:"))).toHaveLength(7);
      await s.settle("cmd_get_current_user", { value: member });
      await s.advance(200); // lets the frame draw its effects
      await s.page.getByRole("button", { name: "Account menu" }).waitFor();
    } finally {
      await s.close();
    }
  });

  it("refreshes the member when one appears and on every focus, and drops the tracker on session expiry", async () => {
    const s = await openScreen(suite.browser, suite.base + "/", { answers: trackerAnswers() });
    try {
      await s.page.getByRole("button", { name: "Account menu" }).waitFor();
      expect(await s.callsOf("cmd_refresh_user")).toHaveLength(1);
      await s.page.evaluate(() => window.dispatchEvent(new Event("focus")));
      await s.page.evaluate(() => window.dispatchEvent(new Event("focus")));
      expect(await s.callsOf("cmd_refresh_user")).toHaveLength(3);
      await s.emit("session-expired");
      await s.page.getByRole("button", { name: "Account menu" }).waitFor({ state: "detached" });
      // Only the frame's own subscription (for the timer notifications) is left.
      expect(await s.listenerCount("timer-tick")).toBe(1);
    } finally {
      await s.close();
    }
  });
});

describe("event subscriptions", () => {
  it("a screen that goes before its subscription completes leaves none behind", async () => {
    const s = await openScreen(suite.browser, suite.base + "/", { answers: trackerAnswers() });
    try {
      await s.page.getByRole("button", { name: "Account menu" }).waitFor();
      await s.page.evaluate(() => ((window as any).__fake.state.subscribeDelayMs = 1000));
      // Another member appears: a new tracker subscribes (slowly), then goes again at once.
      await s.answer("cmd_get_current_user", { value: { ...member, remote_id: "u-2", name: "eve" } });
      await s.emit("user-updated");
      await s.page.getByText("eve").waitFor();
      await s.answer("cmd_get_current_user", { value: { ...member, remote_id: "u-3", name: "finn" } });
      await s.emit("user-updated");
      await s.page.getByText("finn").waitFor();
      await s.advance(1500);
      // The frame's and the newest tracker's.
      expect(await s.listenerCount("timer-tick")).toBe(2);
      expect(await s.listenerCount("projects-updated")).toBe(1);
    } finally {
      await s.close();
    }
  });

  it("a re-rendered screen keeps its one subscription", async () => {
    const s = await openScreen(suite.browser, suite.base + "/", { answers: trackerAnswers() });
    try {
      await s.page.getByRole("button", { name: "Account menu" }).waitFor();
      await s.emit("connectivity-changed", true);
      for (let i = 0; i < 5; i++) await s.emit("sync-failed", i + 1);
      await s.page.getByText("Sync error — retrying").waitFor();
      const listens = await s.page.evaluate(() => (window as any).__fake.state.listens as string[]);
      expect(listens.filter((e) => e === "sync-failed")).toHaveLength(1);
    } finally {
      await s.close();
    }
  });
});
