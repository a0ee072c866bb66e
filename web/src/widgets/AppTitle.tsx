import { PRODUCT_NAME, RuntimeConfig } from "../runtime/config";

/** The title of the sign-in and home screens: product, purpose and version. */
export function AppTitle() {
  return (
    <div className="apptitle">
      {PRODUCT_NAME} <span>· 数据分析 · v{RuntimeConfig.version}</span>
    </div>
  );
}
