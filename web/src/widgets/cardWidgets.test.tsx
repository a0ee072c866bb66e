import { act, useState } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { button, click, mount, texts, unmountAll } from "../test/render";
import { CardFooter } from "./CardFooter";
import { KeyValue } from "./KeyValue";
import { ProgressBar, clampPercent, type ProgressTone } from "./ProgressBar";
import { TwoClickButton, twoClickProps } from "./TwoClickButton";
import { useTwoClickConfirm } from "./useTwoClickConfirm";

beforeEach(() => {
  vi.useFakeTimers({ now: 0 });
});

afterEach(() => {
  unmountAll();
  vi.useRealTimers();
});

describe("TwoClickButton", () => {
  it.each<[string, boolean, string | undefined, string, string]>([
    ["idle", false, undefined, "btn pri", "确认"],
    ["armed, confirm class added", true, undefined, "btn pri confirm2", "再点一次确认"],
    ["armed with its own classes", true, "btn sm confirm2", "btn sm confirm2", "再点一次确认"],
  ])("%s", (_case, armed, armedClassName, className, label) => {
    const onClick = vi.fn();
    const view = mount(
      <TwoClickButton armed={armed} label="确认" armedLabel="再点一次确认" className="btn pri" armedClassName={armedClassName} onClick={onClick} />,
    ).container;
    const shown = view.querySelector("button");
    expect(shown?.className).toBe(className);
    expect(shown?.textContent).toBe(label);
    expect(shown?.type).toBe("button");
    click(shown);
    expect(onClick).toHaveBeenCalledTimes(1);
  });

  it("does nothing while disabled", () => {
    const onClick = vi.fn();
    const view = mount(<TwoClickButton armed={false} label="删除" armedLabel="再点" className="btn" onClick={onClick} disabled />).container;
    click(view.querySelector("button"));
    expect(onClick).not.toHaveBeenCalled();
  });

  function Pair({ onSubmit, onAbandon }: { readonly onSubmit: () => void; readonly onAbandon: () => void }) {
    const [arm, armedKey] = useTwoClickConfirm();
    return (
      <>
        <TwoClickButton {...twoClickProps(arm, armedKey, "submit", onSubmit)} label="提交" armedLabel="再点一次 · 提交" className="btn pri" />
        <TwoClickButton {...twoClickProps(arm, armedKey, "abandon", onAbandon)} label="放弃" armedLabel="再点一次确认放弃" className="btn danger" />
      </>
    );
  }

  it("acts on the second click within 4 s, and shows the armed label meanwhile", () => {
    const onSubmit = vi.fn();
    const view = mount(<Pair onSubmit={onSubmit} onAbandon={vi.fn()} />).container;
    click(button(view, "提交"));
    expect(texts(view, "button")).toEqual(["再点一次 · 提交", "放弃"]);
    expect(onSubmit).not.toHaveBeenCalled();
    act(() => vi.advanceTimersByTime(3_900));
    click(button(view, "再点一次 · 提交"));
    expect(onSubmit).toHaveBeenCalledTimes(1);
    expect(texts(view, "button")).toEqual(["提交", "放弃"]);
  });

  // What a screen reader hears: the armed text while the button waits, and
  // the idle label again when the 4 s pass on the focused button.
  it("announces the armed text and, on the focused button, its expiry", () => {
    const view = mount(<Pair onSubmit={vi.fn()} onAbandon={vi.fn()} />).container;
    const announced = () => texts(view, '[role="status"]').filter(Boolean);
    const press = (label: string) => {
      button(view, label)?.focus(); // as a click or a key press in the browser
      click(button(view, label));
    };
    expect(announced()).toEqual([]);
    press("提交");
    expect(announced()).toEqual(["再点一次 · 提交"]);
    act(() => vi.advanceTimersByTime(4_000));
    expect(announced()).toEqual(["提交"]);
    press("提交");
    press("放弃");
    expect(announced()).toEqual(["再点一次确认放弃"]);
  });

  it("disarms after 4 s, and arming the other button disarms the first", () => {
    const onSubmit = vi.fn();
    const onAbandon = vi.fn();
    const view = mount(<Pair onSubmit={onSubmit} onAbandon={onAbandon} />).container;
    click(button(view, "提交"));
    act(() => vi.advanceTimersByTime(4_000));
    expect(texts(view, "button")).toEqual(["提交", "放弃"]);
    click(button(view, "提交"));
    click(button(view, "放弃"));
    expect(texts(view, "button")).toEqual(["提交", "再点一次确认放弃"]);
    click(button(view, "提交"));
    expect(onSubmit).not.toHaveBeenCalled();
    expect(onAbandon).not.toHaveBeenCalled();
  });
});

describe("ProgressBar", () => {
  it.each<[number, number]>([
    [0, 0],
    [42.4, 42],
    [100, 100],
    [140, 100],
    [-5, 0],
    [Number.NaN, 0],
    [Number.POSITIVE_INFINITY, 0],
  ])("%s percent fills %s", (percent, filled) => {
    expect(clampPercent(percent)).toBe(filled);
    const bar = mount(<ProgressBar percent={percent} label="轮次" />).container.querySelector(".bar") as HTMLElement;
    expect(bar.getAttribute("aria-valuenow")).toBe(String(filled));
    expect((bar.querySelector("i") as HTMLElement).style.width).toBe(`${filled}%`);
  });

  it.each<[ProgressTone | undefined, string | undefined, string]>([
    [undefined, undefined, "bar"],
    ["warn", "grow", "bar warn grow"],
    ["ok", undefined, "bar ok"],
  ])("tone %s with %s has the classes %s", (tone, className, classes) => {
    const bar = mount(<ProgressBar percent={50} tone={tone} className={className} label="x" />).container.firstElementChild;
    expect(bar?.className).toBe(classes);
    expect(bar?.getAttribute("role")).toBe("progressbar");
    expect(bar?.getAttribute("aria-label")).toBe("x");
  });
});

describe("KeyValue", () => {
  it("shows the name and the value in bold, with the tooltip", () => {
    const line = mount(<KeyValue label="卡片 / 决策" value="3 / 1" title="cards" />).container.firstElementChild as HTMLElement;
    expect(line.className).toBe("kvline");
    expect(line.title).toBe("cards");
    expect(texts(line, "span")).toEqual(["卡片 / 决策"]);
    expect(texts(line, "b")).toEqual(["3 / 1"]);
  });
});

describe("CardFooter", () => {
  function Foot({ aside }: { readonly aside?: string }) {
    const [ticked, setTicked] = useState(false);
    return (
      <div className="dfoot">
        <CardFooter aside={aside} consent={{ checked: ticked, onChange: setTicked, label: "我知悉按实际用量计费" }}>
          <button type="button" className="btn pri" disabled={!ticked}>
            确认
          </button>
        </CardFooter>
      </div>
    );
  }

  it("puts the consent box before the buttons it unlocks, then the note at the right", () => {
    const foot = mount(<Foot aside="阻塞卡 · 两步确认" />).container.querySelector(".dfoot") as HTMLElement;
    // Tab reaches the box first, so a keyboard user ticks it and then finds the button enabled.
    expect([...foot.children].map((child) => child.className)).toEqual(["ck decl", "btn pri", "note aside"]);
    expect(texts(foot, ".decl")).toEqual(["我知悉按实际用量计费"]);
  });

  it("hands the ticks to the card", () => {
    const foot = mount(<Foot />).container;
    expect(foot.querySelector(".aside")).toBeNull();
    expect(button(foot, "确认")?.disabled).toBe(true);
    click(foot.querySelector("input[type=checkbox]"));
    expect(button(foot, "确认")?.disabled).toBe(false);
  });
});
