import type { ToastFn } from "../../widgets/toasts";
import { TwoClickButton, twoClickProps } from "../../widgets/TwoClickButton";
import { useTwoClickConfirm } from "../../widgets/useTwoClickConfirm";
import type { ProjectUpdate } from "../types";
import { requoteAfterExpiry, type PackageGoneCode } from "./rules";

export interface RequotePanelProps {
  readonly code: PackageGoneCode;
  readonly update: ProjectUpdate;
  readonly toast: ToastFn;
  readonly testId: string;
}

function Reason({ code }: { readonly code: PackageGoneCode }) {
  return code === "artifact_expired" ? (
    <p>
      410 <code>artifact_expired</code>：交付包已过有效期，需要重新报价生成。
    </p>
  ) : (
    <p>
      404 <code>dataset_not_found</code>：平台上已没有这个数据集的交付包，重试不会成功，需要重新报价生成。
    </p>
  );
}

/**
 * The way back to C03 when the platform no longer has the package: no retry
 * can bring it back. The second click sweeps the cards after `routed`, so
 * that the dataset is quoted anew.
 */
export function RequotePanel({ code, update, toast, testId }: RequotePanelProps) {
  const [arm, armedKey] = useTwoClickConfirm();
  const requote = () => {
    update((project) => requoteAfterExpiry(project, code));
    toast("info", "已回到「已选库」，请在主舞台点「取数规格（C03）」重新报价");
  };
  return (
    <div className="flash warn block" data-testid={testId}>
      <Reason code={code} />
      <p className="note">
        回退声明：回 <code>routed</code> 重新报价后，<code>dataset_quoted</code> 之后的卡片全部作废（受控库的授权若仍在有效期内不受影响）。
      </p>
      <TwoClickButton
        {...twoClickProps(arm, armedKey, "requote", requote)}
        className="btn"
        label="回 C03 重新报价"
        armedLabel="再点一次确认（4 秒内）"
      />
    </div>
  );
}
