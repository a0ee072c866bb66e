import { afterEach, describe, expect, it, vi } from "vitest";
import { RequestError } from "../../api/errors";
import { SURVEY_CONTEXT, ruleWith } from "../../test/preparation";
import { installFetch, json, routes, type Reply } from "../../test/fakeFetch";
import type { CardContext } from "../shared/context";
import { loadDatasetProfile } from "../shared/loadProfile";
import { requestJoinPlan, startExecution, type ExecutionRequest } from "./operations";
import { SKIP_RULE } from "./rules";

afterEach(() => {
  vi.unstubAllGlobals();
});

const context: CardContext = { ...SURVEY_CONTEXT, survey_design: null };
const rules = [ruleWith({ rule_id: "CL02", enabled: true }), ruleWith({ rule_id: "CL08", enabled: false })];
const EXECUTE = "POST /local/projects/prj_1/clean/execute";
const badRule = json(422, { detail: { code: "bad_rule", message: "rules[0].rule_id 必须是文本" } });

const request = (fields: Partial<ExecutionRequest>): ExecutionRequest => ({
  projectId: "prj_1",
  mode: "run",
  rules,
  context,
  join: null,
  ...fields,
});

describe("starting the execution", () => {
  it("sends the enabled rules and the join, and answers the job's ticket", async () => {
    const sent = installFetch(routes({ [EXECUTE]: json(200, { job_id: "job_1" }) }));
    const join = { tables: ["nhanes.dr1tot"], join: "auto" as const };
    const ticket = await startExecution(request({ join }));
    expect(ticket.job_id).toBe("job_1");
    expect(sent[0]?.json).toEqual({ dataset_id: "ds_raw_1", rules: [rules[0]], supplement: join });
  });

  it("resends a refused skip once with no rules", async () => {
    const sent = installFetch(routes({ [EXECUTE]: [badRule, json(200, { job_id: "job_1" })] }));
    await expect(startExecution(request({ mode: "skip" }))).resolves.toMatchObject({ job_id: "job_1" });
    expect(sent.filter((r) => r.url.endsWith("/clean/execute")).map((r) => r.json)).toEqual([
      { dataset_id: "ds_raw_1", rules: [SKIP_RULE] },
      { dataset_id: "ds_raw_1", rules: [] },
    ]);
  });

  it.each<[string, ExecutionRequest["mode"], Reply]>([
    ["a run's bad rule", "run", badRule],
    ["a skip refused for another reason", "skip", json(409, { detail: { code: "busy", message: "引擎忙" } })],
  ])("ends on %s without a second request", async (_case, mode, reply) => {
    const sent = installFetch(routes({ [EXECUTE]: reply }));
    await expect(startExecution(request({ mode }))).rejects.toBeInstanceOf(RequestError);
    expect(sent).toHaveLength(1);
  });
});

describe("reading around the plan", () => {
  it("refuses a join plan it cannot read", async () => {
    installFetch(routes({ "POST /local/projects/prj_1/supplement/plan": json(200, { tables: [] }) }));
    await expect(requestJoinPlan("prj_1", "ds_raw_1")).rejects.toMatchObject({ code: "bad_plan" });
  });

  it("does without the columns when the project cannot be read", async () => {
    installFetch(() => "network-down");
    await expect(loadDatasetProfile("prj_1", "ds_raw_1")).resolves.toEqual({ columns: [], n_rows: 0 });
  });
});
