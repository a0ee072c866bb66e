/**
 * The workflow model: projects, their cards, chat messages and decision log,
 * and the pure rules by which the rest of the interface changes a project.
 * Every rule returns a new project and leaves its argument untouched; parts
 * that do not change are shared, so a change to one card of a large project
 * copies little.
 */

/** The workflow stages, in the order a project passes through them. */
export const STAGES = [
  "intake",
  "routed",
  "dataset_quoted",
  "dataset_ready",
  "imported",
  "cleaned",
  "imputed",
  "described",
  "methods_confirmed",
  "analyzed",
  "reported",
] as const;

export type Stage = (typeof STAGES)[number];

export const STAGE_LABELS: Readonly<Record<Stage, string>> = {
  intake: "选题澄清",
  routed: "已选库",
  dataset_quoted: "已报价",
  dataset_ready: "包已就绪",
  imported: "已导入",
  cleaned: "已清洗",
  imputed: "已插补",
  described: "已描述",
  methods_confirmed: "方法已定",
  analyzed: "已分析",
  reported: "已出报告",
};

/** The card kinds with their codes. */
export const CARD_CODES = {
  clarify_qa: "C01",
  db_candidates: "C02",
  authorization_attest: "C02a",
  dataset_spec: "C03",
  download_location: "C04",
  import_check: "C05",
  cleaning_plan: "C06",
  imputation_choice: "C07",
  describe: "C08",
  method_select: "C09",
  run_progress: "C10",
  results: "C11",
  report_gen: "C12",
  billing: "C13",
} as const;

export type CardKind = keyof typeof CARD_CODES;

/** Statuses of a card that is still open. */
export const LIVE_STATUSES = ["generating", "proposed", "needs_review", "awaiting_user"] as const;

/** Statuses of a card that is closed and listed in the timeline. */
export const CLOSED_STATUSES = ["confirmed", "rejected", "superseded", "expired"] as const;

export type LiveStatus = (typeof LIVE_STATUSES)[number];
export type ClosedStatus = (typeof CLOSED_STATUSES)[number];
/** "blocked" is neither live nor closed. */
export type CardStatus = LiveStatus | ClosedStatus | "blocked";

const LIVE: ReadonlySet<string> = new Set(LIVE_STATUSES);
const CLOSED: ReadonlySet<string> = new Set(CLOSED_STATUSES);

export function isLiveStatus(status: string): status is LiveStatus {
  return LIVE.has(status);
}

export function isClosedStatus(status: string): status is ClosedStatus {
  return CLOSED.has(status);
}

export type ChargedSource = "none" | "ledger" | "estimated";

/** A card's own content; each card kind defines its members. */
export type CardData = Readonly<Record<string, unknown>>;

export interface Card {
  /** "card_" and 8 characters. */
  readonly id: string;
  readonly kind: CardKind;
  readonly stage: Stage;
  readonly status: CardStatus;
  /** While active, the card blocks the chat unless `allowChat`. */
  readonly blocking: boolean;
  readonly allowChat: boolean;
  readonly title: string;
  readonly data: CardData;
  /** Yuan. */
  readonly estCostCny: number | null;
  /** Yuan charged for this card so far. */
  readonly chargedCny: number | null;
  readonly chargedSource: ChargedSource;
  readonly createdAt: string;
  readonly resolvedAt: string | null;
}

export type MessageRole = "user" | "assistant" | "system";

export interface ChatMessage {
  readonly seq: number;
  readonly role: MessageRole;
  readonly text: string;
  /** The card the message announces, or null. */
  readonly cardId: string | null;
  readonly at: string;
}

export type DecisionSource = "user" | "ai" | "system";

export interface DecisionEntry {
  readonly seq: number;
  readonly at: string;
  /** The kind of the deciding card. */
  readonly cardType: CardKind;
  readonly stage: Stage;
  readonly source: DecisionSource;
  /** Members defined by the deciding card. */
  readonly choice: Readonly<Record<string, unknown>>;
  readonly rationale: string;
  readonly chargedCny: number | null;
}

export interface Project {
  /** "prj_" and 8 characters. */
  readonly id: string;
  readonly name: string;
  /** As entered; may be empty. */
  readonly question: string;
  readonly stage: Stage;
  readonly createdAt: string;
  readonly updatedAt: string;
  /** Yuan charged for this project so far, cards and chat together. */
  readonly chargedCny: number;
  readonly messages: readonly ChatMessage[];
  readonly cards: readonly Card[];
  readonly decisions: readonly DecisionEntry[];
  /**
   * The e-mail address of the account that created the project (see
   * ./account.ts); absent on projects made before accounts were recorded.
   */
  readonly account?: string;
}

/** The current time as an ISO 8601 text in UTC with milliseconds. */
export function isoNow(): string {
  return new Date().toISOString();
}

const ID_LENGTH = 8;

/** An id: prefix, "_" and 8 random characters. */
export function makeId(prefix: string): string {
  const cryptoApi = globalThis.crypto as Crypto | undefined;
  const random =
    typeof cryptoApi?.randomUUID === "function"
      ? cryptoApi.randomUUID().slice(0, ID_LENGTH)
      : Math.random().toString(36).slice(2, 2 + ID_LENGTH);
  return `${prefix}_${random}`;
}

/** One more than the largest `seq` so far; 1 for an empty list. */
export function nextSeq(entries: readonly { readonly seq: number }[]): number {
  let largest = 0;
  for (const entry of entries) {
    if (entry.seq > largest) largest = entry.seq;
  }
  return largest + 1;
}

/** Appends a chat message. */
export function addMessage(project: Project, role: MessageRole, text: string, cardId: string | null = null): Project {
  const message: ChatMessage = { seq: nextSeq(project.messages), role, text, cardId, at: isoNow() };
  return { ...project, messages: [...project.messages, message] };
}

/**
 * Adds a card, or replaces the card with the same id in place; every other
 * live card of the same kind is superseded, so at most one stays live.
 */
export function upsertCard(project: Project, card: Card): Project {
  let found = false;
  const cards = project.cards.map((existing) => {
    if (existing.id === card.id) {
      found = true;
      return card;
    }
    if (existing.kind === card.kind && isLiveStatus(existing.status)) {
      return { ...existing, status: "superseded" as const };
    }
    return existing;
  });
  if (!found) cards.push(card);
  return { ...project, cards };
}

/** The members of a card that a patch may lay over it; `data` is merged member by member. */
export type CardPatch = Partial<Omit<Card, "id" | "data">> & { readonly data?: CardData };

/** A change that lays `patch` over the card with that id; an unknown id changes nothing. */
export function patchCard(cardId: string, patch: CardPatch): (project: Project) => Project {
  return (project) => {
    const index = project.cards.findIndex((card) => card.id === cardId);
    if (index < 0) return project;
    const card = project.cards[index] as Card;
    const patched: Card = {
      ...card,
      ...patch,
      id: card.id,
      data: patch.data === undefined ? card.data : { ...card.data, ...patch.data },
    };
    const cards = project.cards.slice();
    cards[index] = patched;
    return { ...project, cards };
  };
}

/** A decision as a card hands it in; numbering and time are set here. */
export type NewDecision = Omit<DecisionEntry, "seq" | "at"> & { readonly seq?: number; readonly at?: string };

/** Appends a decision, numbered after the largest so far and stamped now. */
export function addDecision(project: Project, entry: NewDecision): Project {
  const decision: DecisionEntry = { ...entry, seq: nextSeq(project.decisions), at: isoNow() };
  return { ...project, decisions: [...project.decisions, decision] };
}

/** Moves the project forward to `stage`; never backwards, and not to an unknown stage. */
export function advanceStage(project: Project, stage: string): Project {
  const target = STAGES.indexOf(stage as Stage);
  if (target < 0) return project;
  return target > STAGES.indexOf(project.stage) ? { ...project, stage: stage as Stage } : project;
}

/** The card the workspace shows: the last live card in list order, or null. */
export function activeCard(project: Project): Card | null {
  for (let i = project.cards.length - 1; i >= 0; i -= 1) {
    const card = project.cards[i] as Card;
    if (isLiveStatus(card.status)) return card;
  }
  return null;
}

/** A new project at `intake`; a question that is not blank becomes the first chat message. */
export function newProject(id: string, name: string, question: string, now: string = isoNow()): Project {
  const messages: ChatMessage[] =
    question.trim() === "" ? [] : [{ seq: 1, role: "user", text: question, cardId: null, at: now }];
  return {
    id,
    name,
    question,
    stage: "intake",
    createdAt: now,
    updatedAt: now,
    chargedCny: 0,
    messages,
    cards: [],
    decisions: [],
  };
}
