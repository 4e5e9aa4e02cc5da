import { Channel, errorText, HostCommandError, invoke, isHostFailure } from "../shell";

/** The request record the native HTTP proxy takes. */
export interface HttpRequestRecord {
  method: "GET" | "POST" | "PUT" | "PATCH" | "DELETE";
  url: string;
  headers: Record<string, string>;
  body: string | null;
  auth: "device" | null;
  /** Null: the host's default. */
  timeout_ms: number | null;
}

export interface HttpReply {
  status: number;
  headers: Record<string, string>;
  body: string;
  elapsedMs: number;
}

export interface StreamReply {
  status: number;
  headers: Record<string, string>;
  lines: number;
  bytes: number;
  elapsedMs: number;
  errorBody: string | null;
}

export type LineHandler = (lines: string[]) => void | Promise<void>;

/** A failure of one of the two HTTP commands; the API client turns it into its own kinds. */
export class TransportError extends HostCommandError {
  override name = "TransportError";
}

export function toTransportError(reason: unknown): TransportError {
  if (reason instanceof TransportError) return reason;
  if (isHostFailure(reason)) return new TransportError(String(reason.code), String(reason.message));
  return new TransportError("HTTP_FAILED", reason instanceof Error ? reason.message : errorText(reason));
}

export interface Transport {
  send(request: HttpRequestRecord): Promise<HttpReply>;
  stream(request: HttpRequestRecord, onLines: LineHandler): Promise<StreamReply>;
}

interface NativeReply {
  status: number;
  headers: Record<string, string>;
  body: string;
  elapsed_ms: number;
}

interface NativeStreamReply {
  status: number;
  headers: Record<string, string>;
  lines: number;
  bytes: number;
  elapsed_ms: number;
  error_body: string | null;
}

export interface StreamWait {
  /** How often the page looks whether the counted lines have all arrived. */
  pollMs: number;
  /** How long it looks. */
  limitMs: number;
}

const streamWait: StreamWait = { pollMs: 50, limitMs: 15_000 };

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

/** The transport over the host's HTTP commands. */
export function makeHttpTransport(wait: StreamWait = streamWait): Transport {
  return {
    async send(request) {
      let reply: NativeReply;
      try {
        reply = await invoke<NativeReply>("http_request", { request });
      } catch (reason) {
        throw toTransportError(reason);
      }
      return { status: reply.status, headers: reply.headers ?? {}, body: reply.body, elapsedMs: reply.elapsed_ms };
    },

    async stream(request, onLines) {
      let received = 0;
      let handlerFailure: { error: unknown } | null = null;
      let open = true;
      // Batches are handled one at a time, in order: each waits for the previous
      // handler call, and the host reads on only as the handler keeps up.
      let handled: Promise<void> = Promise.resolve();
      const channel = new Channel<string[]>((batch) => {
        if (!open) return;
        received += batch.length;
        handled = handled.then(async () => {
          if (!open || handlerFailure) return;
          try {
            await onLines(batch);
          } catch (error) {
            handlerFailure = { error };
          }
        });
        return handled;
      });
      let reply: NativeStreamReply;
      try {
        reply = await invoke<NativeStreamReply>("http_stream_lines", { request, onLines: channel });
      } catch (reason) {
        open = false;
        throw toTransportError(reason);
      }
      const deadline = Date.now() + wait.limitMs;
      while (received < reply.lines && Date.now() < deadline) await sleep(wait.pollMs);
      await handled;
      open = false;
      if (handlerFailure) throw (handlerFailure as { error: unknown }).error;
      if (received < reply.lines) throw new TransportError("HTTP_STREAM_CUT", "some lines never reached the page");
      return {
        status: reply.status,
        headers: reply.headers ?? {},
        lines: reply.lines,
        bytes: reply.bytes,
        elapsedMs: reply.elapsed_ms,
        errorBody: reply.error_body,
      };
    },
  };
}

export const httpTransport: Transport = makeHttpTransport();
