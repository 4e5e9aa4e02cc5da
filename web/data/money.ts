// Exact integer money: every division of money or quantity rounds half up here.

/** ⌊(2a + b) / 2b⌋ on arbitrary-precision integers; a divisor of 0 gives 0. */
export function divideHalfUp(a: bigint, b: bigint): bigint {
  if (b <= 0n) return 0n;
  const n = 2n * a + b;
  const d = 2n * b;
  const q = n / d;
  // BigInt division truncates; a negative dividend must still floor.
  return n < 0n && q * d !== n ? q - 1n : q;
}

function whole(value: number): bigint {
  return Number.isFinite(value) ? BigInt(Math.trunc(value)) : 0n;
}

/** x × y / d, half up, without passing through a float on the way. */
export function mulDivHalfUp(x: number, y: number, d: number): number {
  return Number(divideHalfUp(whole(x) * whole(y), whole(d)));
}

/** Two decimals for points: round(x × 100) / 100. */
export function roundPoints(x: number): number {
  return Math.round(x * 100) / 100;
}

/** Two decimals, floored, forgiving the float's last-digit error. */
export function floorPoints(x: number): number {
  return Math.floor(x * 100 + 1e-9) / 100;
}
