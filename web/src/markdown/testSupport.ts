/**
 * Test support: the elements and attributes the renderer produces, for
 * walking a rendered view and reporting anything else. Not used by the page.
 */
type AttributeCheck = (value: string) => boolean;

const is =
  (expected: string): AttributeCheck =>
  (value) =>
    value === expected;
const alignment: AttributeCheck = (value) => /^text-align: (left|center|right);$/.test(value);

/** Element signature ("tag.class.class", classes sorted) → its allowed attributes besides `class`. */
export const RENDERED_ELEMENTS: ReadonlyMap<string, Readonly<Record<string, AttributeCheck>>> = new Map<
  string,
  Readonly<Record<string, AttributeCheck>>
>([
  ["div.md-root", {}],
  ...["h1", "h2", "h3", "h4", "h5", "h6"].map((tag): [string, Record<string, AttributeCheck>] => [`${tag}.md-h`, {}]),
  ["p.md-p", {}],
  ["p.md-p.md-plain", {}],
  ["div.md-math", {}],
  ["span.md-math", {}],
  ["hr.md-hr", {}],
  ["blockquote.md-quote", {}],
  ["ol.md-ol", { start: (value) => /^\d{1,10}$/.test(value) }],
  ["ul.md-ul", {}],
  ["li.md-li", {}],
  ["div.md-tablewrap", {}],
  ["table.md-table", {}],
  ["thead", {}],
  ["tbody", {}],
  ["tr.md-tr", {}],
  ["th.md-th", { style: alignment }],
  ["td.md-td", { style: alignment }],
  ["code.md-code", {}],
  ["code.md-tex", {}],
  ["strong.md-b", {}],
  ["em.md-i", {}],
  [
    "a.md-a",
    {
      href: (value) => /^https?:\/\/[^\s"'<>]/i.test(value),
      target: is("_blank"),
      rel: is("noreferrer noopener"),
    },
  ],
  ["br", {}],
  ["div.md-prewrap", {}],
  ["div.md-prebar", {}],
  ["span.md-lang", {}],
  ["button.md-copy", { type: is("button") }],
  ["button.md-copy.on", { type: is("button") }],
  ["pre.md-pre", {}],
  ["code.md-precode", {}],
]);

function signature(element: Element): string {
  const classes = [...element.classList].sort();
  return [element.tagName.toLowerCase(), ...classes].join(".");
}

/** Everything under `root` (itself included) that the renderer does not produce, one line each. */
export function foreignParts(root: Element): string[] {
  const found: string[] = [];
  for (const element of [root, ...root.querySelectorAll("*")]) {
    const name = signature(element);
    const allowed = RENDERED_ELEMENTS.get(name);
    if (allowed === undefined) {
      found.push(`element ${name}`);
      continue;
    }
    for (const attribute of element.attributes) {
      if (attribute.name === "class") continue;
      const check = Object.hasOwn(allowed, attribute.name) ? allowed[attribute.name] : undefined;
      if (check === undefined || !check(attribute.value)) {
        found.push(`${name} [${attribute.name}=${JSON.stringify(attribute.value.slice(0, 80))}]`);
      }
    }
  }
  return found;
}
