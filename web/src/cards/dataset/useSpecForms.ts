import { useMemo, useState } from "react";
import { asObject } from "../../values";
import { driverFor, effectiveTemplate, templateIdOf, type Driver, type DriverHint, type Template } from "./catalogue";
import type { SpecData, Selection } from "./model";
import {
  parseParamsSchema,
  restoreParamValues,
  toggleOption,
  validateParams,
  type ParamField,
  type ParamValue,
  type ParamValues,
  type Validation,
} from "./paramsSchema";

/** One parameter form: its fields, its values and their validation. */
export interface SpecForm {
  readonly fields: readonly ParamField[];
  readonly values: ParamValues;
  readonly check: Validation;
  readonly onSet: (name: string, value: ParamValue) => void;
  readonly onToggle: (name: string, option: string) => void;
}

interface Filled {
  /** "{database}::{template}" or "{database}::driver::{driver}": the values belong to that key only. */
  readonly key: string;
  readonly values: ParamValues;
}

const EMPTY: Validation = { params: {}, error: null, field: null };

function useForm(
  key: string,
  template: Template | null,
  saved: unknown,
  onEdit: () => void,
  validated: boolean,
): SpecForm {
  const fields = useMemo(() => parseParamsSchema(template?.params_schema), [template]);
  const [filled, setFilled] = useState<Filled | null>(null);
  // Leaving a key drops its edits: coming back refills from the card's saved (last quoted) parameters.
  if (filled !== null && filled.key !== key) setFilled(null);
  const values = filled?.key === key ? filled.values : restoreParamValues(fields, saved);
  const change = (name: string, value: ParamValue) => {
    setFilled({ key, values: { ...values, [name]: value } });
    onEdit();
  };
  return {
    fields,
    values,
    check: validated ? validateParams(fields, values) : EMPTY,
    onSet: change,
    onToggle: (name, option) => change(name, toggleOption(values[name], option)),
  };
}

export interface SpecForms {
  readonly effective: Template | null;
  readonly effectiveId: string;
  readonly driver: Driver;
  readonly template: SpecForm;
  readonly driverForm: SpecForm;
  /** What the two forms would send now. */
  readonly selection: Selection;
}

/** The effective template, its cohort driver and the two parameter forms. */
export function useSpecForms(data: SpecData, chosenId: string, hint: DriverHint | null, onEdit: () => void): SpecForms {
  const effective = effectiveTemplate(data.templates, chosenId);
  const effectiveId = templateIdOf(effective);
  const driver = driverFor(data.templates, effective, hint);
  const db = data.databaseId;
  const savedParams = data.templateId === effectiveId ? data.params : null;
  const savedDriver = driver.id !== null && data.driverTemplateId === driver.id ? data.driverParams : null;
  const template = useForm(`${db}::${effectiveId}`, effective, savedParams, onEdit, true);
  // Without a driver its part validates as empty parameters.
  const driverForm = useForm(`${db}::driver::${driver.id ?? ""}`, driver.template, savedDriver, onEdit, driver.id !== null);
  return {
    effective,
    effectiveId,
    driver,
    template,
    driverForm,
    selection: {
      template_id: effectiveId,
      params: template.check.params,
      driver_template_id: driver.id,
      driver_params: asObject(driverForm.check.params) ?? {},
    },
  };
}
