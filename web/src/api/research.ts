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
  templates: (databaseId: string) =>
    platformRequest(`/research/datasets/templates?database_id=${encodeURIComponent(databaseId)}`),
  storageStatus: () => platformRequest("/research/datasets/storage-status"),
  quote: (body: unknown) => post("/research/datasets/quote", body, LONG_MS),
  submit: (body: unknown) => post("/research/datasets", body, LONG_MS),
  detail: (id: string) => platformRequest(`/research/datasets/${encodeURIComponent(id)}`),
  download: (id: string) => platformRequest(`/research/datasets/${encodeURIComponent(id)}/download`),
};
