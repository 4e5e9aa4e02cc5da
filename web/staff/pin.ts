import { CodedError, invoke, isHostFailure } from "../shell";

export interface PinVerifyReply {
  ok: boolean;
  elapsed_ms: number;
}

/** A failure of the native PIN check itself: the PIN was not found wrong. Its message is the code alone. */
export class PinCommandError extends CodedError {
  override name = "PinCommandError";
}

/** Checks a PIN against a stored bcrypt hash on the host's blocking pool. */
export async function pinVerify(pin: string, hash: string): Promise<PinVerifyReply> {
  try {
    return await invoke<PinVerifyReply>("pin_verify", { pin, hash });
  } catch (failure) {
    throw new PinCommandError(isHostFailure(failure) ? String(failure.code) : "PIN_INTERNAL");
  }
}
