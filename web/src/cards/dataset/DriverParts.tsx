import { asText } from "../../values";
import { isBlocked, templateIdOf, type Driver, type Template } from "./catalogue";
import { blockedWarning, driverNote, limitEntries, missingDriverText } from "./panels";
import { ParamsForm } from "./ParamsForm";
import { RichText } from "./Rich";
import type { SpecForm } from "./useSpecForms";

function BlockedWarning({ template, asDriver }: { readonly template: Template; readonly asDriver: boolean }) {
  const warning = blockedWarning(template, asDriver);
  return (
    <div className="flash warn" role="alert" data-testid="template-blocked">
      <b>
        <RichText parts={warning.head} />
      </b>
      <div>
        <RichText parts={warning.text} />
      </div>
      {warning.waitingFor.length > 0 && <div className="note">等待索引：{warning.waitingFor.join("、")}</div>}
    </div>
  );
}

export interface DriverPartsProps {
  readonly effective: Template | null;
  readonly driver: Driver;
  readonly form: SpecForm;
  readonly onReload: () => void;
}

/** The warnings of a blocked template or driver, a missing driver, and the attached driver with its form. */
export function DriverParts({ effective, driver, form, onReload }: DriverPartsProps) {
  const templateId = templateIdOf(effective);
  return (
    <>
      {effective !== null && isBlocked(effective) && <BlockedWarning template={effective} asDriver={false} />}
      {driver.template !== null && isBlocked(driver.template) && <BlockedWarning template={driver.template} asDriver />}
      {driver.missing && (
        <div className="flash warn" role="alert" data-testid="cohort-driver-missing">
          <b>驱动模板不在目录里 · {driver.id}</b>
          <div>{missingDriverText(templateId, driver.id ?? "")}</div>
          <button type="button" className="btn sm" onClick={onReload}>
            刷新模板目录
          </button>
        </div>
      )}
      {driver.template !== null && <DriverBlock templateId={templateId} driver={driver.template} form={form} />}
    </>
  );
}

function DriverBlock({ templateId, driver, form }: { readonly templateId: string; readonly driver: Template; readonly form: SpecForm }) {
  const driverId = templateIdOf(driver);
  const limits = limitEntries(driver);
  return (
    <section className="panelbox driver-block" data-testid="cohort-driver" aria-label={`驱动模板 ${driverId}`}>
      <div>
        <span className="tagm acc">驱动模板（自动附带）</span> <code>{driverId}</code> {asText(driver.description)}{" "}
        <span className="dim">unit={asText(driver.unit, "—")}</span>
      </div>
      <div className="note">{driverNote(templateId, driverId)}</div>
      {form.fields.length === 0 ? (
        <div className="note">
          驱动模板没有可编辑参数（<code>params_schema</code> 为空）。
        </div>
      ) : (
        <>
          <h4>PARAMS · 驱动模板 {driverId}</h4>
          <ParamsForm
            fields={form.fields}
            values={form.values}
            onSet={form.onSet}
            onToggle={form.onToggle}
            error={form.check.error === null ? null : `驱动模板：${form.check.error}`}
            errorField={form.check.field}
          />
        </>
      )}
      {limits.length > 0 && (
        <div className="note">驱动模板上限：{limits.map(([name, value]) => `${name} ${value}`).join(" · ")}</div>
      )}
    </section>
  );
}
