import { CardFooter } from "../../widgets/CardFooter";
import { TwoClickButton } from "../../widgets/TwoClickButton";
import type { FooterMode } from "./gates";
import { declarationText, footerPrice } from "./panels";
import type { DatasetSpecView } from "./useDatasetSpec";

export interface SpecFooterProps {
  readonly view: DatasetSpecView;
  readonly mode: FooterMode;
}

const cancelButton = (onCancel: () => void, disabled: boolean) => (
  <button type="button" className="btn" disabled={disabled} onClick={onCancel}>
    取消
  </button>
);

/** The card's foot: quote, or submit a priced quote, or take over a reuse offer. */
export function SpecFooter({ view, mode }: SpecFooterProps) {
  const { data, busy, quoteOpen, submitOpen } = view;
  const quote = data.quote;
  if (mode === "done") return <span className="note">本卡已完成，规格与决策已入库。</span>;
  if (mode === "reuse") {
    return (
      <CardFooter aside="复用 → C04">
        <button type="button" className="btn pri" onClick={view.reuse}>
          直接使用（复用）
        </button>
        <button type="button" className="btn" onClick={view.editSpec}>
          改规格重新报价
        </button>
      </CardFooter>
    );
  }
  if (mode === "none" || quote === null) {
    return (
      <CardFooter aside={<code>POST /research/datasets/quote</code>}>
        <button type="button" className="btn pri" disabled={!quoteOpen} onClick={view.quote}>
          获取报价
        </button>
        {cancelButton(view.cancel, busy !== null)}
      </CardFooter>
    );
  }
  return (
    <CardFooter
      aside={
        <>
          两步确认 · <code>idempotency_key</code>
        </>
      }
      consent={{
        checked: view.declared,
        onChange: view.setDeclared,
        label: declarationText(quote),
        disabled: mode === "expired",
      }}
    >
      <b className="spec-price" data-testid="footer-price">
        {footerPrice(quote, view.now)}
      </b>
      {mode === "expired" ? (
        <button type="button" className="btn pri" disabled={busy !== null} onClick={view.requote}>
          重新报价（已过期 · 重估免费）
        </button>
      ) : (
        <TwoClickButton
          armed={view.armedKey === "submit"}
          label="提交抽取"
          armedLabel="再次点击确认提交"
          className="btn pri"
          disabled={!submitOpen}
          onClick={view.submit}
        />
      )}
      {cancelButton(view.cancel, busy !== null)}
    </CardFooter>
  );
}
