import { CodedError } from "../shell";

/** A coded failure with the figures its screen shows beside the text (tries left, seconds to wait). */
export class CodedErrorWithExtra<Code extends string, Extra extends object> extends CodedError<Code> {
  readonly extra: Extra;

  constructor(code: Code, detail: string, extra: Extra) {
    super(code, detail);
    this.extra = extra;
  }
}
