import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { addMessage, type Project } from "../../projects/model";
import { installFetch, json, requestsTo, routes, watch, type Reply, type SentRequest } from "../../test/fakeFetch";
import { cardWith, projectWith, storeProjects, storedProject } from "../../test/projects";
import { mount, settle, unmountAll } from "../../test/render";
import { useProjectState } from "../../workspace/useProjectState";
import { storedJobOf } from "./engineJob";
import { useEngineJob, type EngineJobControls } from "./useEngineJob";

const PID = "prj_test0001";
const POLL = "GET /local/jobs/job_1";
const KEPT = { job_id: "job_1", params: { group_by: "chd" }, started_at: "2025-06-01T08:00:00.000Z" };
const SUCCEEDED = json(200, { job_id: "job_1", status: "succeeded", progress: 1, result: { n: 1 } });

function storeCard(data: Record<string, unknown> = {}) {
  storeProjects(projectWith({ cards: [cardWith({ id: "card_a", kind: "describe", data })] }));
}

/** Shows the card as a view of the workspace would, and hands out its job controls as of the last render. */
function view(): () => EngineJobControls {
  let controls: EngineJobControls | null = null;
  function Probe() {
    const { project, update } = useProjectState(PID);
    const card = project?.cards[0];
    if (card === undefined) return null;
    controls = useEngineJob(card, update);
    return null;
  }
  mount(<Probe />);
  return () => {
    if (controls === null) throw new Error("the view shows no card");
    return controls;
  };
}

/** Runs `work` as React expects of anything that changes what a view shows. */
async function acting<T>(work: () => Promise<T> | T): Promise<T> {
  let out: T | undefined;
  await act(async () => {
    out = await work();
  });
  return out as T;
}

const storedJob = () => storedJobOf(storedProject(PID).cards[0]?.data ?? {});
const noted = (project: Project) => addMessage(project, "system", "recorded");
const step = (start = vi.fn(async () => ({ job_id: "job_1" }))) => ({ start, params: { group_by: "chd" }, read: (result: unknown) => result });

let sent: SentRequest[];

beforeEach(() => storeCard());

afterEach(() => {
  unmountAll();
  vi.unstubAllGlobals();
  window.localStorage.clear();
});

describe("a card's engine job", () => {
  it("is kept on the card while it runs, and let go of in the change that records its outcome", async () => {
    let answer: (reply: Reply) => void = () => undefined;
    sent = installFetch((request) => (request.url === "/local/jobs/job_1" ? new Promise<Reply>((done) => (answer = done)) : "network-down"));
    const controls = view();
    const running = await acting(() => watch(controls().run(step())));
    await settle();
    expect(storedJob()).toMatchObject({ job_id: "job_1", params: { group_by: "chd" } });
    expect(controls().shown).toEqual({ job_id: "job_1" });

    answer(SUCCEEDED);
    await settle();
    expect(running.value()).toEqual({ jobId: "job_1", params: { group_by: "chd" }, value: { n: 1 } });
    expect(await acting(() => controls().finish("job_1", noted))).toBe(true);
    expect(storedJob()).toBeNull();
    expect(storedProject(PID).messages.map((m) => m.text)).toEqual(["recorded"]);
    expect(requestsTo(sent, POLL)).toHaveLength(1);
  });

  it("held by the card is followed, never started again, with the params it was started with", async () => {
    storeCard({ engine_job: KEPT });
    sent = installFetch(routes({ [POLL]: SUCCEEDED }));
    const start = vi.fn(async () => ({ job_id: "job_2" }));
    const controls = view();
    const done = await acting(() => controls().run({ ...step(start), params: { group_by: null } }));
    expect(start).not.toHaveBeenCalled();
    expect(done).toEqual({ jobId: "job_1", params: { group_by: "chd" }, value: { n: 1 } });
  });

  it.each<[string, Reply, { code: string }, boolean]>([
    ["a failed job passes on its error and is let go", json(200, { status: "failed", error: { code: "disk_full", message: "磁盘已满" } }), { code: "disk_full" }, false],
    ["a job the engine does not know is lost and let go", json(404, { detail: { code: "job_not_found", message: "作业不存在" } }), { code: "job_lost" }, false],
    ["a job the engine could not be asked about is kept", "network-down", { code: "engine_unreachable" }, true],
  ])("%s", async (_case, reply, error, kept) => {
    storeCard({ engine_job: KEPT });
    installFetch(routes({ [POLL]: reply }));
    const controls = view();
    await expect(acting(() => controls().run(step()))).rejects.toMatchObject(error);
    expect(storedJob() !== null).toBe(kept);
  });

  describe("held by the card while the engine answers 500 for it", () => {
    const ENGINE_FAILED = json(500, { detail: { code: "job_store_unreadable", message: "作业记录读不出" } });
    const JOB_2_DONE = json(200, { job_id: "job_2", status: "succeeded", progress: 1, result: { n: 2 } });

    it("is kept at the first failed follow, let go at the second, and the next run starts the step anew", async () => {
      storeCard({ engine_job: KEPT });
      sent = installFetch(routes({ [POLL]: [ENGINE_FAILED, ENGINE_FAILED, SUCCEEDED], "GET /local/jobs/job_2": JOB_2_DONE }));
      const start = vi.fn(async () => ({ job_id: "job_2" }));
      const controls = view();

      await expect(acting(() => controls().run(step(start)))).rejects.toMatchObject({ status: 500, code: "job_store_unreadable" });
      expect(storedJob()).toMatchObject({ job_id: "job_1" });
      await expect(acting(() => controls().run(step(start)))).rejects.toMatchObject({
        status: 500,
        code: "job_stuck",
        message: "本机引擎一再无法答复这个作业（HTTP 500），已放弃它；请重试，重新开始这一步",
      });
      expect(storedJob()).toBeNull();
      expect(start).not.toHaveBeenCalled();
      await settle();

      const done = await acting(() => controls().run(step(start)));
      expect(start).toHaveBeenCalledTimes(1);
      expect(done).toEqual({ jobId: "job_2", params: { group_by: "chd" }, value: { n: 2 } });
      expect(await acting(() => controls().finish("job_2", noted))).toBe(true);
      // The abandoned job, should it end after all, records nothing.
      expect(await acting(() => controls().finish("job_1", noted))).toBe(false);
      expect(storedProject(PID).messages.map((m) => m.text)).toEqual(["recorded"]);
      expect(requestsTo(sent, POLL)).toHaveLength(2);
    });

    it.each<[string, Reply[], string[]]>([
      ["a record between the failures", [ENGINE_FAILED, json(200, { job_id: "job_1", status: "running", progress: 0.5 }), ENGINE_FAILED], ["job_store_unreadable", "job_store_unreadable"]],
      ["the engine unreachable between them", [ENGINE_FAILED, "network-down", ENGINE_FAILED], ["job_store_unreadable", "engine_unreachable", "job_store_unreadable"]],
    ])("is kept while a follow shows it moving or cannot ask: %s", async (_case, replies, codes) => {
      storeCard({ engine_job: KEPT });
      installFetch(routes({ [POLL]: [...replies, SUCCEEDED] }));
      const start = vi.fn(async () => ({ job_id: "job_2" }));
      const controls = view();
      for (const code of codes) {
        await expect(acting(() => controls().run(step(start)))).rejects.toMatchObject({ code });
        await settle();
        expect(storedJob()).toMatchObject({ job_id: "job_1" });
      }
      await expect(acting(() => controls().run(step(start)))).resolves.toMatchObject({ jobId: "job_1", value: { n: 1 } });
      expect(start).not.toHaveBeenCalled();
    });

    it("followed by `track` is let go in the same way", async () => {
      storeCard({ engine_job: KEPT });
      installFetch(routes({ [POLL]: ENGINE_FAILED }));
      const controls = view();
      await expect(acting(() => controls().track("job_1"))).rejects.toMatchObject({ code: "job_store_unreadable" });
      expect(storedJob()).toMatchObject({ job_id: "job_1" });
      await expect(acting(() => controls().track("job_1"))).rejects.toMatchObject({ code: "job_stuck" });
      expect(storedJob()).toBeNull();
    });
  });

  it("whose result the card cannot read is let go", async () => {
    storeCard({ engine_job: KEPT });
    installFetch(routes({ [POLL]: SUCCEEDED }));
    const controls = view();
    const unreadable = () => {
      throw new Error("缺少 table1");
    };
    await expect(acting(() => controls().run({ ...step(), read: unreadable }))).rejects.toThrow("缺少 table1");
    expect(storedJob()).toBeNull();
  });

  it("followed by two views at once is polled once and recorded once", async () => {
    storeCard({ engine_job: KEPT });
    sent = installFetch(routes({ [POLL]: SUCCEEDED }));
    const first = view();
    const second = view();
    const [a, b] = await acting(() => Promise.all([first().run(step()), second().run(step())]));
    expect(requestsTo(sent, POLL)).toHaveLength(1);
    expect(await acting(() => [first().finish(a.jobId, noted), second().finish(b.jobId, noted)])).toEqual([true, false]);
    expect(storedProject(PID).messages).toHaveLength(1);
  });
});
