// Development replies of the database router (database_router): one short
// paragraph on why the first candidate leads, read from the candidate lines
// of its user message ("1. NAME（id，档位 tier，可用性 status）").
import { userText } from './messages.mjs';

const CANDIDATE = /^(\d+)\. (.+)（([^，]+)，档位 ([^，]+)，可用性 ([^）]*)）$/;

function candidatesOf(text) {
  return text
    .split('\n')
    .map((line) => CANDIDATE.exec(line.trim()))
    .filter(Boolean)
    .map(([, , name, id, tier]) => ({ name, id, tier }));
}

function databaseRouter(body) {
  const [first, ...others] = candidatesOf(userText(body));
  if (!first) return '库目录里没有可用候选，建议回到选题澄清重述问题。';
  const access = first.tier === 'controlled' ? '需先完成授权自证，走模板包交付' : '可直接取数';
  const rest = others.length === 0 ? '' : `；${others.map((c) => c.name).join('、')}与题目的匹配度较低或需要授权，列为备选`;
  return `${first.name}的变量覆盖与题目关键词最贴合，${access}${rest}。`;
}

export const agents = { database_router: databaseRouter };
