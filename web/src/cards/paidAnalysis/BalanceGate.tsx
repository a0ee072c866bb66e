import type { MouseEvent } from "react";
import { TOPUP_PAGE_URL } from "../../api/topup";
import { OpenExternal } from "../../runtime/config";
import { formatCny } from "../../widgets/format";
import { BALANCE_MARGIN } from "../shared/cost";

export interface BalanceGateProps {
  readonly balance: number;
  readonly total: number;
  readonly required: number;
  readonly shortfall: number;
  readonly refreshBalance: () => void;
}

/** Shown while the balance does not cover the estimate with its margin. */
export function BalanceGate({ balance, total, required, shortfall, refreshBalance }: BalanceGateProps) {
  const openTopUp = (event: MouseEvent<HTMLAnchorElement>) => {
    event.preventDefault();
    void OpenExternal(TOPUP_PAGE_URL);
  };
  return (
    <div className="flash warn" data-testid="paywall-balance-gate">
      <b>余额不足</b>：{formatCny(balance)} 不足以覆盖预估 {formatCny(total)} × {BALANCE_MARGIN}（需 {formatCny(required)}，缺口{" "}
      {formatCny(shortfall)}）。
      <span className="minibtns">
        <a className="minibtn" href={TOPUP_PAGE_URL} onClick={openTopUp}>
          去充值（官网）
        </a>
        <button type="button" className="minibtn" onClick={refreshBalance}>
          已充值，刷新
        </button>
      </span>
    </div>
  );
}
