import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { MemoryStorage } from "../test/memoryStorage";
import { newProject, upsertCard, type Card, type Project } from "./model";
import {
  DAMAGED_KEY,
  PROJECTS_KEY,
  createProjectStore,
  writeFailureText,
  type ProjectStoreApi,
  type WriteFailure,
} from "./store";

let storage: MemoryStorage;
let store: ProjectStoreApi;
let failures: WriteFailure[];

beforeEach(() => {
  vi.useFakeTimers({ now: new Date("2026-03-01T08:00:00.000Z") });
  storage = new MemoryStorage();
  store = createProjectStore(() => storage);
  failures = [];
  store.onWriteFailure((failure) => failures.push(failure));
});

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const stored = (): unknown => JSON.parse(storage.items.get(PROJECTS_KEY) ?? "null");
const names = () => store.list().map((p) => p.name);

describe("creating, listing and saving", () => {
  it("lists the most recently updated project first", () => {
    const a = store.create("a", "q");
    vi.advanceTimersByTime(1000);
    store.create("b", "");
    expect(names()).toEqual(["b", "a"]);
    vi.advanceTimersByTime(1000);
    const saved = store.save(a as Project);
    expect(saved.updatedAt).toBe("2026-03-01T08:00:02.000Z");
    expect(names()).toEqual(["a", "b"]);
    expect(store.get(saved.id)).toEqual(saved);
  });

  it("records the account that created a project, and none when it is not given", () => {
    const mine = store.create("a", "q", "lin@example.com") as Project;
    const unowned = store.create("b", "") as Project;
    expect(mine.account).toBe("lin@example.com");
    expect("account" in unowned).toBe(false);
    expect(stored()).toEqual([mine, unowned]);
    expect(store.save(mine).account).toBe("lin@example.com");
  });

  it("stores the list as one JSON text", () => {
    const a = store.create("a", "q") as Project;
    expect(stored()).toEqual([a]);
  });

  it("does not bring back a project deleted in the meantime", () => {
    const a = store.create("a", "") as Project;
    store.create("b", "");
    expect(store.remove(a.id)).toBe(true);
    const copy = store.save({ ...a, name: "late" });
    expect(copy.name).toBe("late");
    expect(names()).toEqual(["b"]);
    expect(store.get(a.id)).toBeNull();
  });

  it("sees a change made by another page", () => {
    const a = store.create("a", "") as Project;
    store.list();
    storage.items.set(PROJECTS_KEY, JSON.stringify([{ ...a, name: "elsewhere" }]));
    expect(names()).toEqual(["elsewhere"]);
  });

  it("hides members that are not projects but keeps them in every write", () => {
    storage.items.set(PROJECTS_KEY, JSON.stringify([{ id: "odd" }, 7]));
    const a = store.create("a", "") as Project;
    expect(names()).toEqual(["a"]);
    expect(store.get("odd")).toBeNull();
    expect(stored()).toEqual([{ id: "odd" }, 7, a]);
  });
});

describe("a stored list that cannot be read", () => {
  it.each([
    ["text that is not JSON", "[{\"id\":"],
    ["JSON that is not a list", "{\"id\":\"prj_1\"}"],
  ])("with %s shows no projects, and is kept aside before the next write", (_case, damaged) => {
    storage.items.set(PROJECTS_KEY, damaged);
    expect(store.list()).toEqual([]);
    const a = store.create("a", "") as Project;
    expect(storage.items.get(DAMAGED_KEY)).toBe(damaged);
    expect(stored()).toEqual([a]);
  });

  it("does not overwrite an earlier copy kept aside", () => {
    storage.items.set(DAMAGED_KEY, "older");
    storage.items.set(PROJECTS_KEY, "newer{");
    store.create("a", "");
    expect([storage.items.get(DAMAGED_KEY), storage.items.get(`${DAMAGED_KEY}.2`)]).toEqual(["older", "newer{"]);
  });

  it("is left as it is when it cannot be kept aside", () => {
    storage.items.set(PROJECTS_KEY, "broken");
    storage.refusedKeys.add(DAMAGED_KEY);
    expect(store.create("a", "")).toBeNull();
    expect(storage.items.get(PROJECTS_KEY)).toBe("broken");
    expect(failures).toMatchObject([{ operation: "create", reason: "damaged" }]);
  });
});

describe("storage that refuses", () => {
  it("reports storage that refuses the write and keeps the stored text", () => {
    const a = store.create("a", "") as Project;
    const before = storage.items.get(PROJECTS_KEY);
    storage.refusedKeys.add(PROJECTS_KEY);
    const copy = store.save({ ...a, name: "renamed" });
    expect(copy.name).toBe("renamed");
    expect(storage.items.get(PROJECTS_KEY)).toBe(before);
    expect(store.remove(a.id)).toBe(false);
    expect(failures).toEqual([
      { operation: "save", reason: "refused", projectId: a.id },
      { operation: "remove", reason: "refused", projectId: a.id },
    ]);
  });

  it("reports disabled storage, reading as empty and writing nothing", () => {
    const a = newProject("prj_1", "a", "");
    storage.disabled = true;
    expect(store.list()).toEqual([]);
    expect(store.get("prj_1")).toBeNull();
    expect(store.create("b", "")).toBeNull();
    store.save(a);
    expect(failures.map((f) => `${f.operation}:${f.reason}`)).toEqual(["create:unreadable", "save:unreadable"]);
  });

  it.each<[WriteFailure, string]>([
    [{ operation: "save", reason: "refused", projectId: "p" }, "项目未能保存：本机存储已满或拒绝写入；当前更改在重新打开后会丢失"],
    [{ operation: "create", reason: "unreadable", projectId: "p" }, "新项目未能保存：本机存储不可用"],
    [{ operation: "remove", reason: "damaged", projectId: "p" }, "项目未能删除：本机项目列表已损坏且无法先行备份"],
  ])("tells the user %j", (failure, text) => {
    expect(writeFailureText(failure)).toBe(text);
  });
});

describe("a large store", () => {
  const PROJECTS = 200;

  function bigProject(i: number): Project {
    const card: Card = {
      id: `card_${i}`, kind: "describe", stage: "described", status: "awaiting_user", blocking: false,
      allowChat: false, title: "C08", data: { blob: "x".repeat(20_000) }, estCostCny: null, chargedCny: null,
      chargedSource: "none", createdAt: "2026-01-01T00:00:00.000Z", resolvedAt: null,
    };
    return upsertCard(newProject(`prj_${String(i).padStart(8, "0")}`, `p${i}`, "q", "2026-01-01T00:00:00.000Z"), card);
  }

  it("reads without serialising, then serialises only the saved project and parses nothing it wrote itself", () => {
    storage.items.set(PROJECTS_KEY, JSON.stringify(Array.from({ length: PROJECTS }, (_, i) => bigProject(i))));
    const firstRead = vi.spyOn(JSON, "stringify");
    expect(store.list()).toHaveLength(PROJECTS);
    expect(firstRead).not.toHaveBeenCalled();
    firstRead.mockRestore();
    const target = store.get("prj_00000042") as Project;
    // The first write after a fresh read serialises every project once.
    store.save(target);
    const stringify = vi.spyOn(JSON, "stringify");
    const parse = vi.spyOn(JSON, "parse");
    for (let round = 0; round < 5; round += 1) {
      const current = store.get(target.id) as Project;
      store.save({ ...current, name: `round ${round}` });
    }
    expect(parse).not.toHaveBeenCalled();
    // Each save serialises the saved project's own members alone: neither its unchanged card (20,000 characters) nor any other project.
    const serialised = stringify.mock.results.reduce((sum, result) => sum + (typeof result.value === "string" ? result.value.length : 0), 0);
    expect(serialised).toBeGreaterThan(0);
    expect(serialised).toBeLessThan(5 * 1_000);
    expect(store.list()).toHaveLength(PROJECTS);
    expect(store.list()[0]?.name).toBe("round 4");
    parse.mockRestore();
    expect((stored() as Project[])[42]?.name).toBe("round 4");
  });
});
