import { act, type ReactNode } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { button, click, mount, texts, unmountAll } from "../test/render";
import { AiWait } from "./AiWait";
import { BusyChip } from "./BusyChip";
import { CardFrame } from "./CardFrame";
import { CostChip } from "./CostChip";
import { ErrorBox } from "./ErrorBox";
import { formatCny } from "./format";
import { StatusChip } from "./StatusChip";
import { ToastList } from "./ToastList";
import { IDLE, armStep, expireStep } from "./twoClick";
import { useSecondsCounter } from "./useSecondsCounter";
import { useRowsAfterPaint } from "./useRowsAfterPaint";
import { useToastQueue, type ToastQueueApi } from "./useToastQueue";
import { useTwoClickConfirm, type Arm } from "./useTwoClickConfirm";

beforeEach(() => {
  vi.useFakeTimers({ now: 0 });
});

afterEach(() => {
  unmountAll();
  vi.useRealTimers();
});

const html = (node: ReactNode) => mount(node).container;

describe("formatCny", () => {
  it.each([
    [0, "¥0.00"],
    [0.5, "¥0.50"],
    [12, "¥12.00"],
    [3.456, "¥3.46"],
    [null, "—"],
    [undefined, "—"],
    [Number.NaN, "—"],
  ])("%s gives %s", (amount, text) => {
    expect(formatCny(amount)).toBe(text);
  });
});

describe("chips", () => {
  it.each([
    [<CostChip kind="q" value={3} />, "cost q", "报价 ¥3.00"],
    [<CostChip kind="est" value={0.42} />, "cost est", "预估 ¥0.42"],
    [<CostChip kind="paid" value={null} />, "cost paid", "已扣 —"],
    [<CostChip kind="free" text="不重新报价 · 不扣费" />, "cost free", "不重新报价 · 不扣费"],
    [<CostChip kind="free" />, "cost free", "免费"],
    [<CostChip kind="catalog" />, "cost catalog", "按模型目录价计费"],
    [<StatusChip status="needs_review" />, "lc needs", "needs_review"],
    [<StatusChip status="awaiting_user" />, "lc awaiting", "awaiting_user"],
  ])("%#: class %s, text %s", (node, className, text) => {
    const chip = html(node).firstElementChild;
    expect([chip?.className, chip?.textContent]).toEqual([className, text]);
  });
});

describe("CardFrame", () => {
  it.each([
    ["with a foot and the ring", { footer: <b>f</b> }, "dcard focus", 1],
    ["without a foot or ring", { focus: false }, "dcard", 0],
  ])("%s", (_case, props, className, feet) => {
    const view = html(
      <CardFrame stage="described" status="confirmed" title="C08 描述统计" badge={<i>b</i>} {...props}>
        body
      </CardFrame>,
    );
    expect(view.firstElementChild?.className).toBe(className);
    expect(texts(view, ".dhead .row:first-child > *")).toEqual(["described", "confirmed", "", "b"]);
    expect(texts(view, ".dhead h3, .dhead .note")).toEqual(["C08 描述统计", "已描述"]);
    expect(view.querySelectorAll(".dfoot")).toHaveLength(feet);
    // The stage moves the focus to the title when the card opens.
    expect(view.querySelector(".dhead h3")?.getAttribute("tabindex")).toBe("-1");
  });
});

describe("ErrorBox and AiWait", () => {
  it("offers a retry only when asked", () => {
    const retry = vi.fn();
    const view = html(<ErrorBox text="坏了" onRetry={retry} />);
    click(button(view, "重试"));
    expect(retry).toHaveBeenCalledOnce();
    expect(button(html(<ErrorBox text="坏了" />), "重试")).toBeNull();
  });

  it("keeps a held retry in sight, shut and described by its reason", () => {
    const retry = vi.fn();
    const view = html(<ErrorBox text="坏了" onRetry={retry} retryHeldBy="请先勾选" />);
    const held = button(view, "重试")!;
    expect(held.disabled).toBe(true);
    expect(document.getElementById(held.getAttribute("aria-describedby") ?? "")?.textContent).toBe("请先勾选");
    click(held);
    expect(retry).not.toHaveBeenCalled();
  });

  it("shows the label and the seconds", () => {
    expect(html(<AiWait seconds={7} />).textContent).toBe("AI 思考中…7 s");
  });

  it("gives the busy mark to assistive technology as a status", () => {
    const status = html(<BusyChip label="正在生成第 2 轮问题…" />).querySelector('[role="status"]');
    expect(status?.textContent).toBe("⏳ 正在生成第 2 轮问题…");
  });
});

describe("the two-click rule", () => {
  it("lets the time-out of an earlier arm leave a later arm alone", () => {
    const first = armStep(IDLE, "a", 0);
    const confirmed = armStep(first.state, "a", 1000);
    const again = armStep(confirmed.state, "a", 2000);
    const afterStaleTimeout = expireStep(again.state, first.state.pending?.serial ?? -1);
    expect([first.confirmed, confirmed.confirmed, again.confirmed]).toEqual([false, true, false]);
    expect(afterStaleTimeout).toBe(again.state);
    expect(armStep(afterStaleTimeout, "a", 5000).confirmed).toBe(true);
    expect(expireStep(again.state, again.state.pending?.serial ?? -1).pending).toBeNull();
  });
});

describe("useTwoClickConfirm", () => {
  let arm: Arm;
  let armedKey: string | null;

  function Probe() {
    [arm, armedKey] = useTwoClickConfirm();
    return null;
  }

  /** Clicks `key` at each time (ms from the start); returns what each click decided. */
  function clicks(sequence: readonly (readonly [string, number])[]): boolean[] {
    mount(<Probe />);
    return sequence.map(([key, at]) => {
      act(() => vi.advanceTimersByTime(at - Date.now()));
      let result = false;
      act(() => {
        result = arm(key);
      });
      return result;
    });
  }

  it.each([
    ["twice within 4 s", [["submit", 0], ["submit", 3999]], [false, true]],
    ["twice 4.5 s apart", [["submit", 0], ["submit", 4500]], [false, false]],
    ["a, b, a within 4 s", [["a", 0], ["b", 1000], ["a", 2000]], [false, false, false]],
    ["a third click after a confirmation", [["a", 0], ["a", 1000], ["a", 1500]], [false, true, false]],
    ["re-armed after a confirmation, past the first arm's time-out", [["a", 0], ["a", 1000], ["a", 2000], ["a", 5000]], [false, true, false, true]],
  ] as const)("%s", (_case, sequence, expected) => {
    expect(clicks(sequence)).toEqual(expected);
  });

  it("shows the armed key until the second click or the time-out", () => {
    clicks([["pay", 0]]);
    expect(armedKey).toBe("pay");
    act(() => vi.advanceTimersByTime(3999));
    expect(armedKey).toBe("pay");
    act(() => vi.advanceTimersByTime(1));
    expect(armedKey).toBeNull();
    act(() => void arm("pay"));
    act(() => void arm("pay"));
    expect(armedKey).toBeNull();
  });
});

describe("useToastQueue and ToastList", () => {
  let queue: ToastQueueApi;

  function Host() {
    queue = useToastQueue();
    return <ToastList toasts={queue.toasts} onDismiss={queue.dismiss} />;
  }

  it.each([
    ["err", 12_000, "toast err"],
    ["info", 6_000, "toast"],
    ["ok", 6_000, "toast ok"],
  ] as const)("keeps a toast of kind %s for %i ms", (kind, lifetime, className) => {
    const view = mount(<Host />).container;
    act(() => queue.push(kind, "消息"));
    expect(view.querySelector(".toast")?.className).toBe(className);
    act(() => vi.advanceTimersByTime(lifetime - 1));
    expect(queue.toasts).toHaveLength(1);
    act(() => vi.advanceTimersByTime(1));
    expect(queue.toasts).toHaveLength(0);
    expect(view.innerHTML).toBe("");
  });

  it("shows toasts in the order pushed, numbered upwards, and dismisses one at once", () => {
    const view = mount(<Host />).container;
    act(() => {
      queue.push("info", "一");
      queue.push("err", "二");
    });
    const [first, second] = queue.toasts;
    expect((second?.id ?? 0) - (first?.id ?? 0)).toBe(1);
    click(view.querySelector('.toast [aria-label="关闭"]'));
    expect(texts(view, ".toast")).toEqual(["二×"]);
  });
});

describe("useSecondsCounter", () => {
  let seconds = -1;

  function Probe({ active }: { readonly active: boolean }) {
    seconds = useSecondsCounter(active);
    return null;
  }

  it("counts whole seconds while active and restarts from 0", () => {
    const view = mount(<Probe active />);
    act(() => vi.advanceTimersByTime(3000));
    expect(seconds).toBe(3);
    view.rerender(<Probe active={false} />);
    expect(seconds).toBe(0);
    act(() => vi.advanceTimersByTime(5000));
    expect(seconds).toBe(0);
    view.rerender(<Probe active />);
    expect(seconds).toBe(0);
    act(() => vi.advanceTimersByTime(2000));
    expect(seconds).toBe(2);
  });
});

describe("useRowsAfterPaint", () => {
  function Rows({ total }: { readonly total: number }) {
    const shown = useRowsAfterPaint(total);
    return (
      <ol>
        {Array.from({ length: shown }, (_, row) => (
          <li key={row}>{row}</li>
        ))}
      </ol>
    );
  }
  const rows = (container: HTMLElement) => container.querySelectorAll("li").length;

  it("renders a long table's first 40 rows, and every row once those have been painted", () => {
    const { container } = mount(<Rows total={500} />);
    expect(rows(container)).toBe(40);
    act(() => vi.advanceTimersToNextFrame());
    expect(rows(container)).toBe(40);
    act(() => vi.runOnlyPendingTimers());
    expect(rows(container)).toBe(500);
  });

  it("renders a short table whole at once", () => {
    const { container } = mount(<Rows total={40} />);
    expect(rows(container)).toBe(40);
  });

  it("keeps every row when the table grows after it has been painted", () => {
    const view = mount(<Rows total={60} />);
    act(() => vi.runAllTimers());
    view.rerender(<Rows total={700} />);
    expect(rows(view.container)).toBe(700);
  });
});
