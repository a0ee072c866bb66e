import type { ChatResult } from "../api/ai";

/** A chat result with every field set; the test names what matters to it. */
export function chatResult(fields: Partial<ChatResult>): ChatResult {
  return {
    text: "",
    usage: null,
    chargedCny: null,
    ledgerId: null,
    requestId: null,
    finishReason: "stop",
    reasoningTokens: null,
    ...fields,
  };
}
