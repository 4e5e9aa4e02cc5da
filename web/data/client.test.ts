import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { DbCommandError, dbBackup, dbClient, dbInfo, toDbCommandError } from "./client";

describe("toDbCommandError", () => {
  it("turns a native failure into DbCommandError keeping the code", () => {
    const e = toDbCommandError({ code: "DB_SQL", message: "no such table: x" });
    expect(e).toBeInstanceOf(DbCommandError);
    expect(e).toMatchObject({ name: "DbCommandError", code: "DB_SQL", message: "DB_SQL: no such table: x" });
  });

  it("uses the text forms of code and message", () => {
    expect(toDbCommandError({ code: 7, message: null }).message).toBe("7: null");
  });

  it("rethrows an error unchanged", () => {
    const original = new TypeError("boom");
    expect(toDbCommandError(original)).toBe(original);
  });

  it.each([
    ["invalid args `sql` for command `db_query`", "invalid args `sql` for command `db_query`"],
    [42, "42"],
    [{ code: "X" }, '{"code":"X"}'],
  ])("makes a plain error of %j, its content in the message", (reason, message) => {
    const e = toDbCommandError(reason);
    expect(e).not.toBeInstanceOf(DbCommandError);
    expect(e.message).toBe(message);
  });
});

describe("dbClient over the bridge", () => {
  let posts: { cmd: string; args: unknown }[];
  let answer: (cmd: string) => Promise<unknown>;

  beforeEach(() => {
    posts = [];
    answer = async () => [];
    globalThis.__QUILLMERE_IPC__ = {
      label: "main",
      post: (cmd, args) => {
        posts.push({ cmd, args });
        return answer(cmd);
      },
      deliver: () => undefined,
      receive: null,
    };
  });

  afterEach(() => {
    delete globalThis.__QUILLMERE_IPC__;
  });

  it("always sends params, an empty list by default", async () => {
    await dbClient.query("SELECT 1");
    await dbClient.query("SELECT ?", [true]);
    expect(posts).toEqual([
      { cmd: "db_query", args: { sql: "SELECT 1", params: [] } },
      { cmd: "db_query", args: { sql: "SELECT ?", params: [true] } },
    ]);
  });

  it("sends each statement as exactly sql and params", async () => {
    const extra = { sql: "DELETE FROM t", params: null, label: "ignored" };
    await dbClient.transaction([{ sql: "INSERT INTO t VALUES (?)", params: [1] }, { sql: "SELECT 2" }, extra]);
    expect(posts[0]).toEqual({
      cmd: "db_transaction",
      args: {
        statements: [
          { sql: "INSERT INTO t VALUES (?)", params: [1] },
          { sql: "SELECT 2", params: [] },
          { sql: "DELETE FROM t", params: [] },
        ],
      },
    });
  });

  it("names the backup and asks for the info without arguments", async () => {
    answer = async (cmd) => (cmd === "db_backup" ? { path: "/b/pos-x.db", size_bytes: 4096 } : { path: "/p" });
    await expect(dbBackup("pre_update")).resolves.toEqual({ path: "/b/pos-x.db", size_bytes: 4096 });
    await dbInfo();
    expect(posts).toEqual([
      { cmd: "db_backup", args: { label: "pre_update" } },
      { cmd: "db_info", args: {} },
    ]);
  });

  it("throws DbCommandError for a native failure and a plain error for a bridge failure", async () => {
    answer = () => Promise.reject({ code: "DB_SQL", message: 'near "SELEC": syntax error' });
    await expect(dbClient.query("SELEC 1")).rejects.toMatchObject({
      name: "DbCommandError",
      code: "DB_SQL",
      message: 'DB_SQL: near "SELEC": syntax error',
    });
    answer = () => Promise.reject("missing field `sql`");
    const failure = await dbClient.transaction([]).catch((e: unknown) => e);
    expect(failure).toBeInstanceOf(Error);
    expect(failure).not.toBeInstanceOf(DbCommandError);
    expect((failure as Error).message).toBe("missing field `sql`");
  });
});
