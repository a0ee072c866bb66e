import type { Balance } from "../../api/platform";
import type { CardStatus } from "../../projects/model";
import { BusyChip } from "../../widgets/BusyChip";
import { ErrorBox } from "../../widgets/ErrorBox";
import { KeyValue } from "../../widgets/KeyValue";
import { asText } from "../../values";
import { availabilityOf, isSupplementary, templateIdOf, templateOptionLabel, type Template } from "./catalogue";
import { DriverParts } from "./DriverParts";
import { limitEntries } from "./panels";
import { ParamsForm } from "./ParamsForm";
import { PricePanel, ReusePanel } from "./QuotePanels";
import { hasBalanceShortfall, isPricedQuote, quoteTotal, reuseOffer } from "./quote";
import { RefusalPanel } from "./RefusalPanel";
import { SourceNote } from "./SourceNote";
import { StoragePanel } from "./StoragePanel";
import type { DatasetSpecView } from "./useDatasetSpec";

export interface SpecBodyProps {
  readonly view: DatasetSpecView;
  readonly status: CardStatus;
  readonly projectName: string;
  readonly balance: Balance | null;
  /** Reads the balance again, once the user has topped it up. */
  readonly refreshBalance: () => void;
}

function TemplateNote({ template }: { readonly template: Template }) {
  const parts = [
    asText(template.description),
    `unit=${asText(template.unit, "—")}`,
    `delivery_mode=${asText(template.delivery_mode, "—")}`,
    `availability=${availabilityOf(template).status}`,
    ...(isSupplementary(template) ? ["supplementary=true"] : []),
    ...(typeof template.fetch_mode === "string" ? [`fetch_mode=${template.fetch_mode}`] : []),
  ];
  return <div className="note">{parts.filter((part) => part !== "").join(" · ")}</div>;
}

/** The card's body, top to bottom in its fixed order. */
export function SpecBody({ view, status, projectName, balance, refreshBalance }: SpecBodyProps) {
  const { data, forms, busy, refusal } = view;
  const { effective, driver, template } = forms;
  const { templates, quote } = data;
  const offer = reuseOffer(quote);
  const priced = isPricedQuote(quote) ? quote : null;
  const total = quoteTotal(quote);
  const limits = limitEntries(effective);
  return (
    <>
      {data.loadError !== null && <ErrorBox text={data.loadError} onRetry={view.reload} />}
      {view.plainError !== null && <ErrorBox text={view.plainError} />}
      {busy !== null && <BusyChip label={busy === "quote" ? "正在报价…" : "正在提交抽取…"} />}
      <SourceNote data={data} />
      {status === "generating" && templates.length === 0 && data.loadError === null && (
        <div className="note">正在加载模板目录…</div>
      )}
      <div className="field">
        <label htmlFor={`${view.cardId}-template`}>template_id</label>
        <select
          id={`${view.cardId}-template`}
          className="select"
          value={templateIdOf(effective)}
          disabled={templates.length === 0 || busy !== null}
          onChange={(event) => view.choose(event.target.value)}
        >
          {templates.length === 0 && <option value="">（无可用模板）</option>}
          {templates.map((entry) => (
            <option key={templateIdOf(entry)} value={templateIdOf(entry)}>
              {templateOptionLabel(entry)}
            </option>
          ))}
        </select>
        {effective !== null && <TemplateNote template={effective} />}
      </div>
      <DriverParts effective={effective} driver={driver} form={forms.driverForm} onReload={view.reload} />
      {effective !== null && (
        <section className="spec-section" aria-label="模板参数">
          <h4>
            PARAMS · params_schema{driver.id !== null && ` · 补充模板 ${templateIdOf(effective)}`}
          </h4>
          {template.fields.length === 0 ? (
            <div className="note">
              本模板没有可编辑参数（<code>params_schema</code> 为空），直接报价即可。
            </div>
          ) : (
            <ParamsForm {...template} error={template.check.error} errorField={template.check.field} />
          )}
        </section>
      )}
      {driver.id !== null && (priced === null || offer !== null) && (
        <section className="spec-section" aria-label="模板组成">
          <h4>模板组成 · templates[]</h4>
          <ul className="note spec-list">
            <li>1 · 驱动模板（自动附带） {driver.id}</li>
            <li>2 · 补充模板 {templateIdOf(effective)}</li>
          </ul>
        </section>
      )}
      {limits.length > 0 && (
        <section className="spec-section" aria-label="LIMITS">
          <h4>LIMITS</h4>
          {limits.map(([name, value]) => (
            <KeyValue key={name} label={name} value={value} />
          ))}
        </section>
      )}
      <StoragePanel storage={data.storage} onRefresh={view.refreshStorage} />
      {quote !== null && offer !== null && <ReusePanel quote={quote} pricing={data.pricing} />}
      {priced !== null && (
        <PricePanel
          quote={priced}
          pricing={data.pricing}
          driver={driver}
          template={effective}
          now={view.now}
          shortfall={hasBalanceShortfall(total, balance) ? { amount: balance?.amount ?? null, refresh: refreshBalance } : undefined}
          busy={busy !== null}
          onRequote={view.requote}
        />
      )}
      {refusal !== null && (
        <RefusalPanel
          refusal={refusal}
          context={view.errorContext}
          actions={view.panelActions}
          submitGate={{ armed: view.armedKey === "submit", open: view.submitOpen }}
        />
      )}
      <div className="note">
        项目 {projectName} · 决策与规格会写入本地项目库（<code>decision_log</code>）。
      </div>
    </>
  );
}
