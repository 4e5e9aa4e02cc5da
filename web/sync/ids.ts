// Time-ordered identifiers for every row the till makes.

let lastTime = 0;
let counter = 0;

function cryptoBytes(count: number): Uint8Array {
  return crypto.getRandomValues(new Uint8Array(count));
}

const hex = (bytes: Uint8Array) => Array.from(bytes, (b) => b.toString(16).padStart(2, "0")).join("");

/**
 * A UUID version 7 text. Ids of one page life sort in creation order, even
 * when the clock stands still or steps back: the counter carries the order.
 */
export function newId(now: number = Date.now(), randomBytes: (count: number) => Uint8Array = cryptoBytes): string {
  let time = Math.trunc(now);
  if (time <= lastTime) {
    time = lastTime;
    counter += 1;
    if (counter > 0xfff) {
      time = lastTime + 1;
      counter = 0;
    }
  } else {
    counter = 0;
  }
  lastTime = time;
  const random = randomBytes(10);
  const clock = time.toString(16).padStart(12, "0").slice(-12);
  const variant = (8 + (random[0]! & 3)).toString(16);
  const tail = hex(random.subarray(1, 10)).slice(0, 15);
  return (
    `${clock.slice(0, 8)}-${clock.slice(8, 12)}-7${counter.toString(16).padStart(3, "0")}-` +
    `${variant}${tail.slice(0, 3)}-${tail.slice(3)}`
  );
}
