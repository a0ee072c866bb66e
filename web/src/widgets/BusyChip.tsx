export function BusyChip({ label }: { readonly label: string }) {
  return (
    <div className="flex tight">
      <span className="chip">⏳ {label}</span>
    </div>
  );
}
