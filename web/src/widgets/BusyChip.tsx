export function BusyChip({ label }: { readonly label: string }) {
  return (
    <div className="flex" style={{ gap: 8 }}>
      <span className="chip">⏳ {label}</span>
    </div>
  );
}
