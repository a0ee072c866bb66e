/**
 * The authorization state of one controlled database, as the platform's
 * records and the user's data-use rights give it, and how that state is
 * written into the candidates of the open database-candidates cards.
 */

import { ANY_OBJECT, checkAnswer } from "../../api/answer";
import { ResearchApi } from "../../api/research";
import { isClosedStatus, type Card, type Project } from "../../projects/model";
import { asList, asObject, asText, isPlainObject } from "../../values";
import { authorizationSummary, normaliseAuthorization, pickAuthorization, type AuthorizationRecord } from "./records";
import { DEFAULT_REVIEW_SLA_HOURS } from "./time";

export interface AuthorizationState {
  /** The chosen record of the database, or null. */
  readonly authorization: AuthorizationRecord | null;
  /** The database's entitlement; empty when the platform gives none. */
  readonly entitlement_status: string;
  /** The database's permission level (L1, L5, …); empty when none. */
  readonly permission: string;
  readonly rows_delivery_enabled: boolean | null;
  readonly authorization_required: boolean | null;
  readonly review_sla_hours: number;
  /** Which of the two reads failed, for the card to show; null when both answered. */
  readonly partial_error: string | null;
}

/** Block reasons that an authorization lifts. */
const AUTHORIZATION_BLOCK_REASONS: readonly string[] = [
  "database_entitlement_required",
  "dataset_authorization_required",
  "authorization_required",
];

/** The answer as an object; a page that is not JSON, or JSON that is no object, is an error. */
export function answerObject(answer: unknown): Readonly<Record<string, unknown>> {
  const refusal = checkAnswer(200, answer, ANY_OBJECT);
  if (refusal !== null) throw refusal;
  return answer as Readonly<Record<string, unknown>>;
}

/** The records of an authorizations answer; entries without an id or a database are dropped. */
export function authorizationRecords(answer: unknown): AuthorizationRecord[] {
  return asList(asObject(answer)?.authorizations)
    .map(normaliseAuthorization).filter((record): record is AuthorizationRecord => record !== null);
}

/** The promised review time of an answer: a number above 0, else the fallback (the default of 48 hours). */
export function reviewSlaHours(value: unknown, fallback: number = DEFAULT_REVIEW_SLA_HOURS): number {
  return typeof value === "number" && Number.isFinite(value) && value > 0 ? value : fallback;
}

const booleanOrNull = (value: unknown): boolean | null => (typeof value === "boolean" ? value : null);

/** The database's entries in the user's data-use rights. */
export function rightsOf(rights: unknown, databaseId: string) {
  const answer = asObject(rights);
  const flags = asObject(answer?.feature_flags);
  return {
    entitlement_status: asText(asObject(answer?.database_entitlements)?.[databaseId]),
    permission: asText(asObject(answer?.database_permissions)?.[databaseId]),
    rows_delivery_enabled: booleanOrNull(flags?.controlled_rows_delivery_enabled),
    authorization_required: booleanOrNull(flags?.controlled_authorization_required),
  };
}

export interface AuthorizationSources {
  readonly authorizations: () => Promise<unknown>;
  readonly entitlements: () => Promise<unknown>;
}

const messageOf = (error: unknown) => (error instanceof Error ? error.message : String(error));

/**
 * Reads the records and the rights at once. One failing read leaves its part
 * empty and is named in `partial_error`; both failing throws the first error.
 */
export async function loadAuthorizationState(
  databaseId: string,
  authorizationId?: string | null,
  sources: AuthorizationSources = ResearchApi,
): Promise<AuthorizationState> {
  const [records, rights] = await Promise.allSettled([
    sources.authorizations().then(answerObject),
    sources.entitlements().then(answerObject),
  ]);
  if (records.status === "rejected" && rights.status === "rejected") throw records.reason;
  const failures: string[] = [];
  let authorization: AuthorizationRecord | null = null;
  let slaHours = DEFAULT_REVIEW_SLA_HOURS;
  if (records.status === "fulfilled") {
    authorization = pickAuthorization(authorizationRecords(records.value), databaseId, authorizationId);
    slaHours = reviewSlaHours(records.value.review_sla_hours);
  } else {
    failures.push(`authorizations：${messageOf(records.reason)}`);
  }
  const read = rightsOf(rights.status === "fulfilled" ? rights.value : null, databaseId);
  if (rights.status === "rejected") failures.push(`entitlements：${messageOf(rights.reason)}`);
  return {
    authorization,
    ...read,
    review_sla_hours: slaHours,
    partial_error: failures.length === 0 ? null : failures.join("；"),
  };
}

export type ReviewOutcome = "approved" | "awaiting_grant" | "rejected" | "open";

/**
 * What a state says of the review. Approved is what the user can act on: the
 * rights granted in full (whatever the record says), or an approved record
 * whose rights lag behind it, as the candidate's label "ready_L5" tells. A
 * record approved while the rights say otherwise ("restricted", "ready" below
 * L5, …) awaits its grant, a review still pending for whoever follows it. A
 * rejected record counts only while the rights are not ready.
 */
export function reviewOutcome(
  entitlementStatus: string,
  permission: string,
  authorization: Pick<AuthorizationRecord, "status"> | null,
): ReviewOutcome {
  if (derivedEntitlement(entitlementStatus, permission, authorization) === "ready_L5") return "approved";
  if (authorization?.status === "approved") return "awaiting_grant";
  if (authorization?.status === "rejected" && entitlementStatus !== "ready") return "rejected";
  return "open";
}

/** Rights that have not caught up with a review yet: pending, or not given at all. */
const isLagging = (status: string) => status === "pending" || status === "";

/**
 * The short rights label of a candidate. An approved record stands in for
 * rights that lag behind it (pending or absent), and a rejected record is a
 * rejection while the rights are not ready, so that both cards tell a fresh
 * review alike; rights the platform states otherwise ("restricted", "ready"
 * below L5, …) are shown as they are.
 */
export function derivedEntitlement(
  status: string,
  permission: string,
  authorization: Pick<AuthorizationRecord, "status"> | null,
): string {
  if (status === "ready" && permission === "L5") return "ready_L5";
  if (authorization?.status === "approved" && isLagging(status)) return "ready_L5";
  if (status === "ready") return `ready · ${permission === "" ? "权限未知" : permission}`;
  if (authorization?.status === "rejected") return "rejected";
  if (status === "") return "unknown";
  return status;
}

/** The candidates cards whose candidates may still change. */
function isOpenCandidatesCard(card: Card): boolean {
  return card.kind === "db_candidates" && !isClosedStatus(card.status) && Array.isArray(card.data.candidates);
}

function candidatesOf(card: Card): readonly unknown[] {
  return card.data.candidates as readonly unknown[];
}

function isCandidateOf(value: unknown, databaseId: string): value is Record<string, unknown> {
  return isPlainObject(value) && value.database_id === databaseId;
}

/** The rights labels of a database's candidates in the open candidates cards. */
export function derivedOfCandidates(project: Project, databaseId: string): string[] {
  return project.cards
    .filter(isOpenCandidatesCard)
    .flatMap((card) => candidatesOf(card).filter((c) => isCandidateOf(c, databaseId)))
    .map((candidate) => asText((candidate as Record<string, unknown>).derived));
}

/** One candidate with the state laid over it. */
export function applyStateToCandidate(
  candidate: Readonly<Record<string, unknown>>,
  state: AuthorizationState,
): Record<string, unknown> {
  const entitlementStatus = state.entitlement_status !== "" ? state.entitlement_status : asText(candidate.entitlement_status);
  const permission = state.permission !== "" ? state.permission : asText(candidate.permission);
  const rows = state.rows_delivery_enabled === null ? {} : { rows_delivery_enabled: state.rows_delivery_enabled };
  const needed = state.authorization_required === false ? false : candidate.authorization_required !== false;
  if (!needed) {
    return {
      ...candidate,
      entitlement_status: entitlementStatus,
      permission,
      derived: derivedEntitlement(entitlementStatus, permission, null),
      authorization_required: false,
      authz: null,
      ...rows,
    };
  }
  const derived = derivedEntitlement(entitlementStatus, permission, state.authorization);
  const reasons = asList(candidate.blocked_reasons);
  const blocked = derived === "ready_L5" ? reasons.filter((r) => !AUTHORIZATION_BLOCK_REASONS.includes(asText(r))) : reasons;
  let availability = {};
  if (candidate.tier === "controlled") {
    if (derived === "ready_L5") availability = { availability_status: "ready", availability_reason: null };
    else if (entitlementStatus === "restricted" || entitlementStatus === "pending") {
      availability = { availability_status: "restricted", availability_reason: "database_entitlement_required" };
    }
  }
  return {
    ...candidate,
    entitlement_status: entitlementStatus,
    permission,
    derived,
    blocked_reasons: blocked,
    ...availability,
    authz: authorizationSummary(state.authorization),
    ...rows,
  };
}

/** The project with the state written into every open candidate of the database. */
export function applyAuthorizationState(project: Project, databaseId: string, state: AuthorizationState): Project {
  let changed = false;
  const cards = project.cards.map((card) => {
    if (!isOpenCandidatesCard(card) || !candidatesOf(card).some((c) => isCandidateOf(c, databaseId))) return card;
    changed = true;
    const candidates = candidatesOf(card).map((c) => (isCandidateOf(c, databaseId) ? applyStateToCandidate(c, state) : c));
    return { ...card, data: { ...card.data, candidates } };
  });
  return changed ? { ...project, cards } : project;
}
