import { afterEach, describe, expect, it, vi } from "vitest";
import { RequestError } from "../../api/errors";
import { setSession } from "../../api/session";
import { installFetch, json, routes } from "../../test/fakeFetch";
import { button, click, mount, unmountAll } from "../../test/render";
import { isEngineUnreachable, requestEnginePull } from "./engineApi";
import { EngineUnreachableBox, JobProgress } from "./EngineWidgets";

afterEach(() => {
  unmountAll();
  vi.unstubAllGlobals();
  window.localStorage.clear();
});

describe("the engine helpers", () => {
  it("tells an unreachable engine from other failures", () => {
    expect([
      isEngineUnreachable(new RequestError(0, "engine_unreachable", "x")),
      isEngineUnreachable(new RequestError(0, "timeout", "x")),
      isEngineUnreachable(new Error("engine_unreachable")),
    ]).toEqual([true, false, false]);
  });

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

  it("asks the engine to pull a package with the user's token", async () => {
    setSession("tok", { email: "lin@example.org" });
    const sent = installFetch(routes({ "POST /local/projects/prj%2F1/package": json(200, { job_id: "j1" }) }));
    await expect(requestEnginePull("prj/1", "ds 1", "abc")).resolves.toEqual({ job_id: "j1" });
    expect(sent[0]?.json).toEqual({
      download_url: "https://platform.quillmoor.top/api/research/datasets/ds%201/download/content",
      bearer_token: "tok",
      package_sha256: "abc",
    });
  });

  it("refuses a pull answer that names no job to follow", async () => {
    installFetch(() => json(200, { status: "queued" }));
    await expect(requestEnginePull("p", "d", "")).rejects.toMatchObject({ code: "invalid_response" });
  });
});
