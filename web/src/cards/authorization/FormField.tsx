import type { ReactNode } from "react";

/** A labelled field of the attestation form with its hint and its check error. */
export function FormField({ label, id, error, children }: { readonly label: ReactNode; readonly id?: string; readonly error?: string; readonly children: ReactNode }) {
  return (
    <div className="field">
      <label htmlFor={id}>{label}</label>
      {children}
      {error !== undefined && (
        <div className="note warn" role="alert">
          {error}
        </div>
      )}
    </div>
  );
}

/** A field's name as the platform spells it. */
export function Field({ name }: { readonly name: string }) {
  return <code className="mono">{name}</code>;
}
