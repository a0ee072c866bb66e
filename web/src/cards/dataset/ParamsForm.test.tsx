import { useState } from "react";
import { afterEach, describe, expect, it } from "vitest";
import { click, mount, typeInto, unmountAll } from "../../test/render";
import { ParamsForm } from "./ParamsForm";
import { parseParamsSchema, restoreParamValues, toggleOption, validateParams, type ParamValue } from "./paramsSchema";

afterEach(unmountAll);

const SCHEMA = {
  properties: {
    cycles: { type: "array", enum: ["2015-2016", "2017-2018"], description: "调查周期" },
    sex: { enum: ["male", "female"] },
    age_min: { type: "Integer", minimum: 18 },
    weighted: { type: "bool" },
    codes: { type: "array", max_items: 2 },
  },
  required: ["cycles"],
};

/** The form with its owner keeping the values, as the card does. */
function Harness() {
  const fields = parseParamsSchema(SCHEMA);
  const [values, setValues] = useState<Record<string, ParamValue>>(() => restoreParamValues(fields, null));
  const check = validateParams(fields, values);
  return (
    <>
      <ParamsForm
        fields={fields}
        values={values}
        onSet={(name, value) => setValues({ ...values, [name]: value })}
        onToggle={(name, option) => setValues({ ...values, [name]: toggleOption(values[name], option) })}
        error={check.error}
        errorField={check.field}
      />
      <output>{JSON.stringify(check.params)}</output>
    </>
  );
}

const sent = (root: HTMLElement) => JSON.parse(root.querySelector("output")?.textContent ?? "{}") as unknown;
const block = (root: HTMLElement, name: string) => root.querySelector(`[data-param="${name}"]`) as HTMLElement;

describe("the parameter form", () => {
  it("draws nothing without fields", () => {
    const { container } = mount(<ParamsForm fields={[]} values={{}} onSet={() => {}} onToggle={() => {}} />);
    expect(container.innerHTML).toBe("");
  });

  it("draws one labelled control per field, in order, with hints and placeholders", () => {
    const { container } = mount(<Harness />);
    const labels = [...container.querySelectorAll(".param-label")].map((l) => l.textContent);
    expect(labels).toEqual(["cycles *", "sex", "age_min", "weighted", "codes"]);
    const age = block(container, "age_min").querySelector("input") as HTMLInputElement;
    expect(container.querySelector(`label[for="${age.id}"]`)?.textContent).toBe("age_min");
    expect([age.placeholder, age.inputMode]).toEqual(["数字", "decimal"]);
    expect(document.getElementById(age.getAttribute("aria-describedby") ?? "")?.textContent).toBe("取值范围 18 – +∞");
    expect(block(container, "weighted").textContent).toBe("weighted启用");
    expect((block(container, "codes").querySelector("textarea") as HTMLTextAreaElement).placeholder).toBe('直接填 JSON，例如 ["2015-2016"]');
    expect(block(container, "cycles").querySelector('[role="group"]')?.getAttribute("aria-labelledby")).toBe(
      block(container, "cycles").querySelector(".param-label")?.id,
    );
  });

  it("toggles options in the order chosen and shows the error beside its field", () => {
    const { container } = mount(<Harness />);
    const error = () => container.querySelector('[role="alert"]');
    expect(error()?.textContent).toBe("参数 cycles 至少要选一项");
    expect(block(container, "cycles").contains(error())).toBe(true);

    const [first, second] = block(container, "cycles").querySelectorAll("button");
    click(second);
    click(first);
    expect([first?.textContent, second?.getAttribute("aria-pressed")]).toEqual(["2015-2016 ✓", "true"]);
    expect(sent(container)).toMatchObject({ cycles: ["2017-2018", "2015-2016"] });
    click(second);
    expect(sent(container)).toMatchObject({ cycles: ["2015-2016"] });

    const age = block(container, "age_min").querySelector("input");
    typeInto(age, "17");
    expect(block(container, "age_min").querySelector('[role="alert"]')?.textContent).toBe("参数 age_min 不能小于 18");
    expect(age?.getAttribute("aria-invalid")).toBe("true");
    typeInto(age, "18");
    expect(error()).toBeNull();
    expect(sent(container)).toEqual({ cycles: ["2015-2016"], sex: "male", age_min: 18, weighted: false });
  });
});
