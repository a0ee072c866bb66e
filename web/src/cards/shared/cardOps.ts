import {
  addDecision,
  addMessage,
  advanceStage,
  isLiveStatus,
  isoNow,
  makeId,
  patchCard,
  upsertCard,
  type Card,
  type CardData,
  type CardPatch,
  type CardKind,
  type CardStatus,
  type NewDecision,
  type Project,
  type Stage,
} from "../../projects/model";

export interface NewCardSpec {
  readonly kind: CardKind;
  readonly stage: Stage;
  readonly title: string;
  readonly data: CardData;
  /** Default "awaiting_user". */
  readonly status?: CardStatus;
  /** Default true. */
  readonly blocking?: boolean;
  /** Default false. */
  readonly allowChat?: boolean;
  readonly estCostCny?: number | null;
}

/** A fresh card record, not yet part of any project. */
export function newCard(spec: NewCardSpec): Card {
  return {
    id: makeId("card"),
    kind: spec.kind,
    stage: spec.stage,
    status: spec.status ?? "awaiting_user",
    blocking: spec.blocking ?? true,
    allowChat: spec.allowChat ?? false,
    title: spec.title,
    data: spec.data,
    estCostCny: spec.estCostCny ?? null,
    chargedCny: null,
    chargedSource: "none",
    createdAt: isoNow(),
    resolvedAt: null,
  };
}

/** True when a message already names the card. */
export function isAnnounced(project: Project, cardId: string): boolean {
  return project.messages.some((message) => message.cardId === cardId);
}

/** Names the card in the chat with an assistant message, once per card however often it changes. */
export function announceCard(project: Project, card: Pick<Card, "id" | "title">): Project {
  return isAnnounced(project, card.id) ? project : addMessage(project, "assistant", card.title, card.id);
}

/** Inserts the card (superseding a live one of its kind) and names it in the chat. */
export function insertAnnounced(project: Project, card: Card): Project {
  return announceCard(upsertCard(project, card), card);
}

/** True for an amount that may be booked: a finite number above 0. */
export function isChargeAmount(amount: unknown): amount is number {
  return typeof amount === "number" && Number.isFinite(amount) && amount > 0;
}

/** Adds a charge to the project total alone; a bad amount changes nothing. */
export function addProjectCharge(project: Project, amount: number | null | undefined): Project {
  if (!isChargeAmount(amount)) return project;
  return { ...project, chargedCny: project.chargedCny + amount };
}

/**
 * Books a charge on the project and on the card with that id, as read from
 * the platform's ledger. A bad amount changes nothing, so it can never wipe
 * a total; an unknown card id still charges the project.
 */
export function addCharge(project: Project, cardId: string, amount: number | null | undefined): Project {
  if (!isChargeAmount(amount)) return project;
  const cards = project.cards.map((card) =>
    card.id === cardId
      ? { ...card, chargedCny: (card.chargedCny ?? 0) + amount, chargedSource: "ledger" as const }
      : card,
  );
  return { ...addProjectCharge(project, amount), cards };
}

/** The card with that id while it is still open, else null. */
export function liveCard(project: Project, cardId: string): Card | null {
  const card = project.cards.find((candidate) => candidate.id === cardId);
  return card !== undefined && isLiveStatus(card.status) ? card : null;
}

export interface StageClosing {
  /** The stage the card is confirmed at, its decision logged at, and the project moved to. */
  readonly stage: Stage;
  readonly data: CardData;
  readonly decision: Omit<NewDecision, "stage">;
  /** The system's note in the chat. */
  readonly message: string;
  /** Default now. */
  readonly resolvedAt?: string;
}

/** Confirms the card at its stage with its data, logs the decision, moves the project to the stage and notes it in the chat. */
export function confirmAtStage(project: Project, cardId: string, closing: StageClosing): Project {
  const { stage } = closing;
  const { cardType, ...decision } = closing.decision;
  const confirmed = patchCard(cardId, { status: "confirmed", stage, resolvedAt: closing.resolvedAt ?? isoNow(), data: closing.data })(project);
  const decided = addDecision(confirmed, { cardType, stage, ...decision });
  return addMessage(advanceStage(decided, stage), "system", closing.message);
}

/**
 * A change built from the card as stored in the project it is applied to, so
 * it sees what changed meanwhile; a project without the card stays as it was.
 */
export function withLatestCard(cardId: string, change: (card: Card, project: Project) => Project): (project: Project) => Project {
  return (project) => {
    const card = project.cards.find((candidate) => candidate.id === cardId);
    return card === undefined ? project : change(card, project);
  };
}

/** A change that patches the card only while it is open: a closed card never comes back to life. */
export function patchLive(cardId: string, patch: CardPatch): (project: Project) => Project {
  return (project) => (liveCard(project, cardId) === null ? project : patchCard(cardId, patch)(project));
}

/**
 * Applies a change through the workspace's `update`, which runs it at once
 * on the latest stored project; true when the change did change it (a rule
 * that finds its card closed meanwhile returns the project as it was).
 */
export function applyChange(
  update: (change: (project: Project) => Project) => void,
  change: (project: Project) => Project,
): boolean {
  let changed = false;
  update((project) => {
    const next = change(project);
    changed = next !== project;
    return next;
  });
  return changed;
}
