import { afterEach, describe, expect, it, vi } from "vitest";
import { button, click, mount, unmountAll } from "../../test/render";
import { EngineUnreachableBox, JobProgress } from "./EngineWidgets";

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
});
