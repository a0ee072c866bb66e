import type { StorageLike } from "../projects/store";
import { measureStorage, storedBytes } from "../projects/storageUse";

/** A storage in memory whose reads and writes can be made to fail. */
export class MemoryStorage implements StorageLike {
  readonly items = new Map<string, string>();
  /** Every read throws, as when storage is disabled. */
  disabled = false;
  /** Keys whose writes throw, as when storage is full. */
  readonly refusedKeys = new Set<string>();
  /** When set, a write that would take storage past this many bytes (counted as WebKitGTK counts them) throws. */
  quotaBytes: number | null = null;

  get length(): number {
    if (this.disabled) throw new DOMException("storage disabled", "SecurityError");
    return this.items.size;
  }

  key(index: number): string | null {
    return [...this.items.keys()][index] ?? null;
  }

  getItem(key: string): string | null {
    if (this.disabled) throw new DOMException("storage disabled", "SecurityError");
    return this.items.get(key) ?? null;
  }

  setItem(key: string, value: string): void {
    if (this.disabled) throw new DOMException("storage disabled", "SecurityError");
    if (this.refusedKeys.has(key)) {
      throw new DOMException("quota exceeded", "QuotaExceededError");
    }
    if (this.quotaBytes !== null) {
      const old = this.items.get(key);
      const after = measureStorage(this).usedBytes - (old === undefined ? 0 : storedBytes(key) + storedBytes(old)) + storedBytes(key) + storedBytes(value);
      if (after > this.quotaBytes) throw new DOMException("quota exceeded", "QuotaExceededError");
    }
    this.items.set(key, value);
  }
}
