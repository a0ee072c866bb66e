import { act, useState } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { button, click, mount, unmountAll } from "../test/render";
import { Modal } from "./Modal";
import { wrappedFocus } from "./modalFocus";

afterEach(unmountAll);

describe("wrappedFocus", () => {
  it.each<[string, number, number, boolean, number | null]>([
    ["Tab on the last control goes to the first", 3, 2, false, 0],
    ["Shift+Tab on the first control goes to the last", 3, 0, true, 2],
    ["Tab between controls is the browser's own", 3, 1, false, null],
    ["Shift+Tab between controls is the browser's own", 3, 1, true, null],
    ["Tab from the dialog itself goes to the first control", 3, -1, false, 0],
    ["Shift+Tab from the dialog itself goes to the last control", 3, -1, true, 2],
    ["with one control, Tab stays on it", 1, 0, false, 0],
    ["with no control, nothing to move to", 0, -1, false, null],
  ])("%s", (_case, count, current, backwards, target) => {
    expect(wrappedFocus(count, current, backwards)).toBe(target);
  });
});

function key(target: Element | null, init: KeyboardEventInit): KeyboardEvent {
  const event = new KeyboardEvent("keydown", { bubbles: true, cancelable: true, ...init });
  act(() => void target?.dispatchEvent(event));
  return event;
}

const focused = () => document.activeElement;

function Fields({ onClose }: { readonly onClose?: () => void }) {
  return (
    <Modal onClose={onClose} aria-label="测试">
      <p>说明</p>
      <button type="button" disabled>
        不可用
      </button>
      <input aria-label="名称" />
      <textarea aria-label="问题" />
      <button type="button">确定</button>
    </Modal>
  );
}

describe("Modal", () => {
  it("focuses its first field when it opens", () => {
    const view = mount(<Fields />).container;
    expect(focused()).toBe(view.querySelector("input"));
  });

  it("focuses itself when it has no field, and Tab then reaches its first control", () => {
    const view = mount(
      <Modal aria-label="只有按钮">
        <button type="button">一</button>
        <button type="button">二</button>
      </Modal>,
    ).container;
    const dialog = view.querySelector('[role="dialog"]');
    expect(focused()).toBe(dialog);
    const event = key(dialog, { key: "Tab" });
    expect(event.defaultPrevented).toBe(true);
    expect(focused()).toBe(button(view, "一"));
  });

  it("keeps Tab and Shift+Tab inside, skipping disabled controls", () => {
    const view = mount(<Fields />).container;
    const last = button(view, "确定");
    last?.focus();
    expect(key(last, { key: "Tab" }).defaultPrevented).toBe(true);
    expect(focused()).toBe(view.querySelector("input"));
    key(focused(), { key: "Tab", shiftKey: true });
    expect(focused()).toBe(last);
    expect(key(view.querySelector("textarea"), { key: "Tab" }).defaultPrevented).toBe(false);
  });

  it.each<[string, KeyboardEventInit, number]>([
    ["closes on Escape", { key: "Escape" }, 1],
    ["stays open on Escape while an input method composes", { key: "Escape", isComposing: true }, 0],
    ["stays open on other keys", { key: "Enter" }, 0],
  ])("%s", (_case, init, closes) => {
    const onClose = vi.fn();
    const view = mount(<Fields onClose={onClose} />).container;
    key(view.querySelector("textarea"), init);
    expect(onClose).toHaveBeenCalledTimes(closes);
  });

  it("without a close function ignores Escape and the mask", () => {
    const view = mount(<Fields />).container;
    key(view.querySelector("input"), { key: "Escape" });
    click(view.querySelector(".modal-mask"));
    expect(view.querySelector('[role="dialog"]')).not.toBeNull();
  });

  it("closes on a click on the mask, not inside the dialog", () => {
    const onClose = vi.fn();
    const view = mount(<Fields onClose={onClose} />).container;
    click(view.querySelector("p"));
    expect(onClose).not.toHaveBeenCalled();
    click(view.querySelector(".modal-mask"));
    expect(onClose).toHaveBeenCalledOnce();
  });

  it("gives the focus back to where it was when it closes", () => {
    function Opener() {
      const [open, setOpen] = useState(false);
      return (
        <>
          <button type="button" onClick={() => setOpen(true)}>
            打开
          </button>
          {open && <Fields onClose={() => setOpen(false)} />}
        </>
      );
    }
    const view = mount(<Opener />).container;
    const opener = button(view, "打开");
    opener?.focus();
    click(opener);
    expect(focused()).toBe(view.querySelector("input"));
    key(focused(), { key: "Escape" });
    expect(view.querySelector('[role="dialog"]')).toBeNull();
    expect(focused()).toBe(opener);
  });
});
