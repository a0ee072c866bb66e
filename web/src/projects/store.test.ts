import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { MemoryStorage } from "../test/memoryStorage";
import { addMessage, newProject, upsertCard, type Card, type Project } from "./model";
import { usedPercent, type StorageUse } from "./storageUse";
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
    expect(failures).toMatchObject([
      { operation: "save", reason: "refused", projectId: a.id, projectName: "renamed", unsaved: ["项目名称或研究问题"] },
      { operation: "remove", reason: "refused", projectId: a.id, projectName: "a", unsaved: [] },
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

  const failure = (over: Partial<WriteFailure>): WriteFailure => ({
    operation: "save", reason: "refused", projectId: "p", projectName: "住房与健康", unsaved: [], use: null, ...over,
  });
  const FULL = { usedBytes: 5_200_000, ceilingBytes: 5_242_880 };

  it.each<[WriteFailure, string]>([
    [
      failure({ unsaved: ["卡片「C06 清洗方案」", "1 条决策"], use: FULL }),
      "项目「住房与健康」的更改未能保存（卡片「C06 清洗方案」、1 条决策）：本机存储已满或拒绝写入（已用 99%）。已保存的项目都完好；这次更改在重新打开项目后会丢失，请先在项目列表删除不需要的项目再重做。",
    ],
    [
      failure({ operation: "create", use: FULL }),
      "新项目「住房与健康」未能创建：本机存储已满或拒绝写入（已用 99%）。已保存的项目都完好；请先删除不需要的项目。",
    ],
    [failure({ operation: "create", reason: "unreadable" }), "新项目「住房与健康」未能创建：本机存储不可用。"],
    [failure({ operation: "remove", reason: "damaged", projectName: null }), "项目未能删除：本机项目列表已损坏且无法先行备份。"],
  ])("tells the user %j", (told, text) => {
    expect(writeFailureText(told)).toBe(text);
  });
});

describe("a full page storage", () => {
  // As WebKitGTK counts it: 5 MiB for keys and values, two bytes a character of a text with Chinese in it.
  const CEILING = 5 * 1024 * 1024;

  it("refuses a change, names the project and what it would have added, and keeps every stored project", () => {
    const kept = store.create("教育回报", "教育年限与收入") as Project;
    const a = store.create("住房与健康", "") as Project;
    storage.quotaBytes = CEILING;
    // Filled by other keys up to a few hundred bytes below the ceiling.
    storage.items.set("filler", "x".repeat(CEILING - (store.use()?.usedBytes ?? 0) - 300));
    const before = storage.items.get(PROJECTS_KEY);

    const card: Card = {
      id: "card_c06", kind: "cleaning_plan", stage: "imported", status: "awaiting_user", blocking: true, allowChat: false,
      title: "C06 清洗方案", data: { rules: "规则".repeat(200) }, estCostCny: null, chargedCny: null, chargedSource: "none",
      createdAt: "2026-03-01T08:00:00.000Z", resolvedAt: null,
    };
    const changed = addMessage(upsertCard(a, card), "system", "已生成清洗方案");
    expect(store.save(changed).cards).toHaveLength(1);

    expect(storage.items.get(PROJECTS_KEY)).toBe(before);
    expect(store.list().map((p) => [p.name, p.cards.length, p.messages.length])).toEqual([
      ["教育回报", 0, 1],
      ["住房与健康", 0, 0],
    ]);
    expect(store.get(kept.id)).toEqual(kept);
    expect(failures).toEqual([
      {
        operation: "save",
        reason: "refused",
        projectId: a.id,
        projectName: "住房与健康",
        unsaved: ["卡片「C06 清洗方案」", "1 条对话消息"],
        use: { usedBytes: expect.any(Number), ceilingBytes: CEILING },
      },
    ]);
    expect(usedPercent(failures[0]?.use as StorageUse)).toBe(99);
  });

  it("names the project a refused creation or deletion concerns", () => {
    const a = store.create("住房与健康", "") as Project;
    storage.refusedKeys.add(PROJECTS_KEY);
    expect(store.create("新的", "")).toBeNull();
    expect(store.remove(a.id)).toBe(false);
    expect(failures.map((f) => [f.operation, f.projectName, f.unsaved])).toEqual([
      ["create", "新的", []],
      ["remove", "住房与健康", []],
    ]);
  });

  it("measures every key, and tells its listeners after each write it took", () => {
    const writes = vi.fn();
    store.onWrite(writes);
    storage.items.set("velde.token", "tok");
    store.create("住房", "");
    const projects = storage.items.get(PROJECTS_KEY) as string;
    expect(store.use()).toEqual({ usedBytes: 11 + 3 + (PROJECTS_KEY.length + projects.length * 2), ceilingBytes: CEILING });
    storage.refusedKeys.add(PROJECTS_KEY);
    store.create("b", "");
    expect(writes).toHaveBeenCalledTimes(1);
    storage.disabled = true;
    expect(store.use()).toBeNull();
  });

  it("tells every listener though one throws, and one that stopped listening no more", () => {
    const broken = () => {
      throw new Error("broken listener");
    };
    const writes = vi.fn();
    store.onWrite(broken);
    const stopWrites = store.onWrite(writes);
    store.onWriteFailure(broken);
    const later: WriteFailure[] = [];
    store.onWriteFailure((failure) => later.push(failure));
    expect(store.create("a", "")).not.toBeNull();
    expect(writes).toHaveBeenCalledTimes(1);
    storage.refusedKeys.add(PROJECTS_KEY);
    expect(store.create("b", "")).toBeNull();
    expect([failures.length, later.length]).toEqual([1, 1]);
    storage.refusedKeys.delete(PROJECTS_KEY);
    stopWrites();
    store.create("c", "");
    expect(writes).toHaveBeenCalledTimes(1);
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
