import { ANY_OBJECT } from "./answer";
import { platformRequest } from "./platform";

const LONG_MS = 300_000;
const UPLOAD_MS = 180_000;

const post = (path: string, body: unknown, timeoutMs?: number) =>
  platformRequest(path, { method: "POST", body, timeoutMs });

/** The platform's research calls; dataset and database ids are percent-encoded. */
export const ResearchApi = {
  databases: () => platformRequest("/research/databases"),
  entitlements: () => platformRequest("/research/entitlements"),
  authorizations: () => platformRequest("/research/authorizations"),
  uploadEvidence: (file: File) => {
    const form = new FormData();
    form.append("file", file, file.name);
    return post("/research/authorizations/uploads", form, UPLOAD_MS);
  },
  createAuthorization: (body: unknown) => post("/research/authorizations", body),
  // The dataset calls read their answers field by field: an answer that is no JSON object is an error.
  templates: (databaseId: string) =>
    platformRequest(`/research/datasets/templates?database_id=${encodeURIComponent(databaseId)}`, {
      expect: ANY_OBJECT,
    }),
  storageStatus: () => platformRequest("/research/datasets/storage-status", { expect: ANY_OBJECT }),
  quote: (body: unknown) =>
    platformRequest("/research/datasets/quote", { method: "POST", body, timeoutMs: LONG_MS, expect: ANY_OBJECT }),
  submit: (body: unknown) =>
    platformRequest("/research/datasets", { method: "POST", body, timeoutMs: LONG_MS, expect: ANY_OBJECT }),
  detail: (id: string) => platformRequest(`/research/datasets/${encodeURIComponent(id)}`),
  // A delivery descriptor names the package's digest; without one the package could never be checked.
  download: (id: string) =>
    platformRequest(`/research/datasets/${encodeURIComponent(id)}/download`, { expect: { package_sha256: "text" } }),
};
