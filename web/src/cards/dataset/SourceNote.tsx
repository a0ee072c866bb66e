import type { SpecData } from "./model";

/** What the card knows of the research database: tier, entitlement, registry version and delivery. */
export function SourceNote({ data }: { readonly data: SpecData }) {
  const controlled = data.tier === "controlled";
  const openToUser = controlled && !data.requiresAuthorization && !data.controlledAuthorizationRequired;
  return (
    <>
      <div className="note">
        <code>{data.databaseId}</code> <span className="tagm">{data.tier}</span>{" "}
        <span className="tagm">{data.entitlementStatus}</span> 模板登记版本 {data.registryVersion}
        {data.requiresAuthorization && " · 受控库，需授权"}
        {openToUser && " · 受控库 · 本产品用户已具备访问权限 · 行级交付"}
        {controlled && !data.controlledRowsDeliveryEnabled && " · 行级交付未开放"}
      </div>
      {openToUser && (
        <div className="note">
          🔒 行级数据只落本机与后端临时区；本项目所有 AI 调用只送 schema，并带{" "}
          <code>X-Desktop-Dataset-Compliance: controlled</code>。
        </div>
      )}
    </>
  );
}
