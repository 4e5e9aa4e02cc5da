import { describe, expect, it } from "vitest";
import { CodedError, HostCommandError, hostCommandFailure, hostFailureText } from "./codedError";

class ScaleCommandError extends HostCommandError {
  override name = "ScaleCommandError";
}

describe("CodedError", () => {
  it.each([
    ["NO_SHIFT", undefined, "NO_SHIFT"],
    ["NO_SHIFT", "", "NO_SHIFT"],
    ["INVALID_AMOUNT", "-5", "INVALID_AMOUNT: -5"],
  ])("%s with detail %j reads %j", (code, detail, message) => {
    const error = new CodedError(code, detail);
    expect(error).toBeInstanceOf(Error);
    expect({ code: error.code, message: error.message }).toEqual({ code, message });
  });
});

describe("hostCommandFailure", () => {
  it("gives the host's failure the client's kind with the host's sentence", () => {
    const error = hostCommandFailure({ code: "SCALE_BUSY", message: "another read runs" }, ScaleCommandError);
    expect(error).toBeInstanceOf(ScaleCommandError);
    expect(error).toBeInstanceOf(CodedError);
    expect(error).toMatchObject({ name: "ScaleCommandError", code: "SCALE_BUSY", hostMessage: "another read runs" });
    expect(error.message).toBe("SCALE_BUSY: another read runs");
    expect(hostCommandFailure({ code: "X", message: "y" })).toBeInstanceOf(HostCommandError);
  });

  it.each([
    ["invalid args `port` for command `scale_read`", "invalid args `port` for command `scale_read`"],
    [{ code: "X" }, '{"code":"X"}'],
    [{ reason: "gone", pin: "123456" }, '{"reason":"gone","pin":"[redacted]"}'],
    [null, "null"],
  ])("makes a plain error of the bridge failure %j, its content in the message", (reason, message) => {
    const error = hostCommandFailure(reason, ScaleCommandError);
    expect(error).not.toBeInstanceOf(HostCommandError);
    expect(error.message).toBe(message);
  });

  it("passes an error on as it is", () => {
    const own = new RangeError("too far");
    expect(hostCommandFailure(own)).toBe(own);
  });
});

describe("hostFailureText", () => {
  it.each([
    [{ code: "SCANNER_OPEN_FAILED", message: "No such file or directory" }, "No such file or directory"],
    [new Error("gone"), "gone"],
    ["invalid args `port`", "invalid args `port`"],
    [null, "null"],
  ])("reads %j as %j", (failure, text) => {
    expect(hostFailureText(failure)).toBe(text);
  });
});
