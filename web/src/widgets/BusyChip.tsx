/** The mark of a wait; assistive technology hears it as a status when it appears or changes. */
export function BusyChip({ label }: { readonly label: string }) {
  return (
    <div className="flex tight" role="status">
      <span className="chip">⏳ {label}</span>
    </div>
  );
}
