import { useEffect, useRef } from "preact/hooks";

import { listen } from "./bridge";
import type { PageEventName, PageEvents } from "./protocol";

/**
 * Keeps one subscription to `event` for the lifetime of the calling component (or while `active`)
 * and always calls its newest handler, so re-rendering never subscribes again. When the component
 * has gone before the subscription completed, the subscription is removed as soon as it arrives.
 */
export function subscribeEvent<K extends PageEventName>(
  event: K,
  handler: (payload: PageEvents[K]) => void,
  onSubscribed?: () => void,
  active = true,
): void {
  const latest = useRef(handler);
  latest.current = handler;
  const subscribed = useRef(onSubscribed);
  subscribed.current = onSubscribed;
  useEffect(() => {
    if (!active) return;
    let gone = false;
    let stop: (() => void) | undefined;
    listen(event, (payload) => {
      if (!gone) latest.current(payload);
    }).then(
      (s) => {
        if (gone) s();
        else {
          stop = s;
          subscribed.current?.();
        }
      },
      (e) => console.error(`[events] subscribing to ${event} failed:`, e),
    );
    return () => {
      gone = true;
      stop?.();
    };
  }, [event, active]);
}
