/**
 * The stored JSON text of a project, the same text as `JSON.stringify`, made
 * from the texts of its parts. Projects change by pure functions that replace
 * only what they change, so the text of every part down to a card's data
 * members is made once and reused by every later save: a wide dataset's cards
 * hold hundreds of kilobytes, which would otherwise be serialised again at
 * every tick of a checkbox.
 */

import { isPlainObject } from "../values";

const texts = new WeakMap<object, string>();

/** Levels below the project whose parts keep their text: the card list, a card, its data, a data member. */
const KEPT_LEVELS = 4;

/**
 * A kept text stands only while its part never changes: a change made in
 * place would be saved as the old text and lost at the next start. In
 * development and tests every part whose text is kept is frozen, with all it
 * holds, so that such a change throws where it is made.
 */
const FREEZE_KEPT = import.meta.env.DEV;

function freezeAll(value: unknown): void {
  if (typeof value !== "object" || value === null || Object.isFrozen(value)) return;
  const prototype: unknown = Object.getPrototypeOf(value);
  // Lists and plain records only: a typed array cannot be frozen, and other objects write their own JSON.
  if (!Array.isArray(value) && prototype !== Object.prototype && prototype !== null) return;
  Object.freeze(value);
  for (const member of Object.values(value)) freezeAll(member);
}

// Texts are joined with `+`, which links them rather than copying: the whole
// list is copied once, when storage takes it.
function textOf(value: unknown, levels: number): string | undefined {
  if (typeof value !== "object" || value === null) return JSON.stringify(value);
  const kept = texts.get(value);
  if (kept !== undefined) return kept;
  let text: string;
  if (levels === 0 || !(Array.isArray(value) || isPlainObject(value)) || "toJSON" in value) text = JSON.stringify(value);
  else if (Array.isArray(value)) {
    text = "[";
    // By index: a hole in the list is written as null, as JSON.stringify writes it.
    for (let index = 0; index < value.length; index += 1) {
      text += `${index === 0 ? "" : ","}${textOf(value[index], levels - 1) ?? "null"}`;
    }
    text += "]";
  } else {
    text = "{";
    let first = true;
    for (const [key, member] of Object.entries(value)) {
      const memberText = textOf(member, levels - 1);
      if (memberText === undefined) continue;
      text += `${first ? "" : ","}${JSON.stringify(key)}:${memberText}`;
      first = false;
    }
    text += "}";
  }
  texts.set(value, text);
  if (FREEZE_KEPT) freezeAll(value);
  return text;
}

/** `JSON.stringify(value)` for a stored project (or anything else kept in the list). */
export function projectText(value: unknown): string {
  return textOf(value, KEPT_LEVELS) ?? "null";
}
