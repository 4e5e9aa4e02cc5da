import { errorText } from "./log";

/** The host's code for a call of this page that it could not read (its texts or its depth, never the carrier). */
export const unreadableCallCode = "BRIDGE_UNREADABLE";

/** An operation's failure: an upper-case code, and a message of the code, ": " and a detail. */
export class CodedError<Code extends string = string> extends Error {
  readonly code: Code;

  constructor(code: Code, detail?: string) {
    super(detail ? `${code}: ${detail}` : code);
    this.code = code;
  }
}

/** A native command refused with the host's `{code, message}`; each client names its own kind. */
export class HostCommandError extends CodedError {
  override name = "HostCommandError";
  /** The host's own sentence. */
  readonly hostMessage: string;

  constructor(code: string, hostMessage: string) {
    super(code, hostMessage);
    this.hostMessage = hostMessage;
  }
}

/** Whether a rejected command's value is the host's `{code, message}` failure. */
export function isHostFailure(value: unknown): value is { code: unknown; message: unknown } {
  return typeof value === "object" && value !== null && "code" in value && "message" in value;
}

/** The host's own sentence of a rejected command: its `message`, else the failure as text. */
export function hostFailureText(failure: unknown): string {
  if (typeof failure === "object" && failure !== null && "message" in failure) return String(failure.message);
  return String(failure);
}

/**
 * What to throw for a rejected command: the client's kind for the host's own failure, an error as it
 * came, and an `Error` of the text for a bridge failure (a plain string).
 */
export function hostCommandFailure(
  reason: unknown,
  Kind: new (code: string, hostMessage: string) => HostCommandError = HostCommandError,
): Error {
  if (reason instanceof Error) return reason;
  if (isHostFailure(reason)) return new Kind(String(reason.code), String(reason.message));
  // Whatever else came keeps its content: an object made into text would read "[object Object]".
  return new Error(errorText(reason));
}
