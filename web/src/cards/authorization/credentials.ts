/** Credential kinds of the controlled databases, evidence limits, and the local digest of a credential number. */

import { sha256OfBytes } from "../delivery/download";

export const CREDENTIAL_KINDS = ["physionet_dua", "seer_agreement"] as const;

export type CredentialKind = (typeof CREDENTIAL_KINDS)[number];

const CREDENTIAL_KIND_BY_DATABASE: Readonly<Record<string, CredentialKind>> = {
  "mimic-iii": "physionet_dua",
  "mimic-iv": "physionet_dua",
  eicu: "physionet_dua",
  seer: "seer_agreement",
};

export const CREDENTIAL_KIND_LABELS: Readonly<Record<CredentialKind, string>> = {
  physionet_dua: "physionet_dua · PhysioNet 凭证 + DUA",
  seer_agreement: "seer_agreement · SEER 研究数据协议",
};

export function isCredentialKind(value: unknown): value is CredentialKind {
  return value === "physionet_dua" || value === "seer_agreement";
}

/** The kind a database requires; PhysioNet's for any database not listed. */
export function credentialKindFor(databaseId: string): CredentialKind {
  return Object.hasOwn(CREDENTIAL_KIND_BY_DATABASE, databaseId)
    ? (CREDENTIAL_KIND_BY_DATABASE[databaseId] as CredentialKind)
    : "physionet_dua";
}

/** Evidence files: at most 10 MiB, a PDF or PNG/JPEG picture by name or by type. */
export const EVIDENCE_MAX_BYTES = 10 * 1024 * 1024;
export const EVIDENCE_EXTENSIONS: readonly string[] = ["pdf", "png", "jpg", "jpeg"];
export const EVIDENCE_TYPES: readonly string[] = ["application/pdf", "image/png", "image/jpeg"];
/** What the file chooser offers. */
export const EVIDENCE_ACCEPT = ".pdf,.png,.jpg,.jpeg,application/pdf,image/png,image/jpeg";

const NO_DIGEST_TEXT = "当前环境不支持 SubtleCrypto，无法在本地计算 sha256";

/** SHA-256 of the text's UTF-8 bytes in lower-case hex, computed by the page's own cryptography. */
export async function sha256Hex(text: string): Promise<string> {
  const digest = await sha256OfBytes(new TextEncoder().encode(text));
  if (digest === null) throw new Error(NO_DIGEST_TEXT);
  return digest;
}

/** The first 8 characters and "…"; "—" for none. */
export function shortHash(text: string | null | undefined): string {
  return typeof text === "string" && text !== "" ? `${text.slice(0, 8)}…` : "—";
}

const MASK_ABOVE = 16;

/** A long reference cut to its first and last two characters; "—" for none. */
export function maskMiddle(text: string | null | undefined): string {
  if (typeof text !== "string" || text === "") return "—";
  const chars = Array.from(text);
  if (chars.length <= MASK_ABOVE) return text;
  return `${chars.slice(0, 2).join("")}…${chars.slice(-2).join("")}`;
}

/** A credential reference in short form, cut once: a reference the platform masked already is shown as it came. */
export function shortReference(text: string | null | undefined): string {
  return typeof text === "string" && /[…*]/.test(text) ? text : maskMiddle(text);
}
