import { createPageEvents } from "../api/pageEvents";
import { isPlainObject } from "../values";
import { isoNow, makeId, newProject, type Project } from "./model";
import { measureStorage, usedPercent, type MeasurableStorage, type StorageUse } from "./storageUse";
import { unsavedChanges } from "./unsaved";
import { projectText } from "./storedText";

/**
 * All projects live as one JSON list under `velde.projects` in the page's
 * local storage. Every operation reads the stored text afresh; the parse of
 * the last text seen is reused only while the stored text is identical, and
 * each project keeps its own JSON text once made, so saving one project of a
 * large store serialises that project alone.
 */

export const PROJECTS_KEY = "velde.projects";
/** Where a stored list that cannot be read is kept before anything overwrites it. */
export const DAMAGED_KEY = "velde.projects.damaged";

/** The part of the page's storage the store uses. */
export interface StorageLike extends MeasurableStorage {
  setItem(key: string, value: string): void;
}

/** One member of the stored list: the project when it reads as one, and its JSON text. */
export interface StoredEntry {
  readonly id: string | null;
  readonly project: Project | null;
  /** Serialised on first need only, so that merely reading the list never serialises it. */
  readonly text: () => string;
}

/** What the stored text holds. */
export type StoreSnapshot =
  | { readonly kind: "entries"; readonly entries: readonly StoredEntry[] }
  /** The text is not a JSON list; it must be kept aside before it is overwritten. */
  | { readonly kind: "damaged"; readonly text: string }
  /** Storage could not be read at all, so nothing may be written over it. */
  | { readonly kind: "unreadable" };

const TEXT_FIELDS = ["id", "name", "question", "stage", "createdAt", "updatedAt"] as const;
const LIST_FIELDS = ["messages", "cards", "decisions"] as const;

/** True for a value with the fields every screen reads from a project. */
export function isProject(value: unknown): value is Project {
  return (
    isPlainObject(value) &&
    TEXT_FIELDS.every((field) => typeof value[field] === "string") &&
    LIST_FIELDS.every((field) => Array.isArray(value[field])) &&
    typeof value.chargedCny === "number"
  );
}

function lazyText(value: unknown): () => string {
  let text: string | undefined;
  return () => (text ??= projectText(value));
}

export function entryOf(project: Project): StoredEntry {
  return { id: project.id, project, text: lazyText(project) };
}

function entryOfStored(value: unknown): StoredEntry {
  // Members that are not projects are hidden from the screens but kept in every write.
  const id = isPlainObject(value) && typeof value.id === "string" ? value.id : null;
  return { id, project: isProject(value) ? value : null, text: lazyText(value) };
}

/** Reads the stored text; an absent key is an empty list. */
export function decodeStore(text: string | null): StoreSnapshot {
  if (text === null) return { kind: "entries", entries: [] };
  let value: unknown;
  try {
    value = JSON.parse(text) as unknown;
  } catch {
    return { kind: "damaged", text };
  }
  if (!Array.isArray(value)) return { kind: "damaged", text };
  return { kind: "entries", entries: value.map(entryOfStored) };
}

/** The stored text of a list; the same text as serialising the whole list at once. */
export function encodeEntries(entries: readonly StoredEntry[]): string {
  return `[${entries.map((entry) => entry.text()).join(",")}]`;
}

/** Most recently updated first. */
export function byUpdatedDesc(a: Project, b: Project): number {
  if (a.updatedAt === b.updatedAt) return 0;
  return a.updatedAt < b.updatedAt ? 1 : -1;
}

export type StoreOperation = "create" | "save" | "remove";

export type WriteFailureReason =
  /** Storage is disabled or cannot be read. */
  | "unreadable"
  /** The stored list is damaged and could not be kept aside. */
  | "damaged"
  /** Storage refused the text, for example because it is full. */
  | "refused";

export interface WriteFailure {
  readonly operation: StoreOperation;
  readonly reason: WriteFailureReason;
  /** The project concerned. */
  readonly projectId: string;
  /** Its name, when the store knows it. */
  readonly projectName: string | null;
  /** For a change: what it would have added to the stored project, for people. */
  readonly unsaved: readonly string[];
  /** How full storage was when it refused; null when it could not be measured. */
  readonly use: StorageUse | null;
}

export type WriteFailureListener = (failure: WriteFailure) => void;

export interface ProjectStoreApi {
  /** All projects, most recently updated first. */
  list(): Project[];
  get(id: string): Project | null;
  /** Makes and stores a new project of `account` (an e-mail address); null when it could not be stored. */
  create(name: string, question: string, account?: string | null): Project | null;
  /** Stores a copy stamped now and returns it; a project that is not stored is not added. */
  save(project: Project): Project;
  /** Deletes a project; false when storage refused the change. */
  remove(id: string): boolean;
  newCardId(): string;
  /** Failed writes, so that they never pass silently; returns the function that stops listening. */
  onWriteFailure(listener: WriteFailureListener): () => void;
  /** How full the page's storage is; null when it cannot be read. */
  use(): StorageUse | null;
  /** Called after every write that storage took; returns the function that stops listening. */
  onWrite(listener: () => void): () => void;
}

const MAX_DAMAGED_COPIES = 50;

/** The key under which the damaged text is (or can be) kept, without overwriting an earlier copy. */
function keepAside(storage: StorageLike, text: string): void {
  for (let n = 1; n <= MAX_DAMAGED_COPIES; n += 1) {
    const key = n === 1 ? DAMAGED_KEY : `${DAMAGED_KEY}.${n}`;
    const kept = storage.getItem(key);
    if (kept === text) return;
    if (kept === null) {
      storage.setItem(key, text);
      return;
    }
  }
  throw new Error("no free key for the damaged project list");
}

/** A store over `openStorage()`, which may throw when storage is disabled. */
export function createProjectStore(openStorage: () => StorageLike): ProjectStoreApi {
  const failureListeners = createPageEvents<WriteFailure>();
  const writeListeners = createPageEvents<void>();
  let last: { readonly text: string; readonly entries: readonly StoredEntry[] } | null = null;

  function use(): StorageUse | null {
    try {
      return measureStorage(openStorage());
    } catch {
      return null;
    }
  }

  /** What a failed write tells its listeners. */
  interface Failed {
    readonly operation: StoreOperation;
    readonly reason: WriteFailureReason;
    readonly projectId: string;
    readonly projectName?: string | null;
    readonly unsaved?: readonly string[];
  }

  function report(failed: Failed): void {
    failureListeners.raise({ projectName: null, unsaved: [], ...failed, use: use() });
  }

  function read(): { storage: StorageLike | null; snapshot: StoreSnapshot } {
    let storage: StorageLike;
    let text: string | null;
    try {
      storage = openStorage();
      text = storage.getItem(PROJECTS_KEY);
    } catch {
      return { storage: null, snapshot: { kind: "unreadable" } };
    }
    if (text !== null && last !== null && text === last.text) {
      return { storage, snapshot: { kind: "entries", entries: last.entries } };
    }
    const snapshot = decodeStore(text);
    if (snapshot.kind === "entries" && text !== null) last = { text, entries: snapshot.entries };
    return { storage, snapshot };
  }

  /**
   * Writes the list over what `read` found; reports and returns false on
   * failure. A refused write changes nothing stored: storage takes the whole
   * text or none of it.
   */
  function write(found: ReturnType<typeof read>, entries: readonly StoredEntry[], failed: Omit<Failed, "reason">): boolean {
    const { storage, snapshot } = found;
    if (storage === null || snapshot.kind === "unreadable") {
      report({ ...failed, reason: "unreadable" });
      return false;
    }
    if (snapshot.kind === "damaged") {
      try {
        keepAside(storage, snapshot.text);
      } catch {
        report({ ...failed, reason: "damaged" });
        return false;
      }
    }
    const text = encodeEntries(entries);
    try {
      storage.setItem(PROJECTS_KEY, text);
    } catch {
      report({ ...failed, reason: "refused" });
      return false;
    }
    last = { text, entries };
    writeListeners.raise();
    return true;
  }

  function entriesOf(snapshot: StoreSnapshot): readonly StoredEntry[] {
    return snapshot.kind === "entries" ? snapshot.entries : [];
  }

  function projectsOf(snapshot: StoreSnapshot): Project[] {
    const projects: Project[] = [];
    for (const entry of entriesOf(snapshot)) {
      if (entry.project !== null) projects.push(entry.project);
    }
    return projects;
  }

  return {
    list() {
      return projectsOf(read().snapshot).sort(byUpdatedDesc);
    },

    get(id) {
      return entriesOf(read().snapshot).find((entry) => entry.id === id)?.project ?? null;
    },

    create(name, question, account = null) {
      const made = newProject(makeId("prj"), name, question);
      const project = account === null ? made : { ...made, account };
      const found = read();
      const failed = { operation: "create", projectId: project.id, projectName: project.name } as const;
      return write(found, [...entriesOf(found.snapshot), entryOf(project)], failed) ? project : null;
    },

    save(project) {
      const copy: Project = { ...project, updatedAt: isoNow() };
      const found = read();
      if (found.snapshot.kind !== "entries") {
        // The project cannot be placed in a list that cannot be read.
        report({ operation: "save", reason: found.snapshot.kind, projectId: project.id, projectName: project.name });
        return copy;
      }
      const entries = found.snapshot.entries;
      const index = entries.findIndex((entry) => entry.id === project.id);
      if (index < 0) return copy;
      const next = entries.slice();
      next[index] = entryOf(copy);
      const stored = entries[index]?.project ?? null;
      // Only worked out when storage refuses: what the user would lose.
      const failed = {
        operation: "save",
        projectId: project.id,
        projectName: project.name,
        get unsaved() {
          return stored === null ? [] : unsavedChanges(stored, copy);
        },
      } as const;
      write(found, next, failed);
      return copy;
    },

    remove(id) {
      const found = read();
      const { snapshot } = found;
      if (snapshot.kind === "unreadable") {
        report({ operation: "remove", reason: "unreadable", projectId: id });
        return false;
      }
      // A damaged list shows no projects, so there is nothing in it to remove.
      if (snapshot.kind === "damaged") return true;
      const kept = snapshot.entries.filter((entry) => entry.id !== id);
      const projectName = snapshot.entries.find((entry) => entry.id === id)?.project?.name ?? null;
      return kept.length === snapshot.entries.length || write(found, kept, { operation: "remove", projectId: id, projectName });
    },

    newCardId() {
      return makeId("card");
    },

    onWriteFailure: failureListeners.subscribe,

    use,

    onWrite: writeListeners.subscribe,
  };
}

/** The page's project store. */
export const ProjectStore: ProjectStoreApi = createProjectStore(() => window.localStorage);

const FAILURE_CAUSE: Readonly<Record<WriteFailureReason, string>> = {
  unreadable: "本机存储不可用",
  refused: "本机存储已满或拒绝写入",
  damaged: "本机项目列表已损坏且无法先行备份",
};

/** "项目「住房与健康」" or, without a name, "项目". */
function named(failure: WriteFailure): string {
  return failure.projectName === null ? "项目" : `项目「${failure.projectName}」`;
}

/** What was not done, naming the project and, for a change, what it held. */
function lostPart(failure: WriteFailure): string {
  switch (failure.operation) {
    case "create":
      return `新${named(failure)}未能创建`;
    case "remove":
      return `${named(failure)}未能删除`;
    case "save": {
      const what = failure.unsaved.length === 0 ? "" : `（${failure.unsaved.join("、")}）`;
      return `${named(failure)}的更改未能保存${what}`;
    }
  }
}

/**
 * The notice for a failed write: the project, what was not saved and why,
 * and, when storage refused it, how full storage is and what to do.
 */
export function writeFailureText(failure: WriteFailure): string {
  const full = failure.use === null ? "" : `（已用 ${usedPercent(failure.use)}%）`;
  const cause = `${FAILURE_CAUSE[failure.reason]}${failure.reason === "refused" ? full : ""}`;
  const kept = failure.reason === "refused" ? "已保存的项目都完好；" : "";
  const advice =
    failure.operation === "save"
      ? `${kept}这次更改在重新打开项目后会丢失，请先在项目列表删除不需要的项目再重做。`
      : failure.reason === "refused"
        ? `${kept}请先删除不需要的项目。`
        : "";
  return `${lostPart(failure)}：${cause}。${advice}`;
}
