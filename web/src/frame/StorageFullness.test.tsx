import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ProjectListScreen } from "../home/ProjectListScreen";
import { projectWith, storeProjects } from "../test/projects";
import { MemoryStorage } from "../test/memoryStorage";
import { createProjectStore, type ProjectStoreApi } from "../projects/store";
import { installFetch, routes } from "../test/fakeFetch";
import { mount, settle, unmountAll } from "../test/render";
import { signInWithoutRelay } from "../test/renderCard";
import { WorkspaceScreen } from "../workspace/WorkspaceScreen";
import { StorageFullness, fullnessText } from "./StorageFullness";

// WebKitGTK's page storage for one origin: 5 MiB, texts with Chinese counted two bytes a character.
const CEILING = 5 * 1024 * 1024;

afterEach(() => {
  unmountAll();
  window.localStorage.clear();
});

const banner = (view: HTMLElement) => view.querySelector('[data-testid="storage-fullness"]')?.textContent ?? null;

describe("fullnessText", () => {
  it.each([
    ["well below the ceiling", 1_000_000, null],
    ["just below 80 %", Math.ceil(CEILING * 0.8) - 1, null],
    ["at 80 %", Math.ceil(CEILING * 0.8), "本机项目存储已用 80%（4.0 MB / 5.0 MB），存满后新的更改将无法保存。"],
    ["full", CEILING, "本机项目存储已用 100%（5.0 MB / 5.0 MB），存满后新的更改将无法保存。"],
  ])("%s", (_case, usedBytes, text) => {
    expect(fullnessText({ usedBytes, ceilingBytes: CEILING })).toBe(text);
  });

  it("says nothing when storage cannot be measured", () => {
    expect(fullnessText(null)).toBeNull();
  });
});

describe("StorageFullness", () => {
  let storage: MemoryStorage;
  let store: ProjectStoreApi;

  beforeEach(() => {
    storage = new MemoryStorage();
    store = createProjectStore(() => storage);
  });

  it("appears once a write takes storage past 80 %, and goes once projects are deleted", async () => {
    storage.items.set("filler", "x".repeat(Math.floor(CEILING * 0.79)));
    const view = mount(<StorageFullness advice="请删除不需要的项目。" store={store} />).container;
    expect(banner(view)).toBeNull();
    const big = store.create("住房与健康", "问".repeat(Math.floor(CEILING * 0.01)));
    await settle();
    expect(banner(view)).toMatch(/^本机项目存储已用 8\d%（4\.\d MB \/ 5\.0 MB），存满后新的更改将无法保存。请删除不需要的项目。$/);
    store.remove(big?.id ?? "");
    await settle();
    expect(banner(view)).toBeNull();
  });

  it("appears when a save is refused after storage filled up from outside the store", async () => {
    const project = store.create("住房与健康", "问题");
    const view = mount(<StorageFullness advice="请删除不需要的项目。" store={store} />).container;
    expect(banner(view)).toBeNull();
    // Another writer of the same origin takes storage to 95 %, then the next save does not fit.
    storage.items.set("filler", "x".repeat(Math.floor(CEILING * 0.95)));
    storage.quotaBytes = CEILING;
    if (project === null) throw new Error("the project was not stored");
    store.save({ ...project, question: "问".repeat(Math.floor(CEILING * 0.05)) });
    await settle();
    expect(banner(view)).toMatch(/^本机项目存储已用 9\d%（4\.\d MB \/ 5\.0 MB），存满后新的更改将无法保存。请删除不需要的项目。$/);
  });
});

describe("the screens", () => {
  // Chinese text of 82 % of the ceiling: two bytes a character.
  const fill = () => window.localStorage.setItem("velde.fill", "满".repeat(Math.floor((CEILING * 0.82) / 2)));

  beforeEach(() => {
    signInWithoutRelay();
    installFetch(routes({}));
  });

  it("the home screen says how full storage is from 80 % on", () => {
    const show = () =>
      mount(<ProjectListScreen user={{ email: "lin@example.com" }} balance={null} onOpen={vi.fn()} toast={vi.fn()} />).container;
    expect(banner(show())).toBeNull();
    unmountAll();
    fill();
    expect(banner(show())).toMatch(/^本机项目存储已用 8[23]%.*请删除不需要的项目。$/);
  });

  it("the workspace says how full storage is from 80 % on", () => {
    const project = projectWith();
    storeProjects(project);
    fill();
    const view = mount(
      <WorkspaceScreen projectId={project.id} balance={null} refreshBalance={vi.fn()} onBack={vi.fn()} toast={vi.fn()} />,
    ).container;
    expect(banner(view)).toMatch(/^本机项目存储已用 8[23]%.*请回到项目列表删除不需要的项目。$/);
  });
});
