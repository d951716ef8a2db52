// What crosses the bridge to the core: every application command with its arguments and answer, and
// every event the core sends to pages with its payload. The core declares each command and event
// once, beside its code; the build writes them into generated/protocol.ts (a build of the program,
// `cmake --build --preset default`, comes before the type check and `npm test`), over the records
// of records.ts. This module adds what pages call and listen with.
import type { Commands, Events } from "./generated/protocol";
import type { NoArgs } from "./records";

export type * from "./records";
export type { Commands, Events } from "./generated/protocol";

// ---- commands ------------------------------------------------------------------------------

export type CommandName = keyof Commands;
export type CommandArgs<K extends CommandName> = Commands[K]["args"];
export type CommandAnswer<K extends CommandName> = Commands[K]["answer"];

// The arguments after a command's name: none for a command without arguments, an optional object
// when every argument may be left out, else the object.
export type CallArgs<C extends { args: object }> = [keyof C["args"]] extends [never]
  ? []
  : NoArgs extends C["args"]
    ? [args?: C["args"]]
    : [args: C["args"]];
export type InvokeArgs<K extends CommandName> = CallArgs<Commands[K]>;

// ---- events --------------------------------------------------------------------------------

// Events of the permission prompt that the frame answers but no core on this desktop sends: there is
// no screen-recording permission to ask for.
export interface UnsentEvents {
  "screen-recording-required": null;
  "screen-recording-needs-restart": null;
}

/** Everything a page may listen to. */
export type PageEvents = Events & UnsentEvents;
export type PageEventName = keyof PageEvents;

/** True when nothing is left, else what is left: it fails `Check` and the error names it. */
type Nothing<T> = [T] extends [never] ? true : T;
type Check<T extends true> = T;

/** An event the core sends is never one of those it does not. */
export type ProtocolChecks = [Check<Nothing<Extract<keyof UnsentEvents, keyof Events>>>];
