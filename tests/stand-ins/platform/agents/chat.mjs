// Development replies of the free chat (chat_turn): a short Markdown answer
// to the latest question, with a hint picked by what it asks about.
import { userText } from './messages.mjs';

const HINTS = [
  [/权重|加权|抽样/, '复杂抽样数据要同时用上**权重、分层和初级抽样单元**，否则标准误会被低估。'],
  [/缺失|插补/, '先看缺失比例与缺失机制；比例较高时多重插补通常比整行删除更稳妥。'],
  [/回归|模型|方法/, '结局是二分类时常用 logistic 回归；先写出主要暴露、结局和需要调整的混杂因素。'],
  [/样本|人群|纳入/, '纳入与排除标准宜在取数前写定，并记下每一步剔除了多少人。'],
];
const DEFAULT_HINT = '建议先把研究问题写成「人群 · 暴露 · 结局 · 设计」四个部分，再决定取哪些变量。';

function chatTurn(body) {
  const asked = userText(body).split('\n').pop().trim();
  const hint = HINTS.find(([pattern]) => pattern.test(asked))?.[1] ?? DEFAULT_HINT;
  const topic = asked.length > 30 ? `${asked.slice(0, 30)}…` : asked;
  return [
    `关于「${topic}」，可以这样考虑：`,
    '',
    `1. ${hint}`,
    '2. 具体变量与取值以所选数据库的说明文档为准，这里不臆造数据。',
    '3. 想推进流程时，回到主舞台处理当前卡片即可。',
    '',
    '> 开发环境的模拟回复。',
  ].join('\n');
}

export const agents = { chat_turn: chatTurn };
