// The AI agents that the development scenario answers with realistic replies
// (scenario field chat.agentReplies, see ../scenario.mjs): one module per
// agent family, each exporting `agents`, {agent id: (request body) => reply
// text}. A new family is registered with one line below.
const FAMILIES = await Promise.all([
  import('./analysis.mjs'),
  import('./chat.mjs'),
  import('./clarify.mjs'),
  import('./cleaning.mjs'),
]);

const REPLIES = new Map(FAMILIES.flatMap((family) => Object.entries(family.agents)));

// The reply text of `agent` to a chat-completion body, or null when no family answers it.
export function agentReply(agent, body) {
  const reply = REPLIES.get(agent);
  return reply === undefined ? null : reply(body);
}
