import { TOPUP_PAGE_URL } from "../../api/topup";
import { OpenExternal } from "../../runtime/config";
import { formatCny } from "../../widgets/format";
import { KeyValue } from "../../widgets/KeyValue";
import { asObject, asText } from "../../values";
import type { Driver, ExportPricing, Template } from "./catalogue";
import { formatStamp } from "./format";
import { expiryView, priceLines, quoteIdNote, reuseNote, shortfallText } from "./panels";
import { num, quoteTotal, reuseOffer, volumeText, type Quote } from "./quote";
import { RichText } from "./Rich";

export function ReusePanel({ quote, pricing }: { readonly quote: Quote; readonly pricing: ExportPricing | null }) {
  const offer = reuseOffer(quote);
  if (offer === null) return null;
  return (
    <section className="spec-section reuse" aria-label="复用窗口">
      <h4>复用窗口</h4>
      <div className="flash ok">
        <b>已有可复用数据集</b>
        <div>
          package_id {offer.package_id} · 交付于 {formatStamp(offer.finished_at)} · {formatStamp(offer.expires_at)} 过期
        </div>
        <div>
          本次<b>不重新报价、不扣费</b>，规格与列清单沿用上次交付，直接进 C04 取包。
        </div>
      </div>
      <KeyValue label="reusable.dataset_id" value={<code>{offer.dataset_id}</code>} />
      <KeyValue label="费用" value={`estimated_cost = ${formatCny(num(quote.estimated_cost))} · 不写 ledger`} />
      <div className="note">
        <RichText parts={reuseNote(pricing?.reuse_window_days ?? null)} />
      </div>
    </section>
  );
}

export interface PricePanelProps {
  readonly quote: Quote;
  readonly pricing: ExportPricing | null;
  readonly driver: Driver;
  readonly template: Template | null;
  readonly now: number;
  /** The balance when it falls short of the total, and how to read it again once topped up; else undefined. */
  readonly shortfall?: { readonly amount: number | null; readonly refresh: () => void };
  readonly busy: boolean;
  readonly onRequote: () => void;
}

/** The priced quote: its lines, compliance, volume, countdown and the balance gate. */
export function PricePanel({ quote, pricing, driver, template, now, shortfall, busy, onRequote }: PricePanelProps) {
  const expiry = expiryView(quote, now);
  const volume = volumeText(quote);
  const idNote = quoteIdNote(quote);
  const tier = asText(asObject(quote.compliance)?.tier, "—");
  return (
    <section className="spec-section" aria-label="费用明细">
      <h4>费用明细 · price_breakdown</h4>
      <div className="pricebox">
        {priceLines(quote, pricing, driver, template).map((line) => (
          <div key={line.key} className="pr" data-testid={line.perTemplate === true ? "template-line" : undefined}>
            <span>
              {line.label}
              <small>{line.small}</small>
            </span>
            <span className="num">{line.amount}</span>
          </div>
        ))}
      </div>
      <KeyValue label="合规层级" value={`${tier} · ${asText(quote.delivery_mode, "—")}`} />
      {volume !== null && <KeyValue label="体积预估" value={volume} />}
      <KeyValue
        label="报价有效期"
        value={<span className={expiry.counting && !expiry.expired ? "ok" : undefined} data-testid="quote-expiry">{expiry.text}</span>}
      />
      {idNote !== null && <div className="note mono">{idNote}</div>}
      {shortfall !== undefined && (
        <div className="flash warn" role="alert" data-testid="quote-balance-gate">
          <b>余额不足</b>
          {shortfallText(quoteTotal(quote), shortfall.amount)}
          <button type="button" className="btn sm" onClick={() => void OpenExternal(TOPUP_PAGE_URL)}>
            去充值
          </button>
          <button type="button" className="btn sm" onClick={shortfall.refresh}>
            已充值，刷新
          </button>
        </div>
      )}
      {expiry.expired && (
        <div className="flash warn" role="alert">
          <code>expired</code> 报价已过期 <span>规格保留，重估免费。</span>
          <button type="button" className="btn sm" disabled={busy} onClick={onRequote}>
            重新报价
          </button>
        </div>
      )}
      <div className="note">体积预估与最终实扣可能有出入，差异容忍区间 [0.8, 1.25]；最终按交付时包体实际字节结算。</div>
    </section>
  );
}
