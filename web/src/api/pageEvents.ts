/**
 * A page-wide event channel: listeners are called in the order they
 * subscribed, and one that throws keeps neither the others nor the caller
 * from going on. One entry per subscription, so the same function may
 * subscribe twice.
 */
export function createPageEvents<Event>() {
  const subscriptions = new Set<{ readonly listener: (event: Event) => void }>();
  return {
    /** Registers a listener; returns the function that removes it. */
    subscribe(listener: (event: Event) => void): () => void {
      const entry = { listener };
      subscriptions.add(entry);
      return () => {
        subscriptions.delete(entry);
      };
    },
    /** Calls every listener with the event. */
    raise(event: Event): void {
      for (const { listener } of [...subscriptions]) {
        try {
          listener(event);
        } catch {
          // A failing listener must not keep the error from the caller.
        }
      }
    },
  };
}
