import type { StorageLike } from "../projects/store";

/** A storage in memory whose reads and writes can be made to fail. */
export class MemoryStorage implements StorageLike {
  readonly items = new Map<string, string>();
  /** Every read throws, as when storage is disabled. */
  disabled = false;
  /** Keys whose writes throw, as when storage is full. */
  readonly refusedKeys = new Set<string>();

  getItem(key: string): string | null {
    if (this.disabled) throw new DOMException("storage disabled", "SecurityError");
    return this.items.get(key) ?? null;
  }

  setItem(key: string, value: string): void {
    if (this.disabled) throw new DOMException("storage disabled", "SecurityError");
    if (this.refusedKeys.has(key)) {
      throw new DOMException("quota exceeded", "QuotaExceededError");
    }
    this.items.set(key, value);
  }
}
