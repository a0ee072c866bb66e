import type { AuthorizationRecord } from "../cards/authorization/records";
import type { AuthorizationState } from "../cards/authorization/state";
import { readCandidate, type DatabaseCandidate } from "../cards/candidates/candidate";

/** A pending MIMIC-IV record submitted at a fixed time; the test names what matters to it. */
export function authorizationRecord(fields: Partial<AuthorizationRecord> = {}): AuthorizationRecord {
  return {
    authorization_id: "auth_1",
    database_id: "mimic-iv",
    status: "pending",
    credential_kind: "physionet_dua",
    credential_reference_masked: null,
    holder_name: null,
    institution: null,
    evidence_file_ref: null,
    submitted_at: "2025-03-01T08:00:00Z",
    reviewed_at: null,
    review_note: null,
    expires_at: null,
    ...fields,
  };
}

/** A poll that found nothing: no record, no rights, the default review time. */
export function authorizationState(fields: Partial<AuthorizationState> = {}): AuthorizationState {
  return {
    authorization: null,
    entitlement_status: "",
    permission: "",
    rows_delivery_enabled: null,
    authorization_required: null,
    review_sla_hours: 48,
    partial_error: null,
    ...fields,
  };
}

/** An open, available, chosen-able candidate named after its id. */
export function candidateWith(id: string, fields: Record<string, unknown> = {}): DatabaseCandidate {
  return readCandidate({
    database_id: id,
    display_name: id.toUpperCase(),
    tier: "open",
    availability_status: "available",
    derived: "ready_L5",
    delivery_mode: "rows",
    reason: `${id} 的理由`,
    blocked_reasons: [],
    templates_error: null,
    ...fields,
  }) as DatabaseCandidate;
}
