import { describe, expect, it, vi } from "vitest";
import { TOPUP_PAGE_URL, TopUpEvents } from "./topup";

describe("TopUpEvents", () => {
  it("is the platform's top-up page", () => {
    expect(TOPUP_PAGE_URL).toBe("https://platform.quillmoor.top/hub?tab=points");
  });

  it("calls every listener in order of registration, past one that throws", () => {
    vi.useFakeTimers({ now: 1_700_000_000_000 });
    const seen: string[] = [];
    const stops = [
      TopUpEvents.subscribe(() => seen.push("first")),
      TopUpEvents.subscribe(() => {
        throw new Error("broken dialog");
      }),
      TopUpEvents.subscribe((event) => seen.push(`${event.code} ${event.message} ${event.status} ${event.at}`)),
    ];
    try {
      expect(TopUpEvents.emit(402, "token_balance_insufficient", "余额不足")).toBe(true);
      expect(seen).toEqual(["first", "token_balance_insufficient 余额不足 402 1700000000000"]);
    } finally {
      stops.forEach((stop) => stop());
      vi.useRealTimers();
    }
  });

  it("stops calling a listener that unsubscribed, also one subscribed twice", () => {
    const listener = vi.fn();
    const first = TopUpEvents.subscribe(listener);
    const second = TopUpEvents.subscribe(listener);
    first();
    TopUpEvents.emit(402, "insufficient_token_balance", "m");
    second();
    TopUpEvents.emit(402, "insufficient_token_balance", "m");
    expect(listener).toHaveBeenCalledTimes(1);
  });
});
