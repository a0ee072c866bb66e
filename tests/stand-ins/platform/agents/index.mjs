// The AI agents that the development scenario answers with realistic replies
// (scenario field chat.agentReplies, see ../scenario.mjs): one module per
// agent family, each exporting `agents`, {agent id: (request body, {memory,
// user}) => reply text, or null to leave the request to another family}.
// `memory` is the agent's own object in the platform's state (kept with it
// across launches), `user` the signed-in user. A new family is registered
// with one line below; the first family that answers a request wins, so one
// that answers only some requests of an agent comes first.
const FAMILIES = await Promise.all([
  import('./preparation.mjs'),
  import('./analysis.mjs'),
  import('./chat.mjs'),
  import('./clarify.mjs'),
  import('./cleaning.mjs'),
  import('./router.mjs'),
]);

const REPLIES = new Map();
for (const family of FAMILIES) {
  for (const [agent, reply] of Object.entries(family.agents)) REPLIES.set(agent, [...(REPLIES.get(agent) ?? []), reply]);
}

// The reply text of `agent` to a chat-completion body, or null when no family
// answers it. `memories` holds each agent's memory by agent id.
export function agentReply(agent, body, { memories = {}, user = null } = {}) {
  const context = { memory: (memories[agent] ??= {}), user };
  for (const reply of REPLIES.get(agent) ?? []) {
    const text = reply(body, context);
    if (text !== null) return text;
  }
  return null;
}
