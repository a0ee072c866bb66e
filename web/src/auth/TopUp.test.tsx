import { act } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { TOPUP_PAGE_URL, TopUpEvents } from "../api/topup";
import { click, mount, settle, unmountAll } from "../test/render";
import { TopUpHost } from "./TopUpHost";
import { TopUpPaywall } from "./TopUpPaywall";

afterEach(() => {
  unmountAll();
  vi.unstubAllGlobals();
});

const card = (view: HTMLElement) => view.querySelector('[data-testid="paywall-card"]');
const detail = (view: HTMLElement) => view.querySelector(".paywall-detail-line")?.textContent ?? null;

describe("TopUpHost", () => {
  it("shows the latest balance event until dismissed", () => {
    const view = mount(<TopUpHost />).container;
    expect(card(view)).toBeNull();
    act(() => {
      TopUpEvents.emit(402, "token_balance_insufficient", "余额不足一");
      TopUpEvents.emit(402, "insufficient_token_balance", "余额不足二");
    });
    expect(detail(view)).toBe("余额不足二 insufficient_token_balance");
    click(view.querySelector('[data-testid="paywall-dismiss"]'));
    expect(card(view)).toBeNull();
    act(() => void TopUpEvents.emit(402, "token_balance_insufficient", "又不足"));
    expect(detail(view)).toBe("又不足 token_balance_insufficient");
  });

  it("closes on a click on the mask, not inside the dialog", () => {
    const view = mount(<TopUpHost />).container;
    act(() => void TopUpEvents.emit(402, "token_balance_insufficient", "m"));
    click(card(view));
    expect(card(view)).not.toBeNull();
    click(view.querySelector(".modal-mask"));
    expect(card(view)).toBeNull();
  });
});

describe("TopUpPaywall", () => {
  it.each([
    ["message and code", "余额不足", "c1", "余额不足 c1"],
    ["a code alone", null, "c1", " c1"],
    ["neither", "", null, null],
  ])("shows the detail line with %s", (_case, message, code, line) => {
    expect(detail(mount(<TopUpPaywall message={message} code={code} />).container)).toBe(line);
  });

  it("opens the top-up page outside the web view, holding the button until that settles", async () => {
    const open = vi.fn();
    vi.stubGlobal("open", open);
    const view = mount(<TopUpPaywall message={null} code={null} />).container;
    const cta = view.querySelector<HTMLButtonElement>('[data-testid="paywall-cta"]');
    expect(view.querySelector('[data-testid="paywall-dismiss"]')).toBeNull();
    click(cta);
    expect(cta?.disabled).toBe(true);
    await settle();
    expect(cta?.disabled).toBe(false);
    expect(open).toHaveBeenCalledWith(TOPUP_PAGE_URL, "_blank", "noopener,noreferrer");
    expect(view.querySelector(".paywall-foot code")?.textContent).toBe("platform.quillmoor.top/hub?tab=points");
  });
});
