// The page's only way to the core: the bridge object that the window shell puts on every page
// before its scripts run. Commands answer JSON or fail with the command's error value; events
// arrive as JSON payloads. What each command takes and answers, and what each event carries, is
// typed in protocol.ts, from the core's own declarations.
import type { CallArgs, Command, CommandAnswer, CommandName, InvokeArgs, NoArgs, PageEventName, PageEvents } from "./protocol";

/** A command's error value: a text, or an object with a reason code and a message. */
export type CommandError = string | { reason: string; message: string } | unknown;

interface EventMessage {
  event: string;
  payload: unknown;
}

interface RawBridge {
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (msg: EventMessage) => void): (() => void) | Promise<() => void>;
}

declare global {
  interface Window {
    __TEMBREL__?: RawBridge;
  }
}

const NO_BRIDGE = "the command bridge is not available";

function bridge(): RawBridge | undefined {
  return typeof window === "undefined" ? undefined : window.__TEMBREL__;
}

// The one place a name and its arguments go out; `invoke` and `shell` type what they send.
function call(name: string, args: object | undefined): Promise<unknown> {
  const b = bridge();
  if (!b) return Promise.reject(NO_BRIDGE);
  try {
    return args === undefined ? b.invoke(name) : b.invoke(name, args as Record<string, unknown>);
  } catch (e) {
    return Promise.reject(e);
  }
}

/** Calls a command of the core; a command without arguments is called without an object. */
export function invoke<K extends CommandName>(name: K, ...args: InvokeArgs<K>): Promise<CommandAnswer<K>> {
  return call(name, args[0]) as Promise<CommandAnswer<K>>;
}

/** The "reason" of an error value, when it is an object that carries a text reason. */
export function errorReason(error: CommandError): string | undefined {
  if (error !== null && typeof error === "object" && "reason" in error) {
    const r = (error as { reason: unknown }).reason;
    if (typeof r === "string") return r;
  }
  return undefined;
}

/** The text form of an error value, as a failure line shows it. */
export function errorText(error: CommandError): string {
  if (typeof error === "string") return error;
  if (error instanceof Error) return error.message;
  if (error !== null && typeof error === "object" && "message" in error) {
    const m = (error as { message: unknown }).message;
    if (typeof m === "string") return m;
  }
  try {
    return JSON.stringify(error) ?? String(error);
  } catch {
    return String(error);
  }
}

/**
 * Subscribes to an event of any target. The answer is the function that ends the subscription;
 * it arrives asynchronously, once the shell has taken the subscription.
 */
export async function listen<K extends PageEventName>(event: K, handler: (payload: PageEvents[K]) => void): Promise<() => void> {
  const b = bridge();
  if (!b) throw NO_BRIDGE;
  const stop = await b.listen(event, (msg) => handler(msg.payload as PageEvents[K]));
  return stop;
}

// Operations of the window shell and its plug-ins on the current window and the desktop, called as
// "shell:<op>": they are not commands of the core. Window operations and address openings ignore
// failures: there is nothing a screen could do.

export type NotificationPermission = "granted" | "denied" | "default";

interface ShellOps {
  "window.minimize": Command<NoArgs, null>;
  /** A close request, which the core may intercept. */
  "window.close": Command<NoArgs, null>;
  "window.start_dragging": Command<NoArgs, null>;
  "opener.open_url": Command<{ url: string }, null>;
  "notification.permission_state": Command<NoArgs, NotificationPermission>;
  "notification.request_permission": Command<NoArgs, NotificationPermission>;
  "notification.notify": Command<{ title: string; body: string; silent: boolean }, null>;
}

function shell<K extends keyof ShellOps>(op: K, ...args: CallArgs<ShellOps[K]>): Promise<ShellOps[K]["answer"]> {
  return call(`shell:${op}`, args[0]) as Promise<ShellOps[K]["answer"]>;
}

export function minimizeWindow(): void {
  shell("window.minimize").catch(() => {});
}

/** A close request: the core may intercept it (the main window's close dialog, the privacy gate). */
export function closeWindow(): void {
  shell("window.close").catch(() => {});
}

export function startDragging(): void {
  shell("window.start_dragging").catch(() => {});
}

export function openUrl(url: string): void {
  shell("opener.open_url", { url }).catch(() => {});
}

function asPermission(v: unknown): NotificationPermission {
  return v === "granted" || v === "denied" ? v : "default";
}

export async function notificationPermission(): Promise<NotificationPermission> {
  return asPermission(await shell("notification.permission_state"));
}

export async function requestNotificationPermission(): Promise<NotificationPermission> {
  return asPermission(await shell("notification.request_permission"));
}

/** Every notification of the interface carries the program's name as its title. */
export const NOTIFICATION_TITLE = "Tembrel";

export function showNotification(body: string, silent = false): Promise<void> {
  return shell("notification.notify", { title: NOTIFICATION_TITLE, body, silent }).then(() => undefined);
}
