import { useState } from "react";
import { SOURCE_KEYS, type SourceErrors, type SourceKey } from "./data";

const SOURCE_LABELS: Readonly<Record<SourceKey, string>> = {
  entitlements: "数据权限",
  pricing: "价目表",
  authorizations: "授权记录",
};

/**
 * The sources that could not be read, each by name: rights, prices or
 * records that failed to load are not the same as none, and the user may
 * load them again.
 */
export function SourceErrorNote({
  errors,
  pollError,
  onReread,
}: {
  readonly errors: SourceErrors;
  readonly pollError: string | null;
  /** Reads the failed sources again. */
  readonly onReread?: (failed: readonly SourceKey[]) => Promise<void>;
}) {
  const [reading, setReading] = useState(false);
  const failed = SOURCE_KEYS.filter((key) => errors[key] !== undefined);
  const reread = () => {
    if (onReread === undefined) return;
    setReading(true);
    void onReread(failed).finally(() => setReading(false));
  };
  if (failed.length === 0 && pollError === null) return null;
  return (
    <div className="flash warn" role="status" data-testid="candidates-source-errors">
      {failed.map((key) => (
        <div key={key}>
          {SOURCE_LABELS[key]}读取失败：{errors[key]}；相关候选的权限、费用或授权状态未必准确。
        </div>
      ))}
      {pollError !== null && <div>轮询读取失败：{pollError}（下次自动重试）</div>}
      {failed.length > 0 && onReread !== undefined && (
        <button type="button" className="btn sm" disabled={reading} onClick={reread}>
          {reading ? "读取中…" : "重新读取"}
        </button>
      )}
    </div>
  );
}
