import { describe, expect, it } from "vitest";
import { RequestError } from "../../api/errors";
import { addMessage, patchCard, type Project } from "../../projects/model";
import { cardWith, projectWith } from "../../test/projects";
import { finishJob, forgetJob, jobStop, lostJobError, rememberJob, storedJobOf, stuckJobError, type JobStop } from "./engineJob";

const KEPT = { job_id: "job_1", params: { mode: "skip" }, started_at: "2025-06-01T08:00:00.000Z" };

function projectHolding(stored: unknown): Project {
  return projectWith({ cards: [cardWith({ id: "card_a", kind: "describe", data: { summary: "s", engine_job: stored } })] });
}

const storedIn = (project: Project) => storedJobOf(project.cards[0]?.data ?? {});

describe("the job kept on a card", () => {
  it.each<[string, unknown, ReturnType<typeof storedJobOf>]>([
    ["a whole record", KEPT, KEPT],
    ["a record without params or start", { job_id: "job_1" }, { job_id: "job_1", params: {}, started_at: "" }],
    ["params that are no object", { job_id: "job_1", params: [1], started_at: "x" }, { job_id: "job_1", params: {}, started_at: "x" }],
    ["an empty id", { job_id: "", params: {} }, null],
    ["an id that is no text", { job_id: 7 }, null],
    ["none", null, null],
    ["a text", "job_1", null],
  ])("reads %s", (_case, stored, read) => {
    expect(storedJobOf({ engine_job: stored })).toEqual(read);
  });

  it("is kept beside the card's other data and let go only by its own id", () => {
    const kept = rememberJob("card_a", KEPT)(projectHolding(null));
    expect(kept.cards[0]?.data).toEqual({ summary: "s", engine_job: KEPT });
    expect(forgetJob("card_a", "job_other")(kept)).toBe(kept);
    expect(storedIn(forgetJob("card_a", "job_1")(kept))).toBeNull();
    expect(forgetJob("card_b", "job_1")(kept)).toBe(kept);
  });
});

describe("recording a job's outcome", () => {
  const record = (project: Project) => addMessage(patchCard("card_a", { status: "confirmed" })(project), "system", "done");

  it("records it and lets go of the job in one change", () => {
    const { project, recorded } = finishJob("card_a", "job_1", record)(projectHolding(KEPT));
    expect(recorded).toBe(true);
    expect(project.cards[0]?.status).toBe("confirmed");
    expect(project.messages.map((m) => m.text)).toEqual(["done"]);
    expect(storedIn(project)).toBeNull();
  });

  it.each<[string, unknown]>([
    ["already recorded (the job was let go)", null],
    ["the card holds another job", { ...KEPT, job_id: "job_2" }],
  ])("records nothing when %s", (_case, stored) => {
    const before = projectHolding(stored);
    expect(finishJob("card_a", "job_1", record)(before)).toEqual({ project: before, recorded: false });
  });

  it("lets go of the job even when the change finds nothing to record", () => {
    const { project, recorded } = finishJob("card_a", "job_1", (p) => p)(projectHolding(KEPT));
    expect(recorded).toBe(false);
    expect(storedIn(project)).toBeNull();
  });
});

describe("how following a job stopped", () => {
  const failed = { status: "failed" };
  const running = { status: "running" };
  const engineFailed = new RequestError(500, "http_500", "本机引擎请求失败（HTTP 500）");
  // [case, error, the last record of this follow, whether the previous follow stopped "failing", stop]
  it.each<[string, unknown, { status: string } | null, boolean, JobStop]>([
    ["the job failed", new RequestError(500, "disk_full", "磁盘已满"), failed, false, "ended"],
    ["the job failed after a failing follow", new RequestError(500, "disk_full", "磁盘已满"), failed, true, "ended"],
    ["the job was cancelled", new RequestError(499, "job_cancelled", "本机作业已取消"), { status: "cancelled" }, false, "ended"],
    ["the engine does not know the job", new RequestError(404, "job_not_found", "作业不存在"), null, false, "lost"],
    ["the engine forgot it while running", new RequestError(404, "http_404", "本机引擎请求失败（HTTP 404）"), running, false, "lost"],
    ["the engine is down", new RequestError(0, "engine_unreachable", "本机分析引擎未启动（127.0.0.1:5320）"), running, false, "interrupted"],
    ["the engine is still down", new RequestError(0, "engine_unreachable", "本机分析引擎未启动（127.0.0.1:5320）"), null, true, "interrupted"],
    ["the poll timed out", new RequestError(0, "timeout", "本机引擎响应超时"), null, false, "interrupted"],
    ["the engine answered 500 for a running job", engineFailed, running, false, "failing"],
    ["the engine answered 500 at the first poll", engineFailed, null, false, "failing"],
    ["the engine failed to answer", new RequestError(502, "http_502", "本机引擎请求失败（HTTP 502）"), running, false, "failing"],
    ["the engine answered 500 again at once", engineFailed, null, true, "stuck"],
    ["the engine failed otherwise again at once", new RequestError(503, "http_503", "本机引擎请求失败（HTTP 503）"), null, true, "stuck"],
    ["the engine answered 500 again after a record", engineFailed, running, true, "failing"],
    ["the engine refused the poll", new RequestError(401, "bad_boot_token", "缺少或错误的 boot token"), null, false, "ended"],
    ["a record without a status", new RequestError(200, "invalid_response", "响应缺少字段（HTTP 200 · status）"), null, false, "ended"],
    ["an error that is no request error", new Error("boom"), null, true, "ended"],
  ])("%s: %s", (_case, error, last, failedBefore, stop) => {
    expect(jobStop(error, last, failedBefore)).toBe(stop);
  });

  it("names a lost or stuck job so that the card's error says to retry", () => {
    expect(lostJobError()).toMatchObject({ status: 404, code: "job_lost", message: "本机引擎里已没有这个作业（引擎可能重启过），请重试" });
    expect(stuckJobError(500)).toMatchObject({
      status: 500,
      code: "job_stuck",
      message: "本机引擎一再无法答复这个作业（HTTP 500），已放弃它；请重试，重新开始这一步",
    });
  });
});
