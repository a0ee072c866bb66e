import { describe, expect, it } from "vitest";
import { RequestError } from "../../api/errors";
import { parseBody } from "../../api/errors";
import type { Card } from "../../projects/model";
import { authorizationRecord as record, authorizationState as state } from "../../test/authorization";
import { cardWith, projectWith } from "../../test/projects";
import { credentialKindFor, maskMiddle, sha256Hex, shortHash, shortReference } from "./credentials";
import { normaliseAuthorization, pickAuthorization, type AuthorizationRecord } from "./records";
import {
  applyAuthorizationState,
  derivedEntitlement,
  derivedOfCandidates,
  loadAuthorizationState,
  reviewOutcome,
  type AuthorizationState,
} from "./state";
import { formatDate, reviewPollInterval, todayIso } from "./time";

describe("platform timestamps", () => {
  it("writes dates in the local zone, unreadable texts as they are and none as a dash", () => {
    // The test runs in the zone the machine has; the date of noon UTC is the same date from UTC-11 to UTC+11.
    expect(formatDate("2025-03-01T12:00:00")).toBe("2025/03/01");
    expect(formatDate("明天")).toBe("明天");
    expect(formatDate(null)).toBe("—");
  });

  it("names today's local date", () => {
    expect(todayIso(new Date(2025, 0, 9, 23, 59))).toBe("2025-01-09");
  });
});

describe("review poll interval", () => {
  const submitted = "2025-03-01T08:00:00Z";
  const at = (minutes: number) => Date.UTC(2025, 2, 1, 8, 0, 0) + minutes * 60_000;
  it.each<[string, string | null, number, number]>([
    ["just submitted", submitted, 0, 60_000],
    ["10 minutes after", submitted, 10, 60_000],
    ["29 minutes after", submitted, 29.99, 60_000],
    ["exactly 30 minutes after", submitted, 30, 600_000],
    ["31 minutes after", submitted, 31, 600_000],
    ["no submission time", null, 10, 600_000],
    ["an unreadable submission time", "gestern", 10, 600_000],
    ["a zone-less submission time is UTC", "2025-03-01T08:00:00", 10, 60_000],
  ])("%s", (_case, submittedAt, minutes, expected) => {
    expect(reviewPollInterval(submittedAt, at(minutes))).toBe(expected);
  });
});

describe("credential digests and masks", () => {
  it("hashes the UTF-8 bytes with the page's own digest", async () => {
    expect(await sha256Hex("abc")).toBe("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    expect(await sha256Hex("张三")).toMatch(/^[0-9a-f]{64}$/);
  });

  it.each<[string, string | null, string]>([
    ["17 characters keep 2 + 2", "abcdefghijklmnopq", "ab…pq"],
    ["16 characters stay whole", "abcdefghijklmnop", "abcdefghijklmnop"],
    ["none is a dash", null, "—"],
    ["empty is a dash", "", "—"],
  ])("maskMiddle: %s", (_case, text, expected) => {
    expect(maskMiddle(text)).toBe(expected);
  });

  it.each<[string, string | null, string]>([
    ["a reference the platform masked stays as it came", "ba7816…f20015(sha256)", "ba7816…f20015(sha256)"],
    ["a reference masked with stars stays too", "ba78****15ad", "ba78****15ad"],
    ["a whole digest is cut once", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad", "ba…ad"],
    ["none is a dash", null, "—"],
  ])("shortReference: %s", (_case, text, expected) => {
    expect(shortReference(text)).toBe(expected);
  });

  it("shortens a digest to 8 characters", () => {
    expect(shortHash("ba7816bf8f01cfea")).toBe("ba7816bf…");
    expect(shortHash(null)).toBe("—");
  });

  it("names the kind each database requires", () => {
    expect(["mimic-iv", "seer", "nhanes"].map(credentialKindFor)).toEqual(["physionet_dua", "seer_agreement", "physionet_dua"]);
  });
});

describe("authorization records", () => {
  it("drops entries without an id or database and reads other fields when they are texts", () => {
    expect(normaliseAuthorization({ authorization_id: "a", status: "pending" })).toBeNull();
    expect(normaliseAuthorization([])).toBeNull();
    expect(normaliseAuthorization({ authorization_id: "a", database_id: "seer", status: 3, review_note: "" })).toMatchObject({
      status: "",
      review_note: "",
      expires_at: null,
    });
  });

  const earlier = record({ authorization_id: "auth_old", submitted_at: "2025-03-01T08:00:00Z" });
  const later = record({ authorization_id: "auth_new", submitted_at: "2025-03-02T08:00:00" });
  const unreadable = record({ authorization_id: "auth_bad", submitted_at: "soon" });
  const other = record({ authorization_id: "auth_seer", database_id: "seer", submitted_at: "2026-01-01T00:00:00Z" });
  it.each<[string, AuthorizationRecord[], string | null, string | null]>([
    ["the later submission", [earlier, later, other], null, "auth_new"],
    ["the named one, even when older", [earlier, later], "auth_old", "auth_old"],
    ["the latest when the named one is unknown", [earlier, later], "auth_gone", "auth_new"],
    ["an unreadable time counts as the oldest", [unreadable, earlier], null, "auth_old"],
    ["none for a database without records", [other], null, null],
  ])("picks %s", (_case, records, named, expected) => {
    expect(pickAuthorization(records, "mimic-iv", named)?.authorization_id ?? null).toBe(expected);
  });
});

describe("derived rights label and review outcome", () => {
  const pending = record({ status: "pending" });
  const rejected = record({ status: "rejected" });
  const approved = record({ status: "approved" });
  // status, permission, record: the label a candidate shows, and what a poll makes of the review.
  it.each<[string, string, AuthorizationRecord | null, string, string]>([
    // The rights as the platform states them.
    ["ready", "L5", null, "ready_L5", "approved"],
    ["ready", "L5", pending, "ready_L5", "approved"],
    ["ready", "L5", rejected, "ready_L5", "approved"],
    ["ready", "", null, "ready · 权限未知", "open"],
    ["ready", "L1", null, "ready · L1", "open"],
    ["ready", "L1", rejected, "ready · L1", "open"],
    ["pending", "L1", null, "pending", "open"],
    ["pending", "L1", pending, "pending", "open"],
    ["restricted", "L1", rejected, "rejected", "rejected"],
    ["restricted", "L1", null, "restricted", "open"],
    ["restricted", "L1", pending, "restricted", "open"],
    ["", "", null, "unknown", "open"],
    ["suspended", "L1", null, "suspended", "open"],
    // An approved record stands in for rights that lag behind it: pending or absent.
    ["pending", "L1", approved, "ready_L5", "approved"],
    ["", "", approved, "ready_L5", "approved"],
    // Rights the platform states otherwise win over an approved record, which awaits its grant.
    ["restricted", "L1", approved, "restricted", "awaiting_grant"],
    ["restricted", "", approved, "restricted", "awaiting_grant"],
    ["ready", "L1", approved, "ready · L1", "awaiting_grant"],
    ["suspended", "L1", approved, "suspended", "awaiting_grant"],
    // A rejection recorded before the rights caught up is a rejection in both cards.
    ["pending", "L1", rejected, "rejected", "rejected"],
    ["", "", rejected, "rejected", "rejected"],
  ])("%s / %s / %o", (status, permission, authorization, label, outcome) => {
    expect(derivedEntitlement(status, permission, authorization)).toBe(label);
    expect(reviewOutcome(status, permission, authorization)).toBe(outcome);
  });

  it("keeps a candidate whose rights say restricted out of reach of an approved record", () => {
    const controlled = {
      database_id: "mimic-iv",
      tier: "controlled",
      authorization_required: true,
      availability_status: "restricted",
      availability_reason: "database_entitlement_required",
      blocked_reasons: ["database_entitlement_required", "dataset_authorization_required"],
      derived: "pending",
    };
    const c02 = cardWith({ id: "card_c02", kind: "db_candidates", data: { candidates: [controlled] } });
    const applied = applyAuthorizationState(
      projectWith({ cards: [c02] }),
      "mimic-iv",
      state({ authorization: approved, entitlement_status: "restricted", permission: "L1" }),
    );
    expect(applied.cards[0]?.data.candidates).toEqual([
      expect.objectContaining({
        derived: "restricted",
        availability_status: "restricted",
        blocked_reasons: ["database_entitlement_required", "dataset_authorization_required"],
      }),
    ]);
  });
});

describe("loading the state of one database", () => {
  const answer = <T,>(value: T) => () => Promise.resolve(value as unknown);
  const fail = (code: string) => () => Promise.reject(new RequestError(500, code, `${code} 失败`));
  const records = {
    review_sla_hours: 24,
    authorizations: [record({ authorization_id: "auth_a" }), { bad: true }, record({ database_id: "seer", authorization_id: "auth_s" })],
  };
  const rights = {
    database_entitlements: { "mimic-iv": "pending" },
    database_permissions: { "mimic-iv": "L1" },
    feature_flags: { controlled_rows_delivery_enabled: false, controlled_authorization_required: "yes" },
  };

  it("reads both answers", async () => {
    const loaded = await loadAuthorizationState("mimic-iv", null, { authorizations: answer(records), entitlements: answer(rights) });
    expect(loaded).toEqual({
      authorization: record({ authorization_id: "auth_a" }),
      entitlement_status: "pending",
      permission: "L1",
      rows_delivery_enabled: false,
      authorization_required: null,
      review_sla_hours: 24,
      partial_error: null,
    });
  });

  it.each<[string, () => Promise<unknown>, () => Promise<unknown>, Partial<AuthorizationState>]>([
    [
      "failed rights stay empty and are named",
      answer(records),
      fail("rights_down"),
      { entitlement_status: "", permission: "", partial_error: "entitlements：rights_down 失败" },
    ],
    [
      "failed records leave no record and are named",
      fail("records_down"),
      answer(rights),
      { authorization: null, entitlement_status: "pending", review_sla_hours: 48, partial_error: "authorizations：records_down 失败" },
    ],
    [
      "an HTML page with status 200 is a failure, not an empty list",
      answer(parseBody(200, "<html><title>Gateway</title></html>")),
      answer(rights),
      { authorization: null, partial_error: "authorizations：响应不是 JSON（HTTP 200 · Gateway）" },
    ],
    [
      "a record list that is missing counts as empty; a bad review time as 48",
      answer({ review_sla_hours: -3 }),
      answer({}),
      { authorization: null, entitlement_status: "", review_sla_hours: 48, partial_error: null },
    ],
  ])("%s", async (_case, authorizations, entitlements, expected) => {
    const loaded = await loadAuthorizationState("mimic-iv", null, { authorizations, entitlements });
    expect(loaded).toMatchObject(expected);
  });

  it("throws the records' error when both fail", async () => {
    const loading = loadAuthorizationState("mimic-iv", null, { authorizations: fail("first"), entitlements: fail("second") });
    await expect(loading).rejects.toMatchObject({ code: "first" });
  });
});

describe("writing a state into the candidates", () => {
  const candidate = (fields: Record<string, unknown> = {}) => ({
    database_id: "mimic-iv",
    tier: "controlled",
    authorization_required: true,
    entitlement_status: "restricted",
    permission: "L1",
    derived: "restricted",
    availability_status: "restricted",
    availability_reason: "database_entitlement_required",
    blocked_reasons: ["database_entitlement_required", "authorization_required", "quota_review"],
    authz: null,
    rows_delivery_enabled: false,
    ...fields,
  });
  const c02 = (id: string, status: Card["status"], candidates: unknown[]) =>
    cardWith({ id, kind: "db_candidates", status, data: { candidates, selected: null } });
  const nhanes = { database_id: "nhanes", tier: "open", derived: "ready_L5" };

  it("grants a controlled candidate: block reasons lifted, available, the record summarised", () => {
    const project = projectWith({ cards: [c02("card_a", "awaiting_user", [nhanes, candidate()])] });
    const approved = record({ status: "approved", expires_at: "2026-03-01T00:00:00Z" });
    const next = applyAuthorizationState(project, "mimic-iv", state({ authorization: approved, entitlement_status: "ready", permission: "L5", rows_delivery_enabled: true }));
    const [open, granted] = next.cards[0]?.data.candidates as Record<string, unknown>[];
    expect(open).toBe(nhanes);
    expect(granted).toMatchObject({
      derived: "ready_L5",
      availability_status: "ready",
      availability_reason: null,
      blocked_reasons: ["quota_review"],
      rows_delivery_enabled: true,
      authz: { authorization_id: "auth_1", status: "approved", expires_at: "2026-03-01T00:00:00Z" },
    });
  });

  it("keeps the candidate's own rights where the state has none, and its rows flag when the state's is null", () => {
    const project = projectWith({ cards: [c02("card_a", "awaiting_user", [candidate({ rows_delivery_enabled: true })])] });
    const next = applyAuthorizationState(project, "mimic-iv", state({ authorization: record() }));
    expect(next.cards[0]?.data.candidates).toEqual([
      candidate({ rows_delivery_enabled: true, derived: "restricted", authz: expect.objectContaining({ status: "pending" }) }),
    ]);
  });

  it("a state that needs no authorization clears it whatever the candidate said", () => {
    const project = projectWith({ cards: [c02("card_a", "awaiting_user", [candidate({ authz: { status: "pending" } })])] });
    const next = applyAuthorizationState(project, "mimic-iv", state({ authorization_required: false, entitlement_status: "ready", permission: "L3" }));
    expect(next.cards[0]?.data.candidates).toEqual([
      expect.objectContaining({ authorization_required: false, authz: null, derived: "ready · L3", availability_status: "restricted" }),
    ]);
  });

  it("marks a pending review restricted and leaves other tiers' availability alone", () => {
    const project = projectWith({
      cards: [c02("card_a", "awaiting_user", [candidate({ availability_status: "ready" }), candidate({ database_id: "mimic-iv", tier: "deferred", availability_status: "x" })])],
    });
    const next = applyAuthorizationState(project, "mimic-iv", state({ entitlement_status: "pending", permission: "L1" }));
    const [controlled, deferred] = next.cards[0]?.data.candidates as Record<string, unknown>[];
    expect(controlled).toMatchObject({ derived: "pending", availability_status: "restricted" });
    expect(deferred).toMatchObject({ derived: "pending", availability_status: "x" });
  });

  it("touches only open candidates cards and lists their labels", () => {
    const project = projectWith({
      cards: [
        c02("card_closed", "confirmed", [candidate()]),
        c02("card_one", "awaiting_user", [candidate()]),
        c02("card_two", "generating", [nhanes, candidate({ derived: "pending" })]),
        cardWith({ id: "card_auth", kind: "authorization_attest", data: { candidates: [candidate()] } }),
      ],
    });
    expect(derivedOfCandidates(project, "mimic-iv")).toEqual(["restricted", "pending"]);
    const next = applyAuthorizationState(project, "mimic-iv", state({ entitlement_status: "ready", permission: "L5" }));
    expect(next.cards[0]).toBe(project.cards[0]);
    expect(next.cards[3]).toBe(project.cards[3]);
    expect(derivedOfCandidates(next, "mimic-iv")).toEqual(["ready_L5", "ready_L5"]);
    expect(applyAuthorizationState(project, "seer", state())).toBe(project);
  });
});
