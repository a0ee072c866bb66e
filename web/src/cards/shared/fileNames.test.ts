import { describe, expect, it } from "vitest";
import { savedFileName } from "./fileNames";

const XLSX = "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";
const DOCX = "application/vnd.openxmlformats-officedocument.wordprocessingml.document";

describe("savedFileName", () => {
  it.each([
    ["age_hist", "image/png", "age_hist.png"],
    ["age_hist", "image/jpeg", "age_hist.jpg"],
    ["forest", "image/svg+xml", "forest.svg"],
    ["forest", "image/tiff", "forest.tiff"],
    ["forest", "application/pdf", "forest.pdf"],
    ["table1", "text/csv; charset=utf-8", "table1.csv"],
    ["table1", XLSX, "table1.xlsx"],
    ["report", DOCX, "report.docx"],
    ["bundle", "application/zip", "bundle.zip"],
    ["Image/PNG type", "Image/PNG", "Image/PNG type.png"],
    // A name that already ends in the type's extension keeps it, in any letter case.
    ["age_hist.png", "image/png", "age_hist.png"],
    ["photo.JPEG", "image/jpeg", "photo.JPEG"],
    ["scan.tif", "image/tiff", "scan.tif"],
    // Another extension is not the type's: the type's is added.
    ["age_hist.v2", "image/png", "age_hist.v2.png"],
    ["table.csv", XLSX, "table.csv.xlsx"],
    // An unknown or missing type adds nothing.
    ["raw", "application/octet-stream", "raw"],
    ["raw", "", "raw"],
    // A blank name falls back to the artifact id.
    ["", "image/png", "art_0001.png"],
    ["  ", "", "art_0001"],
  ])("names %j of type %j as %j", (name, type, expected) => {
    expect(savedFileName(name, type, "art_0001")).toBe(expected);
  });
});
