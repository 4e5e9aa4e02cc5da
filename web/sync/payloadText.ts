// The number forms the server expects inside event payloads.

/** Whole đồng with ".00": 15000 → "15000.00"; a fraction is cut toward zero. */
export function moneyText(amount: number | bigint): string {
  const whole = typeof amount === "bigint" ? amount : BigInt(Math.trunc(amount));
  return `${whole}.00`;
}

/** Thousandths as a decimal text without trailing zeros: 1500 → "1.5", 2000 → "2", 125 → "0.125". */
export function quantityText(milli: number | bigint): string {
  const value = typeof milli === "bigint" ? milli : BigInt(Math.trunc(milli));
  const negative = value < 0n;
  const size = negative ? -value : value;
  const fraction = String(size % 1000n)
    .padStart(3, "0")
    .replace(/0+$/, "");
  const text = fraction ? `${size / 1000n}.${fraction}` : String(size / 1000n);
  return negative ? `-${text}` : text;
}
