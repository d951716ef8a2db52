// Screen tests in Debian's Chromium: the built page served on loopback the way the program's local
// scheme serves it, a fake bridge that records every call and emits events, a fixed clock and zone.
import { existsSync, mkdirSync, readFileSync, statSync } from "node:fs";
import { createServer, type Server } from "node:http";
import type { AddressInfo } from "node:net";
import { dirname, extname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

import { chromium, type Browser, type BrowserContext, type ConsoleMessage, type Disposable, type Page } from "playwright-core";
import { afterAll, afterEach, beforeAll } from "vitest";

const here = dirname(fileURLToPath(import.meta.url));
export const DIST = resolve(here, "../../dist");
export const ARTIFACTS = resolve(here, "../../test-artifacts");

const TYPES: Record<string, string> = {
  ".html": "text/html; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".svg": "image/svg+xml",
  ".png": "image/png",
  ".json": "application/json",
};

/** The asset lookup with its fallback: the path, then ".html", then "/index.html", then the page. */
export function resolveAsset(root: string, url: string): string {
  let path = url.split("?")[0].split("#")[0];
  if (path.length > 1 && path.endsWith("/")) path = path.slice(0, -1);
  try {
    path = decodeURIComponent(path);
  } catch {
    /* keep it as it is: it matches nothing and gets the page */
  }
  if (path === "" || path === "/") path = "/index.html";
  if (!path.startsWith("/")) path = "/" + path;
  for (const candidate of [path, path + ".html", path + "/index.html"]) {
    const file = resolve(root, "." + candidate);
    if (file.startsWith(root + "/") && existsSync(file) && statSync(file).isFile()) return file;
  }
  return join(root, "index.html");
}

export async function serveDist(): Promise<{ server: Server; base: string }> {
  if (!existsSync(join(DIST, "index.html"))) throw new Error("the interface is not built: run `node build.mjs`");
  const server = createServer((req, res) => {
    const file = resolveAsset(DIST, req.url ?? "/");
    res.writeHead(200, { "content-type": TYPES[extname(file)] ?? "application/octet-stream" });
    res.end(readFileSync(file));
  });
  await new Promise<void>((ok) => server.listen(0, "127.0.0.1", ok));
  const { port } = server.address() as AddressInfo;
  return { server, base: `http://127.0.0.1:${port}` };
}

function chromiumPath(): string {
  const candidates = [process.env.CHROMIUM_PATH, "/usr/bin/chromium", "/usr/bin/chromium-browser"].filter(Boolean) as string[];
  const found = candidates.find((c) => existsSync(c));
  if (!found) throw new Error("Chromium is not installed (Debian package `chromium`; scripts/setup.sh installs it)");
  return found;
}

export async function launch(): Promise<Browser> {
  return chromium.launch({
    executablePath: chromiumPath(),
    headless: true,
    args: ["--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage"],
  });
}

/** A command's scripted answer: a value, an error value, or held until the test settles it. */
export type Answer = { value: unknown } | { error: unknown } | { hold: true };

export interface Call {
  cmd: string;
  args?: Record<string, unknown>;
  hasArgs: boolean;
  /** The page's clock when the call was made. */
  at: number;
}

// Runs in the page before its scripts: the bridge the window shell would inject.
function fakeBridge(config: { answers: Record<string, Answer>; defaultAnswer: Answer }) {
  type Held = { resolve: (v: unknown) => void; reject: (e: unknown) => void };
  const listeners = new Map<string, Set<(m: { event: string; payload: unknown }) => void>>();
  const held = new Map<string, Held[]>();
  const state = {
    answers: config.answers,
    defaultAnswer: config.defaultAnswer,
    calls: [] as { cmd: string; args?: unknown; hasArgs: boolean; at: number }[],
    listens: [] as string[],
    unlistens: [] as string[],
    subscribeDelayMs: 0,
  };
  const fake = {
    state,
    emit(event: string, payload: unknown) {
      for (const fn of Array.from(listeners.get(event) ?? [])) fn({ event, payload });
    },
    listenerCount(event: string) {
      return listeners.get(event)?.size ?? 0;
    },
    heldCount(cmd: string) {
      return held.get(cmd)?.length ?? 0;
    },
    settle(cmd: string, answer: { value: unknown } | { error: unknown }) {
      const h = held.get(cmd)?.shift();
      if (!h) throw new Error(`no held call of ${cmd}`);
      if ("error" in answer) h.reject(answer.error);
      else h.resolve(answer.value);
    },
  };
  (window as unknown as { __fake: typeof fake }).__fake = fake;
  const bridge = {
    invoke(cmd: string, args?: Record<string, unknown>) {
      state.calls.push({ cmd, args, hasArgs: args !== undefined, at: Date.now() });
      const answer = Object.prototype.hasOwnProperty.call(state.answers, cmd) ? state.answers[cmd] : state.defaultAnswer;
      if ("hold" in answer) {
        return new Promise((resolve, reject) => {
          if (!held.has(cmd)) held.set(cmd, []);
          held.get(cmd)!.push({ resolve, reject });
        });
      }
      const copy = JSON.parse(JSON.stringify(answer));
      return "error" in copy ? Promise.reject(copy.error) : Promise.resolve(copy.value);
    },
    listen(event: string, fn: (m: { event: string; payload: unknown }) => void) {
      state.listens.push(event);
      if (!listeners.has(event)) listeners.set(event, new Set());
      listeners.get(event)!.add(fn);
      const stop = () => {
        state.unlistens.push(event);
        listeners.get(event)?.delete(fn);
      };
      // The shell takes a subscription asynchronously.
      return new Promise<() => void>((ok) => {
        if (state.subscribeDelayMs > 0) setTimeout(() => ok(stop), state.subscribeDelayMs);
        else queueMicrotask(() => ok(stop));
      });
    },
  };
  Object.defineProperty(window, "__TEMBREL__", { value: bridge, configurable: false, writable: false });
}

// Runs in a screen's first document before its scripts.
function clearStorage() {
  try {
    localStorage.clear();
    sessionStorage.clear();
  } catch {
    /* a document without storage has nothing left over */
  }
}

export const FIXED_NOW = new Date("2026-03-10T09:00:00.000Z");
export const TIME_ZONE = "Europe/Berlin";

export interface OpenOptions {
  answers?: Record<string, Answer>;
  defaultAnswer?: Answer;
  viewport?: { width: number; height: number };
  /** When the fake clock starts; false leaves the real clock. */
  clock?: Date | false;
}

const DEFAULT_VIEWPORT = { width: 410, height: 580 };

function newScreenContext(browser: Browser, viewport: { width: number; height: number }): Promise<BrowserContext> {
  return browser.newContext({ viewport, timezoneId: TIME_ZONE, locale: "en-GB" });
}

/**
 * One window kept open for a test file's screens, one screen at a time: a new browser window costs
 * more than most tests, so a closed screen hands the window on, reset to what a new one would be.
 */
class SharedWindow {
  inUse = false;
  clockInstalled = false;
  /** Closes the screen that has the window, for a test that ended without closing it. */
  releaseScreen: (() => Promise<void>) | undefined;
  private constructor(
    readonly context: BrowserContext,
    readonly page: Page,
  ) {}

  static async open(browser: Browser): Promise<SharedWindow> {
    const context = await newScreenContext(browser, DEFAULT_VIEWPORT);
    context.setDefaultTimeout(10000);
    return new SharedWindow(context, await context.newPage());
  }

  /** Leaves the last screen's document and whatever it was granted; storage is emptied by the next opening. */
  async reset(): Promise<boolean> {
    if (this.page.isClosed()) return false;
    try {
      await this.page.goto("about:blank");
      await this.context.clearPermissions();
      await this.context.clearCookies();
      // Where a new window's pointer is: nowhere over the page.
      await this.page.mouse.move(-1, -1);
      return true;
    } catch {
      return false;
    }
  }
}

const sharedWindows = new WeakMap<Browser, SharedWindow>();

export class Screen {
  constructor(
    readonly page: Page,
    readonly context: BrowserContext,
    readonly consoleLines: string[],
    private readonly release: () => Promise<void>,
  ) {}

  calls(): Promise<Call[]> {
    return this.page.evaluate(() => (window as any).__fake.state.calls);
  }
  async callsOf(cmd: string): Promise<Call[]> {
    return (await this.calls()).filter((c) => c.cmd === cmd);
  }
  async commandNames(): Promise<string[]> {
    return (await this.calls()).map((c) => c.cmd);
  }
  clearCalls(): Promise<void> {
    return this.page.evaluate(() => void ((window as any).__fake.state.calls = []));
  }
  answer(cmd: string, answer: Answer): Promise<void> {
    return this.page.evaluate(([c, a]) => void ((window as any).__fake.state.answers[c as string] = a), [cmd, answer] as const);
  }
  emit(event: string, payload: unknown = null): Promise<void> {
    return this.page.evaluate(([e, p]) => (window as any).__fake.emit(e, p), [event, payload] as const);
  }
  settle(cmd: string, answer: { value: unknown } | { error: unknown }): Promise<void> {
    return this.page.evaluate(([c, a]) => (window as any).__fake.settle(c, a), [cmd, answer] as const);
  }
  heldCount(cmd: string): Promise<number> {
    return this.page.evaluate((c) => (window as any).__fake.heldCount(c), cmd);
  }
  listenerCount(event: string): Promise<number> {
    return this.page.evaluate((e) => (window as any).__fake.listenerCount(e), event);
  }
  /** Lets the page's promise callbacks and a render run. */
  async settleUi(): Promise<void> {
    await this.page.evaluate(() => new Promise((r) => setTimeout(r, 0)).catch(() => {}));
  }
  /**
   * What `read` answers once it answers `wanted`, or its last answer after 5 s. The focus, for one,
   * moves once the screen has drawn the new state, which a loaded machine can take a few frames
   * longer to do than a quiet one.
   */
  async settled<T>(read: () => Promise<T>, wanted: T): Promise<T> {
    const until = Date.now() + 5000;
    for (;;) {
      const now = await read();
      if (now === wanted || Date.now() >= until) return now;
      await new Promise((r) => setTimeout(r, 50));
    }
  }
  /** Stops the page's time; from here only `advance` moves it (and fires its timers). */
  async pause(): Promise<void> {
    // On a busy machine the page's clock can pass the moment asked for before the pause arrives.
    for (let attempt = 0; ; attempt++) {
      const now = await this.page.evaluate(() => Date.now());
      try {
        await this.page.clock.pauseAt(new Date(now + 100 + attempt * 500));
        return;
      } catch (e) {
        if (attempt >= 5 || !String(e).includes("to the past")) throw e;
      }
    }
  }
  async advance(ms: number): Promise<void> {
    await this.page.clock.runFor(ms);
  }
  async shot(name: string): Promise<void> {
    mkdirSync(ARTIFACTS, { recursive: true });
    // Finite animations (a dialog rising into place) are shown at their end.
    await this.page.screenshot({ path: join(ARTIFACTS, `${name}.png`), animations: "disabled" });
  }
  async close(): Promise<void> {
    await this.release();
  }
}

export async function openScreen(browser: Browser, url: string, options: OpenOptions = {}): Promise<Screen> {
  const viewport = options.viewport ?? DEFAULT_VIEWPORT;
  const wantsClock = options.clock !== false;
  let shared = sharedWindows.get(browser);
  if (!shared && wantsClock) {
    shared = await SharedWindow.open(browser);
    sharedWindows.set(browser, shared);
  }
  // A second screen at once gets a window of its own, and so does one on the real clock once the
  // shared window has a fake one (it cannot be taken out again).
  if (shared && (shared.inUse || (shared.clockInstalled && !wantsClock))) shared = undefined;

  let context: BrowserContext;
  let page: Page;
  if (shared) {
    shared.inUse = true;
    ({ context, page } = shared);
    await page.setViewportSize(viewport);
  } else {
    context = await newScreenContext(browser, viewport);
    context.setDefaultTimeout(10000);
    page = await context.newPage();
  }

  const consoleLines: string[] = [];
  const onConsole = (m: ConsoleMessage) => consoleLines.push(`${m.type()}: ${m.text()}`);
  const onPageError = (e: Error) => consoleLines.push(`pageerror: ${e.message}`);
  let bridge: Disposable | undefined;
  const release = async () => {
    page.off("console", onConsole);
    page.off("pageerror", onPageError);
    if (!shared) {
      await context.close();
      return;
    }
    if (shared.releaseScreen !== release) return;
    shared.releaseScreen = undefined;
    await bridge?.dispose().catch(() => {});
    if (await shared.reset()) {
      shared.inUse = false;
    } else {
      sharedWindows.delete(browser);
      await context.close().catch(() => {});
    }
  };
  if (shared) shared.releaseScreen = release;

  page.on("console", onConsole);
  page.on("pageerror", onPageError);
  // The page's clock starts at a fixed moment and runs on; a test that times something pauses it.
  if (wantsClock) {
    // A clock the last screen paused runs again before it is set.
    if (shared?.clockInstalled) await page.clock.resume();
    await page.clock.install({ time: options.clock || FIXED_NOW });
    if (shared) shared.clockInstalled = true;
  }
  bridge = await page.addInitScript(fakeBridge, {
    answers: options.answers ?? {},
    defaultAnswer: options.defaultAnswer ?? { value: null },
  });
  // The first document starts on empty storage, as in a new window; reloads keep what it stored.
  const emptyStorage = shared ? await page.addInitScript(clearStorage) : undefined;
  try {
    await page.goto(url);
  } finally {
    await emptyStorage?.dispose();
  }
  return new Screen(page, context, consoleLines, release);
}

/** One served page and one browser for a test file; the fields are set once its tests run. */
export function browserSuite(): { browser: Browser; base: string } {
  const suite = {} as { browser: Browser; base: string };
  let server: Server | undefined;
  beforeAll(async () => {
    ({ server, base: suite.base } = await serveDist());
    suite.browser = await launch();
  });
  afterEach(async () => {
    const shared = suite.browser && sharedWindows.get(suite.browser);
    await shared?.releaseScreen?.();
  });
  afterAll(async () => {
    await suite.browser?.close();
    server?.close();
  });
  return suite;
}
