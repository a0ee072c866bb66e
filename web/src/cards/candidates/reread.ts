/**
 * Reading again what failed when the candidates card was filled: the rights,
 * the price sheet or the authorization records. Only those are asked for:
 * the catalogue, the templates and the paid ranking rationale stand, and so
 * does the user's pick.
 */

import { errorText } from "../../api/errors";
import { PricingApi } from "../../api/platform";
import { ResearchApi } from "../../api/research";
import { patchCard, type Project } from "../../projects/model";
import { asText, isPlainObject } from "../../values";
import { pickAuthorization, readSummary, recordFromSummary, type AuthorizationRecord } from "../authorization/records";
import {
  answerObject,
  applyStateToCandidate,
  authorizationRecords,
  rightsOf,
  type AuthorizationState,
} from "../authorization/state";
import { DEFAULT_REVIEW_SLA_HOURS } from "../authorization/time";
import { liveCard } from "../shared/cardOps";
import type { ProjectUpdate } from "../types";
import { costLine, isSelectable, needsAuthorization, readCandidate } from "./candidate";
import { readCandidatesData, SOURCE_KEYS, type SourceErrors, type SourceKey } from "./data";

/** What a second reading brought: the answers of the sources that answered, the errors of those that failed again. */
export interface Reread {
  readonly rights?: unknown;
  readonly sheet?: unknown;
  readonly records?: readonly AuthorizationRecord[];
  readonly errors: SourceErrors;
}

const READS: Readonly<Record<SourceKey, () => Promise<unknown>>> = {
  entitlements: () => ResearchApi.entitlements().then(answerObject),
  pricing: () => PricingApi.sheet(),
  authorizations: () => ResearchApi.authorizations().then(answerObject),
};

/** Asks the sources again, all at once; each failure stays its own. */
export async function readSourcesAgain(sources: readonly SourceKey[]): Promise<Reread> {
  const settled = await Promise.allSettled(sources.map((source) => READS[source]()));
  const answers: Partial<Record<SourceKey, unknown>> = {};
  const errors: Partial<Record<SourceKey, string>> = {};
  settled.forEach((result, i) => {
    const source = sources[i] as SourceKey;
    if (result.status === "fulfilled") answers[source] = result.value;
    else errors[source] = errorText(result.reason);
  });
  return {
    ...("entitlements" in answers ? { rights: answers.entitlements } : {}),
    ...("pricing" in answers ? { sheet: answers.pricing } : {}),
    ...("authorizations" in answers ? { records: authorizationRecords(answers.authorizations) } : {}),
    errors,
  };
}

// The record a candidate keeps the summary of.
function storedRecord(value: unknown, databaseId: string): AuthorizationRecord | null {
  const summary = readSummary(value);
  return summary === null ? null : recordFromSummary(databaseId, summary);
}

// One stored candidate with the fresh rights and records laid over it, then the fresh cost line.
function refreshCandidate(candidate: Readonly<Record<string, unknown>>, reread: Reread): Readonly<Record<string, unknown>> {
  const databaseId = asText(candidate.database_id);
  let next = candidate;
  if (reread.rights !== undefined || reread.records !== undefined) {
    const rights = reread.rights === undefined ? null : rightsOf(reread.rights, databaseId);
    const state: AuthorizationState = {
      authorization:
        reread.records === undefined ? storedRecord(candidate.authz, databaseId) : pickAuthorization(reread.records, databaseId),
      entitlement_status: rights?.entitlement_status ?? "",
      permission: rights?.permission ?? "",
      rows_delivery_enabled: rights?.rows_delivery_enabled ?? null,
      authorization_required: rights?.authorization_required ?? null,
      review_sla_hours: DEFAULT_REVIEW_SLA_HOURS,
      partial_error: null,
    };
    next = applyStateToCandidate(candidate, state);
  }
  const read = readCandidate(next);
  if (reread.sheet === undefined || read === null) return next;
  return { ...next, ...costLine(databaseId, read.tier, needsAuthorization(read), reread.sheet) };
}

/**
 * The candidates card with what was read again: the candidates refreshed,
 * the sources that answered off the list of failures, and the pick kept while
 * it can still be chosen. A closed card stays as it was.
 */
export function applyReread(cardId: string, reread: Reread) {
  return (project: Project): Project => {
    const card = liveCard(project, cardId);
    if (card === null || !Array.isArray(card.data.candidates)) return project;
    const candidates = card.data.candidates.map((c: unknown) => (isPlainObject(c) ? refreshCandidate(c, reread) : c));
    const answered: Partial<Record<SourceKey, unknown>> = {
      entitlements: reread.rights,
      pricing: reread.sheet,
      authorizations: reread.records,
    };
    const before = readCandidatesData(card.data).source_errors;
    const errors = Object.fromEntries(
      SOURCE_KEYS.flatMap((key) => {
        const text = reread.errors[key] ?? (answered[key] === undefined ? before[key] : undefined);
        return text === undefined ? [] : [[key, text]];
      }),
    );
    const records = readCandidatesData({ ...card.data, candidates });
    const picked = records.candidates?.find((c) => c.database_id === records.selected) ?? null;
    const selected = picked !== null && isSelectable(picked) ? picked.database_id : (records.candidates?.find(isSelectable)?.database_id ?? null);
    return patchCard(cardId, { data: { candidates, source_errors: errors, selected } })(project);
  };
}

/** "重新读取": reads the failed sources again and lays what they say over the card. */
export async function rereadFailedSources(cardId: string, failed: readonly SourceKey[], update: ProjectUpdate): Promise<void> {
  if (failed.length === 0) return;
  const reread = await readSourcesAgain(failed);
  update(applyReread(cardId, reread));
}
