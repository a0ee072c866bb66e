// The stand-in user's balance, charged by AI calls and dataset exports.

const roundCents = (value) => Math.round(value * 100) / 100;

// Charges `cny` against the balance; false when the balance does not cover it.
export function charge(state, cny) {
  if (cny > state.balance.amount + 1e-9) return false;
  state.balance.amount = roundCents(state.balance.amount - cny);
  return true;
}
