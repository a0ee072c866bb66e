import { afterEach, describe, expect, it, vi } from "vitest";
import { button, click, mount, unmountAll } from "../../test/render";
import { EngineErrorBox, EngineFailureBox, EngineUnreachableBox, JobProgress } from "./EngineWidgets";

afterEach(() => {
  unmountAll();
  vi.unstubAllGlobals();
  window.localStorage.clear();
});

describe("the engine widgets", () => {
  it("names the engine's address and start script and offers a retry", () => {
    const retry = vi.fn();
    const view = mount(<EngineUnreachableBox onRetry={retry} />).container;
    expect(view.querySelector(".errbox span")?.textContent).toBe(
      "本机分析引擎未启动（127.0.0.1:5320）。请先启动 trenq-engine/run.sh，再点重试。",
    );
    click(button(view, "重试"));
    expect(retry).toHaveBeenCalledOnce();
  });

  it.each([
    [null, "⏳ 导入中", null, "0%"],
    [{ status: "running", progress: 0.426, note: "读表" }, "⏳ 导入中", "running · 43% · 读表", "43%"],
    [{ status: "running", progress: 3, note: "" }, "⏳ 导入中", "running · 100%", "100%"],
    [{ status: "queued", progress: -1 }, "⏳ 导入中", "queued · 0%", "0%"],
  ])("shows the job %j as a clamped bar", (job, chip, line, width) => {
    const view = mount(<JobProgress job={job} label="导入中" />).container;
    expect(view.querySelector(".chip")?.textContent).toBe(chip);
    expect(view.querySelector(".dim")?.textContent ?? null).toBe(line);
    expect((view.querySelector(".bar > i") as HTMLElement).style.width).toBe(width);
  });

  it.each([
    ["http_503", "引擎请求失败", "引擎请求失败（http_503） · 本机引擎可能正在重启或无响应，稍后重试"],
    ["http_510", "引擎请求失败", "引擎请求失败（http_510）"],
    ["http_5030", "x", "x（http_5030）"],
    ["dataset_missing", "本机项目里还没有数据集", "本机项目里还没有数据集（dataset_missing）"],
  ])("shows the stored error %s with its code", (code, message, text) => {
    const view = mount(<EngineErrorBox err={{ code, message }} />).container;
    expect(view.querySelector(".errbox span")?.textContent).toBe(text);
    expect(button(view, "重试")).toBeNull();
  });

  it("shows the unreachable box for an engine that is down, its retry running the action", () => {
    const retry = vi.fn();
    const view = mount(<EngineErrorBox err={{ code: "engine_unreachable", message: "x" }} onRetry={retry} />).container;
    expect(view.textContent).toContain("本机分析引擎未启动");
    click(button(view, "重试"));
    expect(retry).toHaveBeenCalledOnce();
  });

  it.each([
    ["an unreachable engine with a step to repeat", true, true, "retry"],
    ["an unreachable engine with nothing to repeat: the button hides the box", true, false, "dismiss"],
    ["an error with a step to repeat", false, true, "retry"],
    ["an error with nothing to repeat: no button", false, false, null],
  ])("a failed step: %s", (_, unreachable, repeatable, pressed) => {
    const retry = vi.fn();
    const dismiss = vi.fn();
    const failure = { text: "插补器不收敛（impute_failed）", unreachable };
    const view = mount(<EngineFailureBox failure={failure} onRetry={repeatable ? retry : undefined} onDismiss={dismiss} />).container;
    expect(view.textContent?.includes("本机分析引擎未启动")).toBe(unreachable);
    expect(view.textContent?.includes("插补器不收敛")).toBe(!unreachable);
    const button_ = button(view, "重试");
    if (pressed === null) {
      expect(button_).toBeNull();
      return;
    }
    click(button_);
    expect([retry.mock.calls.length, dismiss.mock.calls.length]).toEqual(pressed === "retry" ? [1, 0] : [0, 1]);
  });
});
