// What the agents read of a chat-completion body.

// The text of the last user message; '' when there is none.
export const userText = (body) => String([...body.messages].reverse().find((m) => m?.role === 'user')?.content ?? '');

// The text of the system message; '' when there is none.
export const systemText = (body) => String(body.messages.find((m) => m?.role === 'system')?.content ?? '');
