import { afterEach, describe, expect, it, vi } from "vitest";
import { definePageGlobal, installFetch, json, routes, setPageHidden, text, watch, type Reply } from "../test/fakeFetch";
import { EngineApi, engineFile, engineRequest, jsonPost, pollEngineJob, type EngineJob } from "./engine";
import { RequestError } from "./errors";

const cleanups: Array<() => void> = [];
afterEach(() => {
  cleanups.splice(0).forEach((cleanup) => cleanup());
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe("engineRequest", () => {
  // The answers of real engines' web frameworks among them: Starlette's and
  // aiohttp's plain page of a crash, FastAPI's refusal whose detail is a text,
  // aiohttp's own size limit answered in text.
  it.each<[string, Reply, number, string, string]>([
    ["no answer", "network-down", 0, "engine_unreachable", "本机分析引擎未启动（127.0.0.1:5320）"],
    ["a text detail", json(404, { detail: "Not Found" }), 404, "http_404", "Not Found"],
    [
      "a package too large for FastAPI",
      json(413, { detail: "Package too large (limit 100 MB)" }),
      413,
      "http_413",
      "Package too large (limit 100 MB)",
    ],
    ["a detail record", json(409, { detail: { code: "busy", message: "忙" } }), 409, "busy", "忙"],
    ["a detail record without a message", json(422, { detail: { code: "bad_rule" } }), 422, "bad_rule", "本机引擎请求失败（HTTP 422）"],
    ["an empty failure", text(500, ""), 500, "http_500", "本机引擎请求失败（HTTP 500）"],
    [
      "Starlette's page of a crash",
      text(500, "Internal Server Error"),
      500,
      "invalid_json",
      "本机引擎内部错误（HTTP 500 · Internal Server Error），请查看引擎日志后重试",
    ],
    [
      "aiohttp's page of a crash",
      text(500, "500 Internal Server Error\n\nServer got itself in trouble"),
      500,
      "invalid_json",
      "本机引擎内部错误（HTTP 500 · 500 Internal Server Error Server got itself in trouble），请查看引擎日志后重试",
    ],
    [
      "aiohttp's own size limit",
      text(413, "Maximum request body size 1048576 exceeded, actual body size 1048577"),
      413,
      "invalid_json",
      "本机引擎的回答不是 JSON（HTTP 413 · Maximum request body size 1048576 exceeded, actual body size 1048577）",
    ],
    [
      "a titled failure page",
      text(503, "<title>Service Unavailable</title>"),
      503,
      "invalid_json",
      "本机引擎内部错误（HTTP 503 · Service Unavailable），请查看引擎日志后重试",
    ],
    ["a failure page with nothing to show", text(404, "<html></html>"), 404, "invalid_json", "本机引擎的回答不是 JSON（HTTP 404）"],
  ])("and engineFile reject %s alike", async (_case, reply, status, code, message) => {
    installFetch(() => reply);
    for (const call of [() => engineRequest("/projects/p"), () => engineFile("/projects/p/artifacts/a?variant=full")]) {
      const error = await call().catch((e: unknown) => e);
      expect(error).toBeInstanceOf(RequestError);
      expect(error).toMatchObject({ status, code, message });
    }
  });

  it("outside the shell sends to /local without a token and resolves to the answer", async () => {
    const sent = installFetch(() => json(200, { job_id: "j1" }));
    await expect(engineRequest("/projects/p/describe", jsonPost({ a: 1 }))).resolves.toEqual({ job_id: "j1" });
    expect(sent).toEqual([
      {
        method: "POST",
        url: "/local/projects/p/describe",
        headers: { "Content-Type": "application/json" },
        body: '{"a":1}',
        json: { a: 1 },
      },
    ]);
  });

  it("in the shell sends to the engine's port with the boot token and names that port when unreachable", async () => {
    cleanups.push(definePageGlobal("__TRENQ__", Object.freeze({ port: 61234, bootToken: "tok" })));
    vi.resetModules();
    const shell = await import("./engine");
    const sent = installFetch(() => "network-down");
    await expect(shell.engineRequest("/jobs/j1")).rejects.toMatchObject({
      message: "本机分析引擎未启动（127.0.0.1:61234）",
    });
    expect(sent).toMatchObject([{ url: "http://127.0.0.1:61234/local/jobs/j1", headers: { "x-boot-token": "tok" } }]);
  });

  it.each([
    ["its time-out", undefined, 120_000],
    ["a time-out of its own", 15_000, 15_000],
  ])("gives up after %s", async (_case, timeoutMs, limit) => {
    vi.useFakeTimers();
    installFetch(() => "hang");
    const call = watch(engineRequest("/x", {}, timeoutMs));
    await vi.advanceTimersByTimeAsync(limit - 1);
    expect(call.state()).toBe("pending");
    await vi.advanceTimersByTimeAsync(1);
    expect(call.error()).toMatchObject({ status: 0, code: "timeout", message: "本机引擎响应超时" });
  });

  it.each([
    ["aborts during the request", false],
    ["aborted before it", true],
  ])("stops when the caller %s", async (_case, early) => {
    const sent = installFetch(() => "hang");
    const controller = new AbortController();
    if (early) controller.abort();
    const call = engineRequest("/x", {}, undefined, controller.signal);
    controller.abort();
    await expect(call).rejects.toMatchObject({ code: "timeout", message: "本机引擎响应超时" });
    expect(sent).toHaveLength(early ? 0 : 1);
  });
});

describe("pollEngineJob", () => {
  const running: EngineJob = { status: "running", progress: 0.5, note: "" };

  async function poll(records: readonly unknown[]) {
    vi.useFakeTimers();
    const sent = installFetch(routes({ "GET /local/jobs/j 1": records.map((record) => json(200, record)) }));
    const updates: EngineJob[] = [];
    const call = watch(pollEngineJob("j 1", (job) => updates.push(job)));
    await vi.advanceTimersByTimeAsync(60_000);
    return { call, sent, updates };
  }

  it("follows the job to its result, handing every record on", async () => {
    const { call, sent, updates } = await poll([running, running, { status: "succeeded", result: { dataset_id: "d" } }]);
    expect(call.value()).toEqual({ dataset_id: "d" });
    expect(sent).toHaveLength(3);
    expect(updates.map((job) => job.status)).toEqual(["running", "running", "succeeded"]);
  });

  it.each<[string, unknown, number, string, string]>([
    ["failed with its error", { status: "failed", error: { code: "bad_rule", message: "规则无效" } }, 500, "bad_rule", "规则无效"],
    ["failed with no error", { status: "failed", error: null }, 500, "job_failed", "本机作业失败"],
    ["failed with an empty error", { status: "failed", error: {} }, 500, "job_failed", "本机作业失败"],
    ["cancelled", { status: "cancelled" }, 499, "job_cancelled", "本机作业已取消"],
  ])("rejects a job %s", async (_case, record, status, code, message) => {
    const { call } = await poll([running, record]);
    expect(call.error()).toBeInstanceOf(RequestError);
    expect(call.error()).toMatchObject({ status, code, message });
  });

  it.each<[string, Reply, string]>([
    ["not JSON", text(200, "<b>proxy</b>"), "invalid_json"],
    ["without a status", json(200, { progress: 1 }), "invalid_response"],
    ["a failure", json(404, { detail: "Not Found" }), "http_404"],
  ])("ends at once on an answer that is %s", async (_case, reply, code) => {
    vi.useFakeTimers();
    const sent = installFetch(() => reply);
    const call = watch(pollEngineJob("j"));
    await vi.advanceTimersByTimeAsync(10_000);
    expect(call.error()).toMatchObject({ code });
    expect(sent).toHaveLength(1);
  });

  it.each([
    ["shown", false, 1_500],
    ["hidden", true, 4_500],
  ])("while the page is %s asks every %i ms", async (_case, hidden, interval) => {
    vi.useFakeTimers();
    cleanups.push(setPageHidden(hidden));
    const sent = installFetch(() => json(200, running));
    watch(pollEngineJob("j"));
    await vi.advanceTimersByTimeAsync(interval - 1);
    expect(sent).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(sent).toHaveLength(2);
  });
});

describe("EngineApi", () => {
  it.each<[string, () => unknown, string, string, unknown]>([
    ["cleanExecute without a supplement", () => EngineApi.cleanExecute("p", "d", []), "POST", "/local/projects/p/clean/execute", { dataset_id: "d", rules: [] }],
    [
      "cleanExecute with a supplement",
      () => EngineApi.cleanExecute("p", "d", [], { table: "t" }),
      "POST",
      "/local/projects/p/clean/execute",
      { dataset_id: "d", rules: [], supplement: { table: "t" } },
    ],
    ["cancelRun", () => EngineApi.cancelRun("p", "r"), "POST", "/local/projects/p/runs/r/cancel", undefined],
    ["run", () => EngineApi.run("p", "r"), "GET", "/local/projects/p/runs/r", undefined],
  ])("%s", async (_case, call, method, url, body) => {
    const sent = installFetch(() => json(200, { job_id: "j1" }));
    await call();
    expect(sent).toMatchObject([{ method, url }]);
    expect(sent[0]?.json).toEqual(body);
  });

  it("uploads a package as the form field file under the given name", async () => {
    const sent = installFetch(() => json(200, { job_id: "j" }));
    await EngineApi.importPackage("p", new Blob(["zip"]), "pkg.zip");
    const form = sent[0]?.body as FormData;
    expect((form.get("file") as File).name).toBe("pkg.zip");
    expect(sent[0]?.headers).toEqual({});
  });

  it("links an artifact for the browser to fetch", () => {
    expect(EngineApi.artifactUrl("p", "a")).toBe("/local/projects/p/artifacts/a?variant=full");
    expect(EngineApi.artifactUrl("p", "a", "thumb")).toBe("/local/projects/p/artifacts/a?variant=thumb");
  });
});

describe("the engine operations' answers", () => {
  const file = new Blob(["zip"]);
  const ticket = { job_id: "j1", status: "queued" };
  // Each operation, an answer that fits it, and one that does not.
  it.each<[string, () => Promise<unknown>, unknown, unknown, string]>([
    ["project", () => EngineApi.project("p"), { datasets: [] }, [], "响应格式不符（HTTP 200）"],
    ["importPackage", () => EngineApi.importPackage("p", file, "a.zip"), ticket, { status: "queued" }, "响应缺少字段（HTTP 200 · job_id）"],
    ["cleanDetect", () => EngineApi.cleanDetect("p", "d"), { rules: [] }, null, "响应格式不符（HTTP 200）"],
    ["cleanPreview", () => EngineApi.cleanPreview("p", "d", []), { rows_before: 3 }, "ok", "响应格式不符（HTTP 200）"],
    ["cleanExecute", () => EngineApi.cleanExecute("p", "d", []), ticket, { job_id: "" }, "响应缺少字段（HTTP 200 · job_id）"],
    ["supplementPlan", () => EngineApi.supplementPlan("p", {}), { tables: [] }, 7, "响应格式不符（HTTP 200）"],
    ["imputeOptions", () => EngineApi.imputeOptions("p", "d"), { options: [] }, [{}], "响应格式不符（HTTP 200）"],
    ["imputeExecute", () => EngineApi.imputeExecute("p", {}), ticket, { job_id: 5 }, "响应缺少字段（HTTP 200 · job_id）"],
    ["describe", () => EngineApi.describe("p", {}), ticket, {}, "响应缺少字段（HTTP 200 · job_id）"],
    ["methodCandidates", () => EngineApi.methodCandidates("p", "d"), { families: [] }, null, "响应格式不符（HTTP 200）"],
    ["startRuns", () => EngineApi.startRuns("p", {}), {}, ["r1"], "响应格式不符（HTTP 200）"],
    ["runs", () => EngineApi.runs("p"), { runs: "none" }, null, "响应格式不符（HTTP 200）"],
    ["run", () => EngineApi.run("p", "r"), { run_id: "r", status: "running" }, ["r"], "响应格式不符（HTTP 200）"],
    ["report", () => EngineApi.report("p", {}), ticket, { id: "j1" }, "响应缺少字段（HTTP 200 · job_id）"],
  ])("%s", async (_case, call, fitting, wrong, message) => {
    installFetch(() => json(200, fitting));
    await expect(call()).resolves.toEqual(fitting);
    installFetch(() => json(200, wrong));
    const error = await call().catch((e: unknown) => e);
    expect(error).toBeInstanceOf(RequestError);
    expect(error).toMatchObject({ status: 200, code: "invalid_response", message });
  });

  it("an answer that is not JSON is an error, never data, named as the engine's", async () => {
    installFetch(() => text(200, "<html>proxy</html>"));
    await expect(EngineApi.runs("p")).rejects.toMatchObject({
      status: 200,
      code: "invalid_json",
      message: "本机引擎的回答不是 JSON（HTTP 200 · proxy）",
    });
  });

  it("an empty body is no answer, except where only success counts", async () => {
    installFetch(() => text(200, ""));
    await expect(EngineApi.run("p", "r")).rejects.toMatchObject({ code: "invalid_response" });
    await expect(EngineApi.cancelRun("p", "r")).resolves.toBeUndefined();
  });

  it("a job record without a status ends the poll with an error", async () => {
    installFetch(() => json(200, { job_id: "j1", progress: 0.5 }));
    await expect(pollEngineJob("j1")).rejects.toMatchObject({ code: "invalid_response", message: "响应缺少字段（HTTP 200 · status）" });
  });
});

describe("engineFile", () => {
  it("fetches an artifact's bytes with the engine's headers", async () => {
    const sent = installFetch(() => text(200, "PK\u0003\u0004docx"));
    const blob = await EngineApi.artifactFile("p", "rpt_1_docx");
    expect(await blob.text()).toBe("PK\u0003\u0004docx");
    expect(sent[0].url).toBe("/local/projects/p/artifacts/rpt_1_docx?variant=full");
  });

  it.each<[string, Reply, string]>([
    ["a missing file", json(404, { detail: "Not Found" }), "http_404"],
    ["no engine", "network-down", "engine_unreachable"],
  ])("rejects %s as a request error", async (_case, reply, code) => {
    installFetch(() => reply);
    await expect(engineFile("/projects/p/artifacts/a?variant=full")).rejects.toMatchObject({ code });
  });

  it("gives up after its time-out", async () => {
    vi.useFakeTimers();
    installFetch(() => "hang");
    const pending = watch(engineFile("/projects/p/artifacts/a", 1_000));
    await vi.advanceTimersByTimeAsync(1_000);
    expect(pending.state()).toBe("rejected");
    expect(pending.error()).toMatchObject({ code: "timeout" });
  });
});
