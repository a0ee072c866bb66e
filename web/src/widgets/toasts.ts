export type ToastKind = "ok" | "info" | "err";

export interface Toast {
  /** Counted from 1 per page load. */
  readonly id: number;
  readonly kind: ToastKind;
  readonly text: string;
}

/** The notice function handed to screens and cards. */
export type ToastFn = (kind: ToastKind, text: string) => void;

/** Errors stay longer, so that they can be read. */
export function toastLifetimeMs(kind: ToastKind): number {
  return kind === "err" ? 12_000 : 6_000;
}

let lastToastId = 0;

export function nextToastId(): number {
  lastToastId += 1;
  return lastToastId;
}
