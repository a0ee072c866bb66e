import { afterAll, afterEach, describe, expect, it } from "vitest";
import {
  RequestError,
  describeNonJson,
  errorFromResponse,
  errorText,
  isNonJsonAnswer,
  parseBody,
} from "./errors";
import { TopUpEvents, type TopUpEvent } from "./topup";

const GATEWAY_PAGE = "<html><head><TITLE> Gateway Timeout </TITLE></head><body><h1>504</h1></body></html>";

describe("describeNonJson", () => {
  it.each([
    [504, GATEWAY_PAGE, "平台暂时不可用（HTTP 504 · Gateway Timeout），可能正在部署或重启，请稍后点重试"],
    [502, "<title>Bad Gateway</title>", "平台暂时不可用（HTTP 502 · Bad Gateway），可能正在部署或重启，请稍后点重试"],
    [503, "", "平台暂时不可用（HTTP 503），可能正在部署或重启，请稍后点重试"],
    [500, "<p>Internal\n\n  <b>Server</b> Error</p>", "平台内部错误（HTTP 500 · Internal Server Error），请稍后重试"],
    [507, "<title>   </title>disk full", "平台内部错误（HTTP 507 · disk full），请稍后重试"],
    [200, "plain words", "响应不是 JSON（HTTP 200 · plain words）"],
    [404, "<html></html>", "响应不是 JSON（HTTP 404）"],
  ])("HTTP %i with %j", (status, body, message) => {
    expect(describeNonJson(status, body)).toBe(message);
  });

  it("cuts a summary without a usable title to 120 characters", () => {
    const long = `<title>${"t".repeat(121)}</title>${"x".repeat(200)}`;
    expect(describeNonJson(200, long)).toBe(`响应不是 JSON（HTTP 200 · ${"t".repeat(120)}）`);
  });
});

describe("parseBody", () => {
  it.each([
    ["", null],
    ["null", null],
    ['{"a":[1,2]}', { a: [1, 2] }],
    ["[]", []],
  ])("reads %j as JSON", (body, value) => {
    expect(parseBody(200, body)).toEqual(value);
  });

  it("turns a body that is not JSON into an invalid_json detail that only it can make", () => {
    const parsed = parseBody(200, "<h1>hello</h1>");
    expect(parsed).toEqual({ detail: { code: "invalid_json", message: "响应不是 JSON（HTTP 200 · hello）" } });
    expect(isNonJsonAnswer(parsed)).toBe(true);
    expect(isNonJsonAnswer(parseBody(200, JSON.stringify(parsed)))).toBe(false);
  });
});

describe("errorFromResponse", () => {
  const events: TopUpEvent[] = [];
  const unsubscribe = TopUpEvents.subscribe((event) => events.push(event));
  afterEach(() => {
    events.length = 0;
  });
  afterAll(unsubscribe);

  it.each([
    [409, { detail: { code: "busy", message: "稍后" } }, "busy", "稍后"],
    [400, { detail: "bad input" }, "http_400", "bad input"],
    [422, { detail: { code: 7 } }, "7", "请求失败（HTTP 422）"],
    [500, null, "http_500", "请求失败（HTTP 500）"],
    [418, ["x"], "http_418", "请求失败（HTTP 418）"],
    [
      504,
      parseBody(504, GATEWAY_PAGE),
      "invalid_json",
      "平台暂时不可用（HTTP 504 · Gateway Timeout），可能正在部署或重启，请稍后点重试",
    ],
  ])("HTTP %i with %j", (status, parsed, code, message) => {
    const error = errorFromResponse(status, parsed);
    expect(error).toBeInstanceOf(RequestError);
    expect(error).toMatchObject({ status, code, message });
    expect(events).toEqual([]);
  });

  it("keeps the detail as received", () => {
    const detail = { code: "quota", message: "m", charged_cny: 0.5 };
    expect(errorFromResponse(429, { detail }).detail).toBe(detail);
  });

  it.each([
    [402, "token_balance_insufficient", 1],
    [402, "insufficient_token_balance", 1],
    [402, "payment_required", 0],
    [403, "token_balance_insufficient", 0],
  ])("HTTP %i with code %s raises %i top-up events", (status, code, count) => {
    errorFromResponse(status, { detail: { code, message: "余额不足" } });
    expect(events).toHaveLength(count);
  });
});

describe("errorText", () => {
  it.each([
    [new RequestError(0, "network_error", "网络不可达"), "网络不可达（network_error）"],
    [new Error("boom"), "boom"],
    ["plain", "plain"],
    [42, "42"],
  ])("of %j", (error, text) => {
    expect(errorText(error)).toBe(text);
  });
});
