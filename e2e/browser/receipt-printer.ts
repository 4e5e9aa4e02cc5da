// A network receipt printer on 127.0.0.1 for the receipt and drawer tests:
// it records each print job and answers the ESC/POS status request with the
// status bytes it is given.
import { createServer, type Server, type Socket } from "node:net";

const statusRequest = [0x10, 0x04, 0x01, 0x10, 0x04, 0x02, 0x10, 0x04, 0x04];

export const statusBytes = {
  READY: [0x12, 0x12, 0x12],
  PAPER_OUT: [0x12, 0x12, 0x72],
  COVER_OPEN: [0x12, 0x16, 0x12],
} as const;

export class TestPrinter {
  /** The bytes of each print connection, in the order they closed. */
  readonly jobs: Uint8Array[] = [];
  /** When the last byte of each job arrived (ms since the epoch), beside `jobs`. */
  readonly lastByteAt: number[] = [];
  status: readonly number[] = statusBytes.READY;
  /** Status requests answered so far. */
  probes = 0;
  readonly #server: Server;
  readonly #waiters: (() => void)[] = [];

  private constructor(server: Server) {
    this.#server = server;
    server.on("connection", (socket) => this.#serve(socket));
  }

  static async start(): Promise<TestPrinter> {
    const server = createServer();
    await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
    return new TestPrinter(server);
  }

  get port(): number {
    const address = this.#server.address();
    if (!address || typeof address === "string") throw new Error("the test printer has no port");
    return address.port;
  }

  get target() {
    return { kind: "tcp", host: "127.0.0.1", port: this.port } as const;
  }

  /** Resolves once `count` jobs have arrived in all. */
  async waitForJobs(count: number, timeoutMs = 5_000): Promise<Uint8Array[]> {
    const deadline = Date.now() + timeoutMs;
    while (this.jobs.length < count) {
      if (Date.now() > deadline) throw new Error(`${this.jobs.length} of ${count} print jobs arrived`);
      await new Promise<void>((resolve) => {
        this.#waiters.push(resolve);
        setTimeout(resolve, 50);
      });
    }
    return this.jobs;
  }

  close(): Promise<void> {
    return new Promise((resolve) => this.#server.close(() => resolve()));
  }

  #serve(socket: Socket): void {
    const chunks: Buffer[] = [];
    let answered = false;
    let lastAt = 0;
    socket.on("data", (chunk) => {
      lastAt = Date.now();
      chunks.push(chunk);
      const head = Buffer.concat(chunks);
      if (!answered && head.length >= statusRequest.length && statusRequest.every((b, i) => head[i] === b)) {
        answered = true;
        this.probes += 1;
        socket.write(Buffer.from(this.status));
      }
    });
    socket.on("error", () => undefined);
    socket.on("close", () => {
      if (answered) return;
      this.jobs.push(new Uint8Array(Buffer.concat(chunks)));
      this.lastByteAt.push(lastAt);
      for (const wake of this.#waiters.splice(0)) wake();
    });
  }
}

/** The text lines of a text-mode receipt: printer commands left out, windows-1258 decoded, then NFC. */
export function receiptTextLines(bytes: Uint8Array): string[] {
  const text: number[] = [];
  for (let i = 0; i < bytes.length;) {
    const b = bytes[i]!;
    if (b === 0x1b) {
      const command = bytes[i + 1];
      i += command === 0x70 ? 5 : command === 0x40 ? 2 : 3;
    } else if (b === 0x1d) {
      const command = bytes[i + 1];
      if (command === 0x56) i += 4;
      else if (command === 0x6b) i += 4 + bytes[i + 3]!;
      else if (command === 0x28) i += 5 + bytes[i + 3]! + 256 * bytes[i + 4]!;
      else if (command === 0x76) i += 8 + (bytes[i + 4]! + 256 * bytes[i + 5]!) * (bytes[i + 6]! + 256 * bytes[i + 7]!);
      else i += 3;
    } else {
      text.push(b);
      i += 1;
    }
  }
  return new TextDecoder("windows-1258")
    .decode(new Uint8Array(text))
    .normalize("NFC")
    .split("\n")
    .map((line) => line.trimEnd());
}
