import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { describeProject, describeResult } from "../../test/preparation";
import { file, installFetch, json, routes, type Reply, type SentRequest } from "../../test/fakeFetch";
import { click, drain, mount } from "../../test/render";
import { clearCardTest, renderCard, signInWithoutRelay } from "../../test/renderCard";
import { setShellBridge } from "../../test/shellPage";
import { saveBlob } from "../../widgets/saveFile";
import { RunArtifacts } from "../results/RunArtifacts";
import { readRunResult } from "../results/rules";

// The page counts as inside the desktop shell while `page.inShell` is true.
const page = vi.hoisted(() => ({ inShell: true }));
vi.mock("../../runtime/config", async (importOriginal) => (await import("../../test/shellPage")).configInShell(await importOriginal(), page));
vi.mock("../../widgets/saveFile", async (importOriginal) => ({
  ...(await importOriginal<typeof import("../../widgets/saveFile")>()),
  saveBlob: vi.fn(),
}));

const PID = "prj_test0001";
const full = (artifactId: string) => `/local/projects/${PID}/artifacts/${artifactId}?variant=full`;

let sent: SentRequest[];
let table: Record<string, Reply | Reply[]>;
// The shell's command bridge: what the page asked of it.
const invoke = vi.fn<(command: string, args?: unknown) => Promise<unknown>>();
// Whether each click that reached the window had been taken over by the page.
let prevented: boolean[];
const noteClick = (event: MouseEvent) => {
  if (!(event.target instanceof Element) || event.target.closest("a") === null) return;
  prevented.push(event.defaultPrevented);
  event.preventDefault(); // the test page navigates nowhere
};

beforeEach(() => {
  page.inShell = true;
  prevented = [];
  invoke.mockReset().mockResolvedValue(null);
  setShellBridge(invoke);
  window.addEventListener("click", noteClick);
  signInWithoutRelay();
  table = {
    [`GET /local/projects/${PID}`]: json(200, { datasets: [] }),
    [`POST /local/projects/${PID}/describe`]: json(200, { job_id: "job_1" }),
    "GET /local/jobs/job_1": json(200, { status: "succeeded", progress: 1, result: describeResult() }),
    [`GET ${full("fig_age")}`]: file("png bytes", "image/png"),
    [`GET ${full("tab_t1")}`]: file("variable,overall", "text/csv; charset=utf-8"),
  };
  sent = installFetch(routes(table));
});

afterEach(() => {
  setShellBridge(null);
  window.removeEventListener("click", noteClick);
  vi.mocked(saveBlob).mockClear();
  clearCardTest();
});

async function describeCard() {
  const rendered = renderCard(describeProject());
  await drain();
  const tab = [...rendered.view.querySelectorAll<HTMLButtonElement>(".steptab")].find((b) => b.textContent?.startsWith("分布"));
  const links = () => ({
    download: [...rendered.view.querySelectorAll<HTMLAnchorElement>(".ck a")].find((a) => a.textContent === "下载"),
    thumbnail: rendered.view.querySelector<HTMLAnchorElement>(".fig a.th"),
  });
  return { ...rendered, links, showFigures: () => click(tab) };
}

/** A run's figure and result table as the results card lists them. */
function runArtifacts(): HTMLElement {
  const result = readRunResult({
    run_id: "run_1",
    figures: [{ artifact_id: "fig_forest", name: "forest_main", caption_zh: "森林图", thumb: true }],
    tables: [{ artifact_id: "tab_coef", name: "coef", path_ext: "xlsx" }],
  });
  return mount(
    <RunArtifacts result={result} allFigures={1} figures={[]} tables={[]} theme="auto" locked={false} projectId={PID} toast={vi.fn()} onChange={() => {}} />,
  ).container;
}

const savedAs = () => vi.mocked(saveBlob).mock.calls.map(([blob, name]) => [blob.type, name]);
const fileRequests = () => sent.filter((request) => request.url.includes("/artifacts/")).map((request) => request.url);

const viewerCalls = () => invoke.mock.calls;

describe("engine file links in the desktop shell", () => {
  it("show the describe card's figure in the shell's viewer, titled with its caption, and save its table", async () => {
    const { links, showFigures, toast } = await describeCard();
    click(links().download);
    showFigures();
    expect(links().thumbnail?.title).toBe("点开看原图");
    click(links().thumbnail);
    await drain();
    expect(prevented).toEqual([true, true]);
    expect(viewerCalls()).toEqual([["open_figure", { url: full("fig_age"), title: "年龄分布" }]]);
    expect(fileRequests()).toEqual([full("tab_t1")]);
    expect(savedAs()).toEqual([["text/csv; charset=utf-8", "table1.csv"]]);
    expect(toast).not.toHaveBeenCalled();
  });

  it("show a run's figure in the viewer and save a result table under the name it is offered as", async () => {
    table[`GET ${full("tab_coef")}`] = file("bytes", "application/octet-stream");
    const container = runArtifacts();
    const figure = container.querySelector<HTMLAnchorElement>("a.th");
    expect(figure?.title).toBe("森林图 · 新窗口看原图");
    click(figure);
    click(container.querySelector("a.minibtn"));
    await drain();
    expect(prevented).toEqual([true, true]);
    expect(viewerCalls()).toEqual([["open_figure", { url: full("fig_forest"), title: "森林图" }]]);
    expect(fileRequests()).toEqual([full("tab_coef")]);
    expect(savedAs()).toEqual([["application/octet-stream", "coef.xlsx"]]);
  });

  it("tell the user when a file cannot be fetched, or the viewer not opened, and save nothing", async () => {
    table[`GET ${full("tab_t1")}`] = { status: 404, body: "" };
    invoke.mockRejectedValue("open_figure: url is no figure of the engine");
    const { links, showFigures, toast } = await describeCard();
    click(links().download);
    showFigures();
    click(links().thumbnail);
    await drain();
    expect(toast.mock.calls.map(([kind, text]) => `${kind} ${text}`).sort()).toEqual([
      "err 下载失败：本机引擎请求失败（HTTP 404）（http_404）",
      "err 无法打开原图：open_figure: url is no figure of the engine",
    ]);
    expect(fileRequests()).toEqual([full("tab_t1")]);
    expect(saveBlob).not.toHaveBeenCalled();
  });

  it("tell the user once where the desktop saved a file, or why it could not", async () => {
    const { toast } = await describeCard();
    const told = (detail: unknown) => act(() => void window.dispatchEvent(new CustomEvent("corvanta:download", { detail })));
    told({ ok: true, path: "/home/lin/下载/age_hist.png" });
    told({ ok: false, message: "磁盘已满" });
    expect(toast.mock.calls).toEqual([
      ["ok", "已保存到 /home/lin/下载/age_hist.png"],
      ["err", "保存失败：磁盘已满"],
    ]);
  });
});

describe("engine file links in a browser", () => {
  it("open the file in a new window without the page's help; only downloads carry a file name", async () => {
    page.inShell = false;
    const { links, showFigures } = await describeCard();
    const download = links().download;
    click(download);
    showFigures();
    const thumbnail = links().thumbnail;
    click(thumbnail);
    await drain();
    for (const link of [download, thumbnail]) {
      expect([link?.target, link?.rel, link?.hasAttribute("download")]).toEqual(["_blank", "noopener noreferrer", false]);
    }
    expect([download?.getAttribute("href"), thumbnail?.getAttribute("href")]).toEqual([full("tab_t1"), full("fig_age")]);
    expect(prevented).toEqual([false, false]);
    expect(fileRequests()).toEqual([]);
    expect(saveBlob).not.toHaveBeenCalled();
    expect(viewerCalls()).toEqual([]);
  });

  it("let the browser download a result table under its name, and open a run's figure for viewing", () => {
    page.inShell = false;
    const container = runArtifacts();
    const figure = container.querySelector<HTMLAnchorElement>("a.th");
    const download = container.querySelector<HTMLAnchorElement>("a.minibtn");
    expect([figure?.target, figure?.rel, figure?.getAttribute("download")]).toEqual(["_blank", "noopener noreferrer", null]);
    expect([download?.target, download?.rel, download?.getAttribute("download")]).toEqual(["_blank", "noopener noreferrer", "coef.xlsx"]);
    click(figure);
    click(download);
    expect(prevented).toEqual([false, false]);
    expect(fileRequests()).toEqual([]);
    expect(viewerCalls()).toEqual([]);
  });
});
