import type { ReactNode } from "react";

/** A labelled field of the attestation form with its hint and its check error. */
export function FormField({ label, id, error, children }: { readonly label: ReactNode; readonly id?: string; readonly error?: string; readonly children: ReactNode }) {
  return (
    <div className="field">
      <label htmlFor={id}>{label}</label>
      {children}
      <FieldError text={error} />
    </div>
  );
}

/** A field's name as the platform spells it. */
export function Field({ name }: { readonly name: string }) {
  return <code className="mono">{name}</code>;
}

/** A refusal under a field: a local check, an upload's failure. */
export function FieldError({ text }: { readonly text: string | null | undefined }) {
  if (text === null || text === undefined) return null;
  return (
    <div className="note warn" role="alert">
      {text}
    </div>
  );
}
