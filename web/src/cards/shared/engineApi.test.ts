import { afterEach, describe, expect, it, vi } from "vitest";
import { RequestError } from "../../api/errors";
import { setSession } from "../../api/session";
import { installFetch, json, routes } from "../../test/fakeFetch";
import { isEngineUnreachable, jobPercent, requestEnginePull } from "./engineApi";

afterEach(() => {
  vi.unstubAllGlobals();
  window.localStorage.clear();
});

describe("the engine as the cards see it", () => {
  it("tells an unreachable engine from other failures", () => {
    expect([
      isEngineUnreachable(new RequestError(0, "engine_unreachable", "x")),
      isEngineUnreachable(new RequestError(0, "timeout", "x")),
      isEngineUnreachable(new Error("engine_unreachable")),
    ]).toEqual([true, false, false]);
  });

  it.each<[string, { progress?: number } | null, number]>([
    ["no job", null, 0],
    ["no progress yet", {}, 0],
    ["a fraction", { progress: 0.426 }, 43],
    ["above 1", { progress: 3 }, 100],
    ["below 0", { progress: -1 }, 0],
    ["not a number", { progress: Number.NaN }, 0],
  ])("%s is %s percent", (_case, job, percent) => {
    expect(jobPercent(job)).toBe(percent);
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
