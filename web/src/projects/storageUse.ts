/**
 * How full the page's storage is. WebKitGTK keeps 5 MiB of page storage per
 * origin and refuses any write past it, counting every key and value: one
 * byte a character for a text made only of characters up to U+00FF, two for
 * any other text. Projects written in Chinese therefore fit about 2.6 million
 * characters, not 5 million.
 */

/** The page storage WebKitGTK allows one origin, in bytes. */
const PAGE_STORAGE_CEILING_BYTES = 5 * 1024 * 1024;

/** From this share of the ceiling on, the screens say how full storage is. */
const STORAGE_WARN_SHARE = 0.8;

const WIDE_CHARACTER = /[^\u0000-\u00ff]/;

/** The bytes a text takes in page storage. */
export function storedBytes(text: string): number {
  return WIDE_CHARACTER.test(text) ? text.length * 2 : text.length;
}

/** The part of page storage needed to measure it. */
export interface MeasurableStorage {
  readonly length: number;
  key(index: number): string | null;
  getItem(key: string): string | null;
}

export interface StorageUse {
  readonly usedBytes: number;
  readonly ceilingBytes: number;
}

/** What every key of the storage takes, keys and values alike. */
export function measureStorage(storage: MeasurableStorage): StorageUse {
  let usedBytes = 0;
  for (let index = 0; index < storage.length; index += 1) {
    const key = storage.key(index);
    if (key === null) continue;
    usedBytes += storedBytes(key) + storedBytes(storage.getItem(key) ?? "");
  }
  return { usedBytes, ceilingBytes: PAGE_STORAGE_CEILING_BYTES };
}

/** The whole per cent of the ceiling in use (never more than 100). */
export function usedPercent(use: StorageUse): number {
  return Math.min(100, Math.floor((use.usedBytes / use.ceilingBytes) * 100));
}

/** True once storage is full enough that the user should make room. */
export function nearlyFull(use: StorageUse): boolean {
  return use.usedBytes >= use.ceilingBytes * STORAGE_WARN_SHARE;
}
