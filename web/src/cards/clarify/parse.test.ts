import { describe, expect, it } from "vitest";
import { finaliseAnswers } from "./answers";
import { clarifiedQuestion, shortSummary } from "./flow";
import { readClarifyData, renameReused, type Question } from "./model";
import { firstBalancedObject, parseClarifyReply } from "./parse";
import { clarifyUserMessage } from "./prompt";

const q = (fields: Partial<Question> & { qid: string }): Question => ({
  text: `题 ${fields.qid}`,
  kind: "text",
  options: [],
  why: "",
  ...fields,
});

const DRAFT = { research_question: "腰围与冠心病", population: "", exposure: "", outcome: "", design: "" };
const reply = (questions: unknown[], intent: unknown = DRAFT) => JSON.stringify({ questions, intent_draft: intent });

describe("reading the clarifier's reply", () => {
  it.each<[string, string]>([
    ["a fenced json block", "```json\n" + reply([]) + "\n```"],
    ["a fence in capitals with prose around it", "好的，如下：\n```JSON\n" + reply([]) + "\n```\n请确认。"],
    ["prose before and after a bare object", "草案是 " + reply([]) + " 就这些"],
    ["a fence without an object, then the whole reply", "```\n（无）\n```\n" + reply([])],
  ])("finds the object in %s", (_case, text) => {
    expect(parseClarifyReply(text, 1)).toEqual({ questions: [], intent: DRAFT });
  });

  it("does not end the object at a brace inside a string or after an escaped quote", () => {
    const text = '{"questions":[{"text":"含 } 与 \\"{\\" 的题"}], "intent_draft": null} 后记 }';
    expect(parseClarifyReply(text, 1)?.questions.map((question) => question.text)).toEqual(['含 } 与 "{" 的题']);
  });

  it.each<[string, string]>([
    ["the first balanced object does not parse; later ones are never tried", "{bad json} " + reply([])],
    ["there is no object", "没有 JSON"],
    ["the object is never closed", '{"questions": ['],
    ["neither questions nor a draft", reply([], { research_question: "  " })],
    ["only questions without text", reply([{ qid: "q1_a", text: " " }], null)],
  ])("gives nothing when %s", (_case, text) => {
    expect(parseClarifyReply(text, 1)).toBeNull();
  });

  it("looks at the first four entries only, even when one of them is dropped", () => {
    const six = ["a", "", "c", "d", "e", "f"].map((text, i) => ({ qid: `q1_${i + 1}`, text }));
    expect(parseClarifyReply(reply(six), 1)?.questions.map((question) => question.qid)).toEqual(["q1_1", "q1_3", "q1_4"]);
  });

  it.each<[string, unknown, Partial<Question>]>([
    ["a single choice with one option becomes text", { kind: "Single", options: ["是"] }, { kind: "text", options: ["是"] }],
    ["a multiple choice with no options becomes text", { kind: "multi" }, { kind: "text", options: [] }],
    ["an unknown kind becomes text", { kind: "scale", options: ["1", "2"] }, { kind: "text" }],
    ["a kind in capitals with padding is read", { kind: " MULTI ", options: ["甲", 2, "", null] }, { kind: "multi", options: ["甲", "2"] }],
    ["a number keeps its kind", { kind: "number" }, { kind: "number" }],
    ["a reason is trimmed", { why: "  影响选库 " }, { why: "影响选库" }],
  ])("%s", (_case, entry, expected) => {
    const parsed = parseClarifyReply(reply([{ qid: "q1_x", text: "题", ...(entry as object) }]), 1);
    expect(parsed?.questions[0]).toMatchObject(expected);
  });

  it.each<[string, unknown[], string[]]>([
    [
      "fills missing qids by position and suffixes a repeat with its position",
      [{ qid: "q1_age", text: "甲" }, { text: "乙" }, { qid: " q1_age ", text: "丙" }, { qid: "q2_2_4", text: "丁" }],
      ["q1_age", "q2_2", "q1_age_3", "q2_2_4"],
    ],
    [
      "suffixes again when the suffixed qid is taken too",
      [{ qid: "x", text: "甲" }, { qid: "x_3", text: "乙" }, { qid: "x", text: "丙" }],
      ["x", "x_3", "x_3_3"],
    ],
  ])("makes qids unique within the round: %s", (_case, entries, expected) => {
    const qids = parseClarifyReply(reply(entries), 2)?.questions.map((question) => question.qid) ?? [];
    expect(qids).toEqual(expected);
    expect(new Set(qids).size).toBe(qids.length);
  });

  it("keeps a reply that carries only a draft", () => {
    expect(parseClarifyReply(reply("none" as unknown as unknown[]), 1)).toEqual({ questions: [], intent: DRAFT });
  });

  it("stops the balanced scan at the object's own closing brace", () => {
    expect(firstBalancedObject('前 {"a":{"b":"}"}} 后 {"c":1}')).toBe('{"a":{"b":"}"}}');
  });
});

describe("qids reused from earlier rounds", () => {
  it("are renamed for the round, so earlier answers stay", () => {
    const renamed = renameReused(
      [q({ qid: "q1_design" }), q({ qid: "q1_age" }), q({ qid: "q2_new" }), q({ qid: "q1_design_r2" })],
      { q1_design: "队列" },
      ["q1_age"],
      2,
    );
    expect(renamed.map((question) => question.qid)).toEqual(["q1_design_r2", "q1_age_r2", "q2_new", "q1_design_r2_4"]);
  });
});

describe("the stored card data", () => {
  it("is read back tolerantly", () => {
    const data = readClarifyData({
      round: "2",
      model: 5,
      questions: [{ text: "甲" }, "bad"],
      intent: { research_question: "", population: "" },
      answers: ["not", "a", "map"],
      skipped: ["q1_a", 3, null, ""],
      error: "",
    });
    expect(data).toEqual({
      round: 0,
      model: "5",
      questions: [q({ qid: "q1_1", text: "甲" })],
      intent: null,
      answers: {},
      skipped: ["q1_a", "3"],
      raw: "",
      error: null,
      summary: "",
    });
  });
});

describe("finalising the answers", () => {
  const questions = [
    q({ qid: "a", kind: "number" }),
    q({ qid: "b", kind: "number" }),
    q({ qid: "c" }),
    q({ qid: "d", kind: "multi", options: ["x", "y"] }),
    q({ qid: "e", kind: "single", options: ["x", "y"] }),
    q({ qid: "f", kind: "number" }),
  ];

  it("turns blanks into skips and number texts into numbers", () => {
    const final = finaliseAnswers(
      questions,
      { a: " 12 ", b: "十二", c: "  ", d: [], e: "x", f: 0, old: "kept" },
      ["c", "z"],
    );
    expect(final).toEqual({ answers: { a: 12, b: "十二", e: "x", f: 0, old: "kept" }, skipped: ["c", "z", "d"] });
  });
});

describe("the round prompt", () => {
  it("states the idea, the previous round's answers and the round", () => {
    const previous = [
      q({ qid: "q1_design", text: "设计？", kind: "single", options: ["队列", "横断面"] }),
      q({ qid: "q1_outcome", text: "结局？", kind: "multi", options: ["a", "b"] }),
      q({ qid: "q1_age", text: "年龄下限？", kind: "number" }),
      q({ qid: "q1_note", text: "补充？" }),
      q({ qid: "q1_skip", text: "跳过的" }),
      q({ qid: "q1_empty", text: "空的" }),
    ];
    const text = clarifyUserMessage({
      idea: "  腰围与冠心病 ",
      round: 2,
      previous,
      answers: { q1_design: "队列", q1_outcome: ["a", "b"], q1_age: 18, q1_note: " 成人 ", q1_skip: "x", q1_empty: [] },
      skipped: ["q1_skip"],
    });
    expect(text).toBe(
      [
        "研究想法：腰围与冠心病",
        "",
        "上一轮问答：",
        "- q1_design｜设计？ → 队列",
        "- q1_outcome｜结局？ → a、b",
        "- q1_age｜年龄下限？ → 18",
        "- q1_note｜补充？ → 成人",
        "- q1_skip｜跳过的 → 用户跳过，请替他给出默认假设",
        "- q1_empty｜空的 → （未填）",
        "",
        "现在是第 2 轮（共最多 3 轮）。请先更新 intent_draft，再只针对仍然不确定的地方追问，最多 4 题；若信息已经足够确定研究问题，questions 直接给空数组。",
      ].join("\n"),
    );
  });

  it("asks from the basics when there is no idea", () => {
    expect(clarifyUserMessage({ idea: " ", round: 1, previous: [], answers: {}, skipped: [] }).split("\n")).toEqual([
      "研究想法：（用户没有填写，请从最基础的人群与结局问起）",
      "",
      expect.stringMatching(/^现在是第 1 轮/),
    ]);
  });
});

describe("the clarified question", () => {
  it.each([
    ["  草案的问题 ", "想法", "草案的问题"],
    [undefined, " 想法 ", "想法"],
    [" ", "", "（未填写研究想法）"],
  ])("from draft %j and idea %j is %j", (draft, idea, question) => {
    expect(clarifiedQuestion(draft, idea)).toBe(question);
  });

  it("is cut to 34 code units in the summary", () => {
    expect([shortSummary("一".repeat(34)), shortSummary("一".repeat(35))]).toEqual(["一".repeat(34), `${"一".repeat(34)}…`]);
  });
});
