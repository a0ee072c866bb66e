/** The user's authorization records as the platform lists them, and the summary kept in candidates. */

import { asObject, asText, textOrNull } from "../../values";
import { parseTimestamp } from "../shared/timestamps";

export interface AuthorizationRecord {
  readonly authorization_id: string;
  readonly database_id: string;
  /** "pending", "approved", "rejected", …; empty when absent. */
  readonly status: string;
  readonly credential_kind: string;
  readonly credential_reference_masked: string | null;
  readonly holder_name: string | null;
  readonly institution: string | null;
  readonly evidence_file_ref: string | null;
  readonly submitted_at: string | null;
  readonly reviewed_at: string | null;
  readonly review_note: string | null;
  readonly expires_at: string | null;
}

/** What a candidate keeps of the latest record of its database. */
export interface AuthorizationSummary {
  readonly authorization_id: string;
  readonly status: string;
  readonly submitted_at: string | null;
  readonly reviewed_at: string | null;
  readonly review_note: string | null;
  readonly expires_at: string | null;
}

/** A record read tolerantly; null without an id and a database. */
export function normaliseAuthorization(value: unknown): AuthorizationRecord | null {
  const record = asObject(value);
  if (record === null) return null;
  const { authorization_id: id, database_id: databaseId } = record;
  if (typeof id !== "string" || typeof databaseId !== "string") return null;
  return {
    authorization_id: id,
    database_id: databaseId,
    status: asText(record.status),
    credential_kind: asText(record.credential_kind),
    credential_reference_masked: textOrNull(record.credential_reference_masked),
    holder_name: textOrNull(record.holder_name),
    institution: textOrNull(record.institution),
    evidence_file_ref: textOrNull(record.evidence_file_ref),
    submitted_at: textOrNull(record.submitted_at),
    reviewed_at: textOrNull(record.reviewed_at),
    review_note: textOrNull(record.review_note),
    expires_at: textOrNull(record.expires_at),
  };
}

/** The record the caller names; else the database's latest submission; null when it has none. */
export function pickAuthorization(
  records: readonly AuthorizationRecord[],
  databaseId: string,
  authorizationId?: string | null,
): AuthorizationRecord | null {
  if (typeof authorizationId === "string" && authorizationId !== "") {
    const named = records.find((record) => record.authorization_id === authorizationId);
    if (named !== undefined) return named;
  }
  const submittedMs = (record: AuthorizationRecord) => {
    const ms = parseTimestamp(record.submitted_at);
    return Number.isNaN(ms) ? 0 : ms;
  };
  let latest: AuthorizationRecord | null = null;
  for (const record of records) {
    if (record.database_id !== databaseId) continue;
    if (latest === null || submittedMs(record) > submittedMs(latest)) latest = record;
  }
  return latest;
}

export function authorizationSummary(record: AuthorizationRecord | null): AuthorizationSummary | null {
  if (record === null) return null;
  const { authorization_id, status, submitted_at, reviewed_at, review_note, expires_at } = record;
  return { authorization_id, status, submitted_at, reviewed_at, review_note, expires_at };
}

/** A stored summary read back tolerantly. */
export function readSummary(value: unknown): AuthorizationSummary | null {
  const record = asObject(value);
  if (record === null) return null;
  return {
    authorization_id: asText(record.authorization_id),
    status: asText(record.status),
    submitted_at: textOrNull(record.submitted_at),
    reviewed_at: textOrNull(record.reviewed_at),
    review_note: textOrNull(record.review_note),
    expires_at: textOrNull(record.expires_at),
  };
}

/** A record standing for a candidate's review, when only its summary is known. */
export function recordFromSummary(databaseId: string, summary: AuthorizationSummary): AuthorizationRecord {
  return {
    ...summary,
    database_id: databaseId,
    credential_kind: "",
    credential_reference_masked: null,
    holder_name: null,
    institution: null,
    evidence_file_ref: null,
  };
}
