/** An operation's failure: an upper-case code, and a message of the code, ": " and a detail. */
export class CodedError<Code extends string> extends Error {
  readonly code: Code;

  constructor(code: Code, detail?: string) {
    super(detail ? `${code}: ${detail}` : code);
    this.code = code;
  }
}
