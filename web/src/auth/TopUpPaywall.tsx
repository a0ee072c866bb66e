import { useState } from "react";
import { TOPUP_PAGE_URL } from "../api/topup";
import { OpenExternal } from "../runtime/config";
import { Modal } from "../widgets/Modal";

export interface TopUpPaywallProps {
  readonly message: string | null;
  readonly code: string | null;
  /** Offers "稍后" and closes on a click on the mask when given. */
  readonly onDismiss?: () => void;
}

const SHOWN_URL = TOPUP_PAGE_URL.replace(/^https?:\/\//, "");

/** The dialog shown when a platform call failed because the balance is used up. */
export function TopUpPaywall({ message, code, onDismiss }: TopUpPaywallProps) {
  const [opening, setOpening] = useState(false);
  const hasDetail = (message !== null && message !== "") || code !== null;

  const openTopUp = () => {
    setOpening(true);
    void OpenExternal(TOPUP_PAGE_URL).finally(() => setOpening(false));
  };

  return (
    <Modal
      onClose={onDismiss}
      className="modal paywall-card"
      aria-labelledby="paywall-title"
      data-testid="paywall-card"
      data-kind="topup"
    >
      <div className="paywall-icon" aria-hidden="true">
        💳
      </div>
      <h2 id="paywall-title">余额不足</h2>
      <p className="paywall-body">本次 AI 调用未扣费。充值后回到这里重试即可，已生成的内容都在。</p>
      {hasDetail && (
        <p className="note paywall-detail-line">
          {message}
          {code !== null && (
            <>
              {" "}
              <code>{code}</code>
            </>
          )}
        </p>
      )}
      <div className="paywall-actions">
        <button type="button" className="btn pri" data-testid="paywall-cta" disabled={opening} onClick={openTopUp}>
          去官网充值
        </button>
        {onDismiss !== undefined && (
          <button type="button" className="btn" data-testid="paywall-dismiss" onClick={onDismiss}>
            稍后
          </button>
        )}
      </div>
      <p className="note paywall-foot">
        将在系统浏览器中打开 <code>{SHOWN_URL}</code>
      </p>
    </Modal>
  );
}
