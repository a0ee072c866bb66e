import type { Rich } from "./panels";

/** Text with code spans. */
export function RichText({ parts }: { readonly parts: Rich }) {
  return (
    <>
      {parts.map((part, index) => (typeof part === "string" ? part : <code key={index}>{part.code}</code>))}
    </>
  );
}
