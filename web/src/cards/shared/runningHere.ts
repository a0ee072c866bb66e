import { useCallback, useSyncExternalStore } from "react";
import { createPageEvents } from "../../api/pageEvents";
import { useOnOpen } from "./hooks";

/**
 * Work of a card that runs in this page: its loading, and its paid AI calls.
 * The work goes on when the card's view goes (the user leaves the project and
 * comes back), so whether it runs, and what it is at, is kept here rather than
 * in the view: a card shown again shows the work running and does not pay for
 * it a second time. Not kept across a reload: a reload is a new page.
 */

/** One kind of work running for a card: its runs, and what the latest said. */
export interface Mark<T> {
  readonly runs: readonly number[];
  readonly value: T;
}

/** A run begins (saying `value`), says something new, or ends. */
export type MarkStep<T> = { readonly begin: number; readonly value: T } | { readonly say: T } | { readonly end: number };

/** The mark after a step; undefined when nothing runs. Runs may overlap: the mark stays until the last one ends. */
export function markAfter<T>(mark: Mark<T> | undefined, step: MarkStep<T>): Mark<T> | undefined {
  if ("begin" in step) return { runs: [...(mark?.runs ?? []), step.begin], value: step.value };
  if (mark === undefined) return undefined;
  if ("say" in step) return { ...mark, value: step.say };
  const runs = mark.runs.filter((run) => run !== step.end);
  if (runs.length === mark.runs.length) return mark;
  return runs.length === 0 ? undefined : { ...mark, runs };
}

const marks = new Map<string, Mark<unknown>>();
const changes = createPageEvents<void>();
const subscribe = (listener: () => void) => changes.subscribe(listener);
let lastRun = 0;

function step(key: string, change: MarkStep<unknown>): void {
  const mark = marks.get(key);
  const next = markAfter(mark, change);
  if (next === mark) return;
  if (next === undefined) marks.delete(key);
  else marks.set(key, next);
  changes.raise();
}

/** Forgets every mark, as a new page starts with none; for tests, whose page outlives each test. */
export function forgetWorkHere(): void {
  marks.clear();
  changes.raise();
}

/** A run of a card's work, marked until it ends. */
export interface RunHere<T> {
  /** Changes what the mark says. */
  say(value: T): void;
  /** Ends the run; a second call does nothing. */
  end(): void;
}

/** A kind of a card's work, marked while it runs in this page; `T` is what its mark says. */
export interface WorkHere<T> {
  /** Marks a run of the card's work from now until its `end`. */
  begin(cardId: string, value: T): RunHere<T>;
  /** What the mark says while the card's work runs here, else undefined. */
  now(cardId: string): T | undefined;
}

/** A kind of work, named for its marks. */
export function workHere<T = true>(kind: string): WorkHere<T> {
  const keyOf = (cardId: string) => `${kind}\u0000${cardId}`;
  return {
    begin(cardId, value) {
      const key = keyOf(cardId);
      const run = ++lastRun;
      step(key, { begin: run, value });
      return {
        say: (said) => {
          if (marks.get(key)?.runs.includes(run) === true) step(key, { say: said });
        },
        end: () => step(key, { end: run }),
      };
    },
    now: (cardId) => marks.get(keyOf(cardId))?.value as T | undefined,
  };
}

/** What the mark of the card's work says while it runs in this page; the view is drawn again when it changes. */
export function useWorkHere<T>(work: WorkHere<T>, cardId: string): T | undefined {
  const now = useCallback(() => work.now(cardId), [work, cardId]);
  return useSyncExternalStore(subscribe, now);
}

// ---------------------------------------------------------------- loading

const LOADING = workHere("load");

/** Runs the card's loading, marked as running in this page until it ends. */
export async function loadHere(cardId: string, load: () => Promise<void>): Promise<void> {
  const loading = LOADING.begin(cardId, true);
  try {
    await load();
  } finally {
    loading.end();
  }
}

/**
 * A card stored as loading whose loading does not run in this page was left so
 * by a page that closed or reloaded, and would wait for ever: it loads again
 * when shown.
 */
export function useResumeLoading(cardId: string, stored: boolean, load: () => void): void {
  useOnOpen(() => {
    if (stored && LOADING.now(cardId) === undefined) load();
  });
}
