import { afterEach, describe, expect, it, vi } from "vitest";
import { installFetch, json, text, type Reply } from "../test/fakeFetch";
import { ResearchApi } from "./research";

afterEach(() => {
  vi.unstubAllGlobals();
});

describe("ResearchApi", () => {
  it.each<[string, () => Promise<unknown>, string, string]>([
    ["templates", () => ResearchApi.templates("db/1 &x"), "GET", "/api/research/datasets/templates?database_id=db%2F1%20%26x"],
    ["detail", () => ResearchApi.detail("ds/1"), "GET", "/api/research/datasets/ds%2F1"],
    ["download", () => ResearchApi.download("ds?1"), "GET", "/api/research/datasets/ds%3F1/download"],
    ["quote", () => ResearchApi.quote({ q: 1 }), "POST", "/api/research/datasets/quote"],
  ])("%s encodes its ids into the path", async (_case, call, method, url) => {
    const sent = installFetch(() => json(200, { package_sha256: "ab" }));
    await call();
    expect(sent).toMatchObject([{ method, url }]);
  });

  it.each<[string, () => Reply, string]>([
    ["a page that is no JSON", () => text(200, "<html><title>登录</title></html>"), "invalid_json"],
    ["an answer without the digest", () => json(200, { download_url: "https://x/y", size_bytes: 3 }), "invalid_response"],
    ["an answer that is no object", () => json(200, ["ab"]), "invalid_response"],
  ])("refuses a delivery descriptor that is %s", async (_case, answer, code) => {
    installFetch(answer);
    await expect(ResearchApi.download("ds_1")).rejects.toMatchObject({ status: 200, code });
  });

  it("uploads evidence as the form field file under the file's own name", async () => {
    const sent = installFetch(() => json(200, { upload_id: "u" }));
    await ResearchApi.uploadEvidence(new File(["pdf"], "批准函.pdf"));
    const form = sent[0]?.body as FormData;
    expect((form.get("file") as File).name).toBe("批准函.pdf");
    expect(sent[0]?.headers).not.toHaveProperty("Content-Type");
  });
});
