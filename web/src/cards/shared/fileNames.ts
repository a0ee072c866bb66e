/** Names under which engine files are saved. */

/** Extensions by file type; the first is the one given, any of them counts as present. */
const EXTENSIONS: Readonly<Record<string, readonly string[]>> = {
  "image/png": ["png"],
  "image/jpeg": ["jpg", "jpeg"],
  "image/gif": ["gif"],
  "image/webp": ["webp"],
  "image/svg+xml": ["svg"],
  "image/tiff": ["tiff", "tif"],
  "application/pdf": ["pdf"],
  "application/postscript": ["eps", "ps"],
  "text/csv": ["csv"],
  "text/tab-separated-values": ["tsv"],
  "text/plain": ["txt"],
  "text/html": ["html", "htm"],
  "text/markdown": ["md"],
  "application/json": ["json"],
  "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet": ["xlsx"],
  "application/vnd.openxmlformats-officedocument.wordprocessingml.document": ["docx"],
  "application/zip": ["zip"],
};

/** The extensions of a file type (parameters and letter case ignored); none for an unknown type. */
export function extensionsOf(type: string): readonly string[] {
  const essence = type.split(";")[0]?.trim().toLowerCase() ?? "";
  return EXTENSIONS[essence] ?? [];
}

/**
 * The name to save a file of `type` under: `name` (or `fallback` when it is
 * blank) with the type's extension added unless it already ends in one.
 */
export function savedFileName(name: string, type: string, fallback: string): string {
  const base = name.trim() === "" ? fallback : name;
  const known = extensionsOf(type);
  const lower = base.toLowerCase();
  if (known.length === 0 || known.some((extension) => lower.endsWith(`.${extension}`))) return base;
  return `${base}.${known[0]}`;
}
