/** One candidate database as the candidates card keeps it: rights, tier, delivery mode and cost line. */

import { asFiniteNumber, asList, asObject, asObjectList, asText, asTextList, firstNonEmptyText, textOrNull } from "../../values";
import { formatCount } from "../shared/text";
import { authorizationSummary, readSummary, type AuthorizationRecord, type AuthorizationSummary } from "../authorization/records";
import { derivedEntitlement } from "../authorization/state";

export interface DatabaseCandidate {
  readonly database_id: string;
  readonly display_name: string;
  readonly version: string;
  readonly availability_status: string;
  readonly availability_reason: string | null;
  readonly entitlement: string;
  readonly entitlement_status: string;
  readonly permission: string;
  /** "open", "controlled", "deferred", …; "unknown" without templates. */
  readonly tier: string;
  readonly authorization_required: boolean;
  readonly rows_delivery_enabled: boolean;
  readonly delivery_mode: string;
  readonly derived: string;
  readonly authz: AuthorizationSummary | null;
  readonly blocked_reasons: readonly string[];
  readonly template_count: number;
  readonly table_count: number | null;
  readonly key_variables: readonly string[];
  readonly domains: readonly string[];
  readonly reason: string;
  readonly templates_error: string | null;
  readonly cost_text: string;
  readonly cost_sub: string;
  readonly cost_free: boolean;
}

const AVAILABLE: ReadonlySet<string> = new Set(["ready", "available", "ok"]);

export function isAvailableStatus(status: unknown): boolean {
  return typeof status === "string" && AVAILABLE.has(status);
}

export function needsAuthorization(candidate: Pick<DatabaseCandidate, "tier" | "authorization_required">): boolean {
  return candidate.tier === "controlled" && candidate.authorization_required !== false;
}

export function isSelectable(
  candidate: Pick<DatabaseCandidate, "tier" | "authorization_required" | "templates_error" | "availability_status">,
): boolean {
  if (candidate.templates_error !== null || candidate.tier === "deferred") return false;
  return isAvailableStatus(candidate.availability_status) || needsAuthorization(candidate);
}

const booleanOf = (...values: unknown[]): boolean | null => {
  for (const value of values) if (typeof value === "boolean") return value;
  return null;
};

/** "rows" when a template offers it, else the first mode named; the fallback without any. */
function deliveryMode(templates: readonly unknown[], needsAuth: boolean, rowsEnabled: boolean): string {
  if (needsAuth && !rowsEnabled) return "template_only";
  const modes = templates.map((t) => asText(asObject(t)?.delivery_mode)).filter((mode) => mode !== "");
  if (modes.includes("rows")) return "rows";
  return modes[0] ?? (needsAuth ? "template_only" : "rows");
}

/** A short decimal: at most 4 places, no trailing zeros; "—" for none. */
export function shortDecimal(value: unknown): string {
  const n = asFiniteNumber(value);
  return n === null ? "—" : String(Number(n.toFixed(4)));
}

export interface CostLine {
  readonly cost_text: string;
  readonly cost_sub: string;
  readonly cost_free: boolean;
}

const PRICED_BY_QUOTE = "最终金额以 C03 报价返回值为准。";

/** The indicative cost line of a candidate; the binding price is the dataset quote's. */
export function costLine(databaseId: string, tier: string, needsAuth: boolean, sheet: unknown): CostLine {
  if (needsAuth) {
    return {
      cost_text: "待 C03 报价（模板包）",
      cost_sub: "模板包为零行数据，包体极小；最终金额以 C03 报价接口返回值为准。",
      cost_free: false,
    };
  }
  // A sheet without its export section prices nothing, like no sheet at all.
  const exportPrices = asObject(asObject(sheet)?.dataset_export);
  if (exportPrices === null) {
    return { cost_text: "待 C03 报价", cost_sub: "价目表未取到，本卡不推算金额；以 C03 报价返回值为准。", cost_free: false };
  }
  const overrides = asObject(exportPrices.transfer_overrides);
  const overridden = overrides !== null && Object.hasOwn(overrides, databaseId);
  const rate = shortDecimal(overridden ? overrides[databaseId] : exportPrices.per_gb_transfer_cny);
  const base = asObject(exportPrices.base);
  if (tier === "controlled") {
    const controlledBase = asFiniteNumber(base?.controlled);
    const baseText = controlledBase === null ? "基础价（价目表 base.controlled）" : `基础价 ¥${controlledBase.toFixed(2)} 起`;
    const cap = asFiniteNumber(exportPrices.cap);
    const capText = cap === null ? "" : `，与基础价合计封顶 ¥${shortDecimal(cap)}`;
    return {
      cost_text: `${baseText} + 档位价 + 传输费 ${rate} 元/GB`,
      cost_sub:
        `受控库 · 本产品用户已具备访问权限 · 行级交付。档位价按行数 / 体积计（每 10 万行 ¥${shortDecimal(exportPrices.per_100k_rows)}、` +
        `每 100 MB ¥${shortDecimal(exportPrices.per_100mb)}${capText}）；传输费按压缩后包体计；${PRICED_BY_QUOTE}`,
      cost_free: false,
    };
  }
  const rule = asObjectList(exportPrices.free_rules).find((r) => r.database_id === databaseId) ?? null;
  const maxRows = asFiniteNumber(rule?.max_rows);
  const rowsText = maxRows === null ? "" : `，行数上限 ${formatCount(maxRows)}`;
  if (rule?.waive_transfer === true) {
    return { cost_text: "免费（基础价与传输费同免）", cost_sub: `命中价目表 free_rules：waive_transfer = true${rowsText}`, cost_free: true };
  }
  if (rule !== null || asFiniteNumber(base?.[tier]) === 0) {
    const source = overridden ? "transfer_overrides" : "per_gb_transfer_cny";
    return {
      cost_text: `数据免费 · 传输费 ${rate} 元/GB`,
      cost_sub: `不收数据费，仅按压缩后包体收传输费（价目表 ${source}）${rowsText}；${PRICED_BY_QUOTE}`,
      cost_free: true,
    };
  }
  return {
    cost_text: "待 C03 报价",
    cost_sub: `价目表传输费 ${rate} 元/GB；基础价与行数 / 体积档由 C03 报价返回。`,
    cost_free: false,
  };
}

const KEY_VARIABLES = 6;
const DOMAINS = 4;

/**
 * A candidate record from its catalogue entry, the user's rights, the
 * database's templates (or the error of their request), the price sheet and
 * the user's latest authorization record for the database.
 */
export function buildCandidate(
  entry: unknown,
  reason: string,
  rights: unknown,
  templates: unknown,
  templatesError: string | null,
  sheet: unknown,
  authorization: AuthorizationRecord | null,
): DatabaseCandidate {
  const catalogue = asObject(entry) ?? {};
  const databaseId = asText(catalogue.database_id);
  const availability = asObject(catalogue.availability);
  const answer = asObject(templates);
  const rightsAnswer = asObject(rights);
  const tier = firstNonEmptyText(answer?.tier) || "unknown";
  const required =
    booleanOf(answer?.controlled_authorization_required, asObject(rightsAnswer?.feature_flags)?.controlled_authorization_required) ?? true;
  const authorizationRequired = tier === "controlled" && required;
  const rowsEnabled = answer?.controlled_rows_delivery_enabled === true;
  const list = asList(answer?.templates);
  const entitlementStatus = firstNonEmptyText(
    answer?.entitlement_status,
    asObject(rightsAnswer?.database_entitlements)?.[databaseId],
    catalogue.entitlement,
  );
  const permission = firstNonEmptyText(answer?.database_permission, asObject(rightsAnswer?.database_permissions)?.[databaseId]);
  const record = authorizationRequired ? authorization : null;
  const variables = asList(catalogue.variables);
  return {
    database_id: databaseId,
    display_name: firstNonEmptyText(catalogue.display_name) || databaseId,
    version: asText(catalogue.version),
    availability_status: asText(availability?.status),
    availability_reason: textOrNull(availability?.reason),
    entitlement: asText(catalogue.entitlement),
    entitlement_status: entitlementStatus,
    permission,
    tier,
    authorization_required: authorizationRequired,
    rows_delivery_enabled: rowsEnabled,
    delivery_mode: deliveryMode(list, authorizationRequired, rowsEnabled),
    derived: derivedEntitlement(entitlementStatus, permission, record),
    authz: authorizationSummary(record),
    blocked_reasons: asTextList(catalogue.blocked_reasons),
    template_count: list.length,
    table_count: asFiniteNumber(catalogue.table_count),
    key_variables: variables
      .slice(0, KEY_VARIABLES)
      .map((variable) => asText(asObject(variable)?.variable_id))
      .filter((id) => id !== ""),
    domains: asTextList(catalogue.data_domains).slice(0, DOMAINS),
    reason,
    templates_error: templatesError,
    ...costLine(databaseId, tier, authorizationRequired, sheet),
  };
}

/** A stored candidate read back tolerantly, so that old or damaged data never breaks the card. */
export function readCandidate(value: unknown): DatabaseCandidate | null {
  const c = asObject(value);
  if (c === null || typeof c.database_id !== "string") return null;
  return {
    database_id: c.database_id,
    display_name: firstNonEmptyText(c.display_name) || c.database_id,
    version: asText(c.version),
    availability_status: asText(c.availability_status),
    availability_reason: textOrNull(c.availability_reason),
    entitlement: asText(c.entitlement),
    entitlement_status: asText(c.entitlement_status),
    permission: asText(c.permission),
    tier: firstNonEmptyText(c.tier) || "unknown",
    authorization_required: c.authorization_required === true,
    rows_delivery_enabled: c.rows_delivery_enabled === true,
    delivery_mode: asText(c.delivery_mode),
    derived: asText(c.derived),
    authz: readSummary(c.authz),
    blocked_reasons: asTextList(c.blocked_reasons),
    template_count: asFiniteNumber(c.template_count) ?? 0,
    table_count: asFiniteNumber(c.table_count),
    key_variables: asTextList(c.key_variables),
    domains: asTextList(c.domains),
    reason: asText(c.reason),
    templates_error: textOrNull(c.templates_error),
    cost_text: asText(c.cost_text),
    cost_sub: asText(c.cost_sub),
    cost_free: c.cost_free === true,
  };
}

/** The candidates stored on a card, read tolerantly. */
export function readCandidates(value: unknown): DatabaseCandidate[] {
  return asList(value).map(readCandidate).filter((c): c is DatabaseCandidate => c !== null);
}
