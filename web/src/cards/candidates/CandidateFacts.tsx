import { KeyValue } from "../../widgets/KeyValue";
import type { DatabaseCandidate } from "./candidate";
import { availabilityClass } from "./tile";

/** The catalogue facts of a candidate: version, availability, rights, templates, blocks, variables and cost. */
export function CandidateFacts({ candidate: c }: { readonly candidate: DatabaseCandidate }) {
  const entitlementExtra = c.entitlement_status !== "" && c.entitlement_status !== c.entitlement ? ` · ${c.entitlement_status}` : "";
  return (
    <>
      <KeyValue label="版本" value={c.version === "" ? "—" : c.version} />
      <div className="kvline">
        <code className="mono">availability.status</code>
        <span>
          <span className={availabilityClass(c.availability_status)}>{c.availability_status || "unknown"}</span>
          {(c.availability_reason ?? "") !== "" && <span className="note"> {c.availability_reason}</span>}
        </span>
      </div>
      <KeyValue label={<code className="mono">entitlement</code>} value={`${c.entitlement === "" ? "—" : c.entitlement}${entitlementExtra}`} />
      <KeyValue label={<code className="mono">database_permissions</code>} value={c.permission === "" ? "—" : c.permission} />
      <KeyValue label="可用模板" value={c.template_count} />
      <KeyValue label="库内表数" value={c.table_count ?? "—"} />
      {c.blocked_reasons.length === 0 ? (
        <div className="note">
          <code className="mono">blocked_reasons[]</code> 空
        </div>
      ) : (
        c.blocked_reasons.map((reason) => (
          <div key={reason} className="note warn">
            ⚠ <code className="mono">{reason}</code>
          </div>
        ))
      )}
      {c.key_variables.length > 0 && (
        <div className="pillrow">
          <span className="dim">KEY_VARIABLES · {c.key_variables.length}</span>
          {c.key_variables.map((v) => (
            <code key={v} className="mono chip">
              {v}
            </code>
          ))}
        </div>
      )}
      {c.domains.length > 0 && (
        <div className="pillrow">
          {c.domains.map((d) => (
            <span key={d} className="tagm">
              {d}
            </span>
          ))}
        </div>
      )}
      <div className="kvline">
        <span>费用</span>
        <span className={c.cost_free ? "cost free" : "cost q"} data-testid="cand-cost">
          {c.cost_text}
        </span>
      </div>
      <div className="note">{c.cost_sub}</div>
    </>
  );
}
