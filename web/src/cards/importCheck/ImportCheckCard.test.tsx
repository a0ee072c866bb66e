import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setSession } from "../../api/session";
import type { Card } from "../../projects/model";
import { installFetch, json, routes, type SentRequest } from "../../test/fakeFetch";
import { cardWith, projectWith } from "../../test/projects";
import { button, click, settle, texts, unmountAll } from "../../test/render";
import { renderCard } from "../../test/renderCard";

const columns = (n: number) => Array.from({ length: n }, (_, i) => ({ name: `c${i}`, dtype: "float64", n_missing: 0, n_unique: i }));

const RESULT = {
  dataset_id: "ds_raw_1",
  package_id: "pkg_1",
  database_id: "nhanes",
  checks: [
    { name: "checksum", status: "pass" },
    { name: "survey_columns", status: "skipped", detail: "未检查" },
  ],
  profile_summary: { n_rows: 900, n_cols: 15, columns: columns(15) },
  shape: "long",
  leakage_flags: [],
  upstream_transforms: [],
  survey_design: null,
  disclosures: [],
};

let sent: SentRequest[];

function c05(data: Record<string, unknown>): Card {
  return cardWith({
    id: "card_c05",
    kind: "import_check",
    stage: "dataset_ready",
    title: "C05 导入校验",
    data: { platform_dataset_id: "ds_p", dataset_id: "ds_p", package_sha256: "a".repeat(64), ...data },
  });
}

const open = (card: Card) => renderCard(projectWith({ stage: "dataset_ready", cards: [card] }));

async function drain() {
  for (let i = 0; i < 6; i += 1) await settle();
}

beforeEach(() => {
  setSession("tok_c05", { email: "lin@example.org" });
  sent = installFetch(
    routes({
      "POST /local/projects/prj_test0001/package": json(200, { job_id: "job_1", status: "queued", progress: 0 }),
      "GET /local/jobs/job_1": json(200, { job_id: "job_1", status: "succeeded", progress: 1, result: RESULT }),
    }),
  );
});

afterEach(() => {
  unmountAll();
  vi.unstubAllGlobals();
  window.localStorage.clear();
});

describe("the import check card", () => {
  it("imports by engine pull with the platform id, the token and the hash, and stores the result", async () => {
    const { view, storedCard, toast } = open(c05({ dataset_id: "ds_p", platform_dataset_id: "" }));
    expect(texts(view, ".dbody .kvline span")[0]).toBe("platform dataset_id");
    click(button(view, "导入到本机引擎"));
    await drain();
    const pull = sent.find((r) => r.method === "POST");
    expect(pull?.json).toEqual({
      download_url: expect.stringMatching(/\/api\/research\/datasets\/ds_p\/download\/content$/),
      bearer_token: "tok_c05",
      package_sha256: "a".repeat(64),
    });
    expect(storedCard("card_c05")?.data).toMatchObject({
      platform_dataset_id: "ds_p",
      dataset_id: "ds_raw_1",
      import_job_id: "job_1",
      summary: "已导入 · 900 行 × 15 列",
    });
    expect(toast).toHaveBeenCalledWith("ok", "交付包已导入本机引擎");
  });

  it("shows 12 profile rows until expanded, a skipped check as a warning, and no disclosures", async () => {
    const { view } = open(c05({ dataset_id: "ds_raw_1", import_result: RESULT }));
    expect(view.querySelectorAll("[data-testid=profile-table] tbody tr")).toHaveLength(12);
    click(button(view, "其余 3 列"));
    expect(view.querySelectorAll("[data-testid=profile-table] tbody tr")).toHaveLength(15);
    expect(button(view, "收起")).not.toBeNull();
    expect(view.querySelector("[data-check=survey_columns] .ic")?.textContent).toBe("⚠");
    expect(texts(view, "h4")).toContain("DISCLOSURES · 0 条");
    expect(view.textContent).toContain("无额外披露。");
    expect(view.textContent).toContain("无抽样设计列：描述统计与推断按未加权处理。");
  });

  it("names controlled data first, counting it among the disclosures", () => {
    const { view } = open(c05({ dataset_id: "ds_raw_1", import_result: { ...RESULT, database_id: "mimic-iv" } }));
    expect(texts(view, "h4")).toContain("DISCLOSURES · 1 条");
    expect(view.querySelector("[data-testid=controlled-disclosure]")).not.toBeNull();
    expect(view.textContent).not.toContain("无额外披露。");
  });

  it("accepts only once ticked, storing the warnings and opening C13", async () => {
    const { view, storedCard } = open(c05({ dataset_id: "ds_raw_1", import_result: RESULT }));
    expect(button(view, "接受并继续")?.disabled).toBe(true);
    click(view.querySelector(".dfoot input[type=checkbox]"));
    click(button(view, "接受并继续"));
    await drain();
    expect(storedCard("card_c05")).toMatchObject({ status: "confirmed", data: { accepted_warnings: ["survey_columns"] } });
    expect(storedCard()?.kind).toBe("import_check");
  });

  it("shows the engine-unreachable box when the engine is down, and keeps the card as it was", async () => {
    installFetch(routes({}));
    const { view, storedCard } = open(c05({}));
    const before = storedCard("card_c05");
    click(button(view, "导入到本机引擎"));
    await drain();
    expect(view.textContent).toContain("本机分析引擎未启动（");
    expect(storedCard("card_c05")).toEqual(before);
  });

  it("shows a failed import job with the error and its code", async () => {
    installFetch(
      routes({
        "POST /local/projects/prj_test0001/package": json(200, { job_id: "job_2" }),
        "GET /local/jobs/job_2": json(200, { status: "failed", error: { code: "bad_package", message: "无法解压" } }),
      }),
    );
    const { view } = open(c05({}));
    click(button(view, "导入到本机引擎"));
    await drain();
    expect(view.querySelector(".errbox")?.textContent).toContain("导入失败：无法解压（bad_package）");
    expect(button(view, "重试")).not.toBeNull();
  });
});
