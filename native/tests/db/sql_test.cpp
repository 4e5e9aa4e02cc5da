/*
 * Pins what the page sees when it sends SQL through db_query and db_transaction: value conversion,
 * error codes and texts, rollback, and the statements that are refused. Each test starts its own
 * headless host with a fresh database, and small helpers build the arguments and return the reply
 * as JSON text. Comparing text makes key order and number format part of the contract. Cases
 * within a test share one database and run in order, so later expectations count on rows and
 * settings left by earlier ones.
 */
#include <gtest/gtest.h>

#include "bridge/error.hpp"
#include "support/test_support.hpp"

namespace qpos {
namespace {

using test::HeadlessHost;

// The reply to one command, as the wire text of its value ("ok" or "err").
std::string answer(HeadlessHost& host, const std::string& cmd, const Json& args) {
    auto reply = host.call(cmd, args);
    // Success and failure come back through the same string, so a test can expect either one
    // without branching, and an unexpected error shows up in the mismatch.
    return dump_json(reply.contains("ok") ? reply["ok"] : reply["err"]);
}

// Without params it sends an empty array, because db_query refuses a call that lacks the key.
std::string query(HeadlessHost& host, const std::string& sql, Json params = Json::array()) {
    return answer(host, "db_query", {{"sql", sql}, {"params", std::move(params)}});
}

// Builds one entry for transaction. It always includes params, so tests that need the key absent
// write the object by hand.
Json stmt(const std::string& sql, Json params = Json::array()) { return {{"sql", sql}, {"params", std::move(params)}}; }

std::string transaction(HeadlessHost& host, Json statements) {
    return answer(host, "db_transaction", {{"statements", std::move(statements)}});
}

// The constraints are here to be broken: UNIQUE and NOT NULL on items and sync_state, and the
// foreign key from children to parents.
const char* const schema =
    R"json([{"sql":"CREATE TABLE items(id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE, flag INTEGER)"},
        {"sql":"CREATE TABLE sync_state(key TEXT PRIMARY KEY, value TEXT NOT NULL)"},
        {"sql":"CREATE TABLE parents(id INTEGER PRIMARY KEY)"},
        {"sql":"CREATE TABLE children(id INTEGER PRIMARY KEY, parent_id INTEGER NOT NULL REFERENCES parents(id))"}])json";

TEST(DbSql, QueryCases) {
    HeadlessHost host;
    // Each CREATE gives an entry of its own, so four statements yield four empty results with no
    // changes.
    ASSERT_EQ(transaction(host, Json::parse(schema)), R"([{"rows":[],"changes":0},{"rows":[],"changes":0},{"rows":[],"changes":0},{"rows":[],"changes":0}])");
    struct Case {
        const char* sql;
        // Parsed from text where the number's spelling matters: 1 and 1.0 bind as different types.
        Json params;
        // Holds either the rows or the error object, whichever the statement should produce.
        const char* expected;
    };
    // Columns are sorted by the bytes of their names, so Z, _, z and é come in that order, and of
    // two columns with one name the last wins. Integers stay integers up to 9223372036854775807;
    // one more becomes a real, as do 1.0 and 1e2. Booleans bind as 1 and 0. An infinite result
    // turns into null, and the invalid byte ff into the replacement character. A trailing comment
    // after the semicolon is no second statement. The order matters: the pen inserted midway makes
    // the later insert collide and the final count 1.
    const Case cases[] = {
        {"SELECT 1 AS b, 2 AS a", Json::array(), R"([{"a":2,"b":1}])"},
        {"SELECT 1 AS x, 2 AS x", Json::array(), R"([{"x":2}])"},
        {"SELECT 1 AS \"é\", 2 AS z, 3 AS Z, 4 AS _", Json::array(), R"([{"Z":3,"_":4,"z":2,"é":1}])"},
        {"SELECT ?1 AS v, typeof(?1) AS t", Json::parse("[9223372036854775807]"), R"([{"t":"integer","v":9223372036854775807}])"},
        {"SELECT ?1 AS v, typeof(?1) AS t", Json::parse("[-9223372036854775808]"), R"([{"t":"integer","v":-9223372036854775808}])"},
        {"SELECT typeof(?1) AS t", Json::parse("[9223372036854775808]"), R"([{"t":"real"}])"},
        {"SELECT typeof(?1) AS t", Json::parse("[-9223372036854775809]"), R"([{"t":"real"}])"},
        {"SELECT typeof(?1) AS t", Json::parse("[100000000000000000000000]"), R"([{"t":"real"}])"},
        {"SELECT ?1 AS v, typeof(?1) AS t", Json::parse("[1.0]"), R"([{"t":"real","v":1.0}])"},
        {"SELECT typeof(?1) AS t", Json::parse("[1e2]"), R"([{"t":"real"}])"},
        {"SELECT ?1 AS a, ?2 AS b, typeof(?3) AS c, ?4 AS d", Json::parse(R"([true, false, null, "text"])"),
         R"([{"a":1,"b":0,"c":"null","d":"text"}])"},
        {"INSERT INTO items(name, flag) VALUES (?, ?)", Json::parse(R"(["pen", true])"), "[]"},
        {"SELECT name FROM items WHERE flag = ?", Json::parse("[true]"), R"([{"name":"pen"}])"},
        {"SELECT 1 AS a", Json::parse("[[1]]"), R"({"code":"DB_PARAM","message":"arrays and objects are not valid parameters"})"},
        {"INSERT INTO items(name) VALUES (?)", Json::parse(R"([{"x":1}])"),
         R"({"code":"DB_PARAM","message":"arrays and objects are not valid parameters"})"},
        {"SELECT x'00' AS b", Json::array(), R"({"code":"DB_BLOB","message":"BLOB columns are not used by the POS schema"})"},
        {"SELECT 1e999 AS r, -1e999 AS s", Json::array(), R"([{"r":null,"s":null}])"},
        {"SELECT CAST(x'ff41' AS TEXT) AS t", Json::array(), "[{\"t\":\"\xEF\xBF\xBD" "A\"}]"},
        {"INSERT INTO items(name) VALUES (?)", Json::parse(R"(["pen"])"),
         R"({"code":"DB_SQL","message":"UNIQUE constraint failed: items.name"})"},
        {"INSERT INTO sync_state(key, value) VALUES ('cancel_guard', NULL)", Json::array(),
         R"({"code":"DB_SQL","message":"NOT NULL constraint failed: sync_state.value"})"},
        {"SELECT ?1, ?2", Json::parse("[1]"),
         R"({"code":"DB_SQL","message":"Wrong number of parameters passed to query. Got 1, needed 2"})"},
        {"SELECT 1; SELECT 2", Json::array(), R"({"code":"DB_SQL","message":"Multiple statements provided"})"},
        {"SELECT 1 AS one; -- done\n /* and */ ", Json::array(), R"([{"one":1}])"},
        {"SELEC 1", Json::array(), R"({"code":"DB_SQL","message":"near \"SELEC\": syntax error"})"},
        {"  -- nothing", Json::array(), R"({"code":"DB_SQL","message":"the SQL text holds no statement"})"},
        {"SELECT count(*) AS n FROM items", Json::array(), R"([{"n":1}])"},
    };
    for (const auto& c : cases) EXPECT_EQ(query(host, c.sql, c.params), c.expected) << c.sql << " " << c.params;
    // Invalid parameters stopped the statement before it ran.
    EXPECT_EQ(query(host, "SELECT count(*) AS n FROM items WHERE name IS NULL OR name = ''"), R"([{"n":0}])");
}

TEST(DbSql, TransactionCases) {
    HeadlessHost host;
    // The reply is not checked here because QueryCases already pins it.
    transaction(host, Json::parse(schema));
    // Counts belong to the statement: DDL and PRAGMA after an INSERT change nothing.
    EXPECT_EQ(transaction(host, Json::array({stmt("INSERT INTO items(name) VALUES ('a'), ('b')"),
                                             stmt("CREATE INDEX items_flag ON items(flag)"),
                                             stmt("PRAGMA user_version = 5"),
                                             stmt("UPDATE items SET flag = ? WHERE name IN ('a', 'b')", Json::array({true})),
                                             stmt("SELECT name FROM items ORDER BY name"),
                                             stmt("INSERT INTO items(name) VALUES ('c') RETURNING name"),
                                             {{"sql", "DELETE FROM items WHERE name = 'nope'"}}})),
              R"([{"rows":[],"changes":2},{"rows":[],"changes":0},{"rows":[],"changes":0},{"rows":[],"changes":2},)"
              R"({"rows":[{"name":"a"},{"name":"b"}],"changes":0},{"rows":[{"name":"c"}],"changes":0},{"rows":[],"changes":0}])");
    EXPECT_EQ(query(host, "PRAGMA user_version"), R"([{"user_version":5}])");

    // Three rows exist from here on, a, b and c. The count is asked again after each failure to
    // show that nothing was added.
    const std::string count = "SELECT count(*) AS n FROM items";
    // A failing third statement undoes the first two.
    EXPECT_EQ(transaction(host, Json::array({stmt("INSERT INTO items(name) VALUES ('d')"),
                                             stmt("UPDATE items SET flag = 0"),
                                             stmt("INSERT INTO items(name) VALUES ('a')")})),
              R"({"code":"DB_SQL","message":"UNIQUE constraint failed: items.name"})");
    EXPECT_EQ(query(host, count), R"([{"n":3}])");
    // The rows a and b got flag 1 earlier, while c has none. Had the undone UPDATE survived, this
    // would be 0.
    EXPECT_EQ(query(host, "SELECT count(*) AS n FROM items WHERE flag = 1"), R"([{"n":2}])");

    EXPECT_EQ(transaction(host, Json::array({stmt("INSERT INTO items(name) VALUES ('e')"),
                                             stmt("INSERT INTO items(name) VALUES (?)", Json::array({Json::array()}))})),
              R"({"code":"DB_PARAM","message":"arrays and objects are not valid parameters"})");
    EXPECT_EQ(transaction(host, Json::array({stmt("INSERT INTO items(name) VALUES ('e')"), stmt("SELECT x'01'")})),
              R"({"code":"DB_BLOB","message":"BLOB columns are not used by the POS schema"})");
    // In both failures the insert of e was valid and came first, so a count of 3 proves that it
    // was rolled back.
    EXPECT_EQ(query(host, count), R"([{"n":3}])");

    // A deferred key fails at COMMIT; it is rolled back and the next transaction runs.
    EXPECT_EQ(transaction(host, Json::array({stmt("PRAGMA defer_foreign_keys = ON"),
                                             stmt("INSERT INTO children(id, parent_id) VALUES (1, 99)"),
                                             stmt("INSERT INTO items(name) VALUES ('f')")})),
              R"({"code":"DB_SQL","message":"FOREIGN KEY constraint failed"})");
    // Child 1 is inserted again with the same primary key, which would collide if the failed
    // transaction had left it behind. The parent now exists, so the commit passes.
    EXPECT_EQ(transaction(host, Json::array({stmt("INSERT INTO parents(id) VALUES (99)"),
                                             stmt("INSERT INTO children(id, parent_id) VALUES (1, 99)")})),
              R"([{"rows":[],"changes":1},{"rows":[],"changes":1}])");
    // The row f was valid by itself but shared the transaction that failed at COMMIT, so it must
    // be missing.
    EXPECT_EQ(query(host, count), R"([{"n":3}])");
    EXPECT_EQ(query(host, "SELECT * FROM pragma_foreign_key_check"), "[]");

    // An empty list is no error and gives an empty list of results.
    EXPECT_EQ(transaction(host, Json::array()), "[]");
}

// Arguments that cannot be decoded are answered with a bare string, whereas failures of the SQL
// itself carry an object with code and message.
TEST(DbSql, DecodingFailuresArePlainTexts) {
    HeadlessHost host;
    EXPECT_EQ(answer(host, "db_query", {{"sql", "SELECT 1"}}), R"("command db_query missing required key params")");
    EXPECT_EQ(answer(host, "db_query", {{"sql", "SELECT 1"}, {"params", "x"}}),
              R"("invalid args `params` for command `db_query`: invalid type: string, expected a sequence")");
    // The statement lacks sql, so decoding fails before there is any text to run.
    EXPECT_EQ(answer(host, "db_transaction", {{"statements", Json::array({{{"params", Json::array()}}})}}),
              R"("invalid args `statements` for command `db_transaction`: missing field `sql`")");
    // An explicit null is refused even though leaving params out is accepted, as the next case
    // shows. That case also shows that an unknown field is ignored.
    EXPECT_EQ(answer(host, "db_transaction", {{"statements", Json::array({{{"sql", "SELECT 1"}, {"params", nullptr}}})}}),
              R"("invalid args `statements` for command `db_transaction`: invalid type: null, expected a sequence")");
    EXPECT_EQ(answer(host, "db_transaction", {{"statements", Json::array({{{"sql", "SELECT 1 AS x"}, {"other", 1}}})}}),
              R"([{"rows":[{"x":1}],"changes":0}])");
}

TEST(DbSql, PageSqlStaysInsideTheDatabase) {
    HeadlessHost host;
    // The target for VACUUM INTO. It lies in the test's data home so that its absence can be
    // checked afterwards.
    auto copy = (host.data_home() / "copy.db").string();
    // One text covers the refused transaction keywords, END included, because a stray COMMIT would
    // end the transaction that db_transaction manages.
    const std::string no_tx =
        "BEGIN, COMMIT, ROLLBACK, SAVEPOINT and RELEASE are not allowed: db_transaction makes the transaction";
    struct Case {
        std::string sql, message;
    };
    const Case refused[] = {
        {"ATTACH DATABASE '" + (host.data_home() / "other.db").string() + "' AS other", "ATTACH and DETACH are not allowed"},
        {"ATTACH DATABASE ':memory:' AS m KEY ''", "ATTACH and DETACH are not allowed"},
        {"DETACH DATABASE temp", "ATTACH and DETACH are not allowed"},
        {"PRAGMA key = 'x'", "PRAGMA key is not allowed"},
        {"PRAGMA main.rekey = 'x'", "PRAGMA rekey is not allowed"},
        {"PRAGMA HEXKEY = '00'", "PRAGMA hexkey is not allowed"},
        {"PRAGMA cipher_version", "PRAGMA cipher_version is not allowed"},
        {"PRAGMA cipher_page_size = 8192", "PRAGMA cipher_page_size is not allowed"},
        {"PRAGMA kdf_iter = 1", "PRAGMA kdf_iter is not allowed"},
        {"PRAGMA journal_mode = DELETE", "changing PRAGMA journal_mode is not allowed"},
        {"PRAGMA main.journal_mode = MEMORY", "changing PRAGMA journal_mode is not allowed"},
        {"PRAGMA synchronous = OFF", "changing PRAGMA synchronous is not allowed"},
        {"PRAGMA writable_schema = ON", "PRAGMA writable_schema is not allowed"},
        {"PRAGMA temp_store = FILE", "changing PRAGMA temp_store is not allowed"},
        {"PRAGMA temp.temp_store = 1", "changing PRAGMA temp_store is not allowed"},
        {"PRAGMA temp_store_directory = '/tmp'", "PRAGMA temp_store_directory is not allowed"},
        {"VACUUM INTO '" + copy + "'", "VACUUM INTO is not allowed"},
        {"VACUUM", "VACUUM is not allowed"},
        // Only what the page's own code uses passes; any other pragma could lock,
        // freeze or shrink the file for every later write.
        {"PRAGMA locking_mode = EXCLUSIVE", "PRAGMA locking_mode is not allowed"},
        {"PRAGMA max_page_count = 1", "PRAGMA max_page_count is not allowed"},
        {"PRAGMA query_only = 1", "PRAGMA query_only is not allowed"},
        {"PRAGMA busy_timeout = 0", "PRAGMA busy_timeout is not allowed"},
        {"PRAGMA mmap_size = 0", "PRAGMA mmap_size is not allowed"},
        {"PRAGMA optimize", "PRAGMA optimize is not allowed"},
        {"SELECT * FROM pragma_locking_mode", "PRAGMA locking_mode is not allowed"},
        {"PRAGMA page_size = 512", "changing PRAGMA page_size is not allowed"},
        {"PRAGMA cache_size = 1", "changing PRAGMA cache_size is not allowed"},
        {"PRAGMA wal_autocheckpoint = 1", "PRAGMA wal_autocheckpoint is not allowed"},
        {"SELECT load_extension('libm.so')", "load_extension is not allowed"},
        {"BEGIN", no_tx},
        {"BEGIN IMMEDIATE TRANSACTION", no_tx},
        {"COMMIT", no_tx},
        {"END", no_tx},
        {"ROLLBACK", no_tx},
        {"SAVEPOINT s", no_tx},
        {"RELEASE s", no_tx},
        {"SELECT 1; ATTACH ':memory:' AS m", "ATTACH and DETACH are not allowed"},
    };
    // Gives the transactions below a table to insert into, so there is something to undo.
    query(host, "CREATE TABLE t(x)");
    for (const auto& c : refused) {
        // The refusals share the code DB_SQL, so the text alone tells them apart.
        Json err = {{"code", "DB_SQL"}, {"message", c.message}};
        EXPECT_EQ(query(host, c.sql), dump_json(err)) << c.sql;
        // Inside a transaction the engine itself refuses VACUUM first.
        if (c.sql.starts_with("VACUUM")) continue;
        // The valid insert goes first, so each refusal must also roll it back. The count of 0
        // after the loop depends on this.
        EXPECT_EQ(transaction(host, Json::array({stmt("INSERT INTO t VALUES (1)"), stmt(c.sql)})), dump_json(err)) << c.sql;
    }
    // Refusal is judged by effect as well as by message: neither the VACUUM target nor the
    // attached file came into being.
    EXPECT_FALSE(std::filesystem::exists(copy));
    EXPECT_FALSE(std::filesystem::exists(host.data_home() / "other.db"));
    EXPECT_EQ(query(host, "SELECT count(*) AS n FROM t"), R"([{"n":0}])");
    // Reading these settings is allowed, and the values show that the refused changes did not
    // take. In SQLite, synchronous 2 is FULL and temp_store 2 is MEMORY, where the cases tried OFF
    // and FILE.
    EXPECT_EQ(query(host, "PRAGMA journal_mode"), R"([{"journal_mode":"wal"}])");
    EXPECT_EQ(query(host, "PRAGMA synchronous"), R"([{"synchronous":2}])");
    EXPECT_EQ(query(host, "PRAGMA temp_store"), R"([{"temp_store":2}])");

    // What the page's own schema work needs still runs.
    EXPECT_EQ(transaction(host, Json::array({
                  stmt("PRAGMA user_version = 7"),
                  stmt("PRAGMA defer_foreign_keys = ON"),
                  stmt("CREATE TABLE products(id INTEGER PRIMARY KEY, name TEXT)"),
                  stmt("CREATE VIRTUAL TABLE products_fts USING fts5(name, tokenize = 'unicode61')"),
                  stmt("CREATE TRIGGER products_ai AFTER INSERT ON products BEGIN "
                       "INSERT INTO products_fts(rowid, name) VALUES (new.id, new.name); END"),
                  stmt("INSERT INTO products(name) VALUES ('bút bi'), ('vở')"),
                  stmt("CREATE TEMP TABLE scratch(x)"),
                  stmt("INSERT INTO scratch VALUES (1)"),
                  stmt("SELECT rowid FROM products_fts WHERE products_fts MATCH 'bút'"),
              })),
              R"([{"rows":[],"changes":0},{"rows":[],"changes":0},{"rows":[],"changes":0},{"rows":[],"changes":0},)"
              R"({"rows":[],"changes":0},{"rows":[],"changes":2},{"rows":[],"changes":0},{"rows":[],"changes":1},)"
              R"({"rows":[{"rowid":1}],"changes":0}])");
    // The transaction above was committed as a whole. Its insert into products counts 2 changes,
    // its own rows, although the trigger also wrote two rows to the search table. The search then
    // finds the first product as rowid 1.
    EXPECT_EQ(query(host, "PRAGMA user_version"), R"([{"user_version":7}])");
    EXPECT_EQ(query(host, "SELECT * FROM pragma_foreign_key_check"), "[]");
    EXPECT_EQ(query(host, "SELECT name FROM sqlite_master WHERE type = 'trigger'"), R"([{"name":"products_ai"}])");
    // A manual checkpoint is allowed. After a successful TRUNCATE the log is empty, so both frame
    // counts are 0.
    EXPECT_EQ(query(host, "PRAGMA wal_checkpoint(TRUNCATE)"), R"([{"busy":0,"checkpointed":0,"log":0}])");
    EXPECT_EQ(transaction(host, Json::array({stmt("PRAGMA foreign_keys = OFF")})), R"([{"rows":[],"changes":0}])");
    EXPECT_EQ(query(host, "PRAGMA foreign_keys = ON"), "[]");
    EXPECT_EQ(query(host, "PRAGMA foreign_keys"), R"([{"foreign_keys":1}])");
    EXPECT_EQ(query(host, "PRAGMA foreign_key_check"), "[]");
    // Counts id and name. The query must come before the ALTER below, which adds a third column.
    EXPECT_EQ(query(host, "SELECT count(*) AS n FROM pragma_table_info('products')"), R"([{"n":2}])");
    // The temporary table made above may bring a temp database into the list, so the query filters
    // by name.
    EXPECT_EQ(query(host, "SELECT name FROM pragma_database_list WHERE name = 'main'"), R"([{"name":"main"}])");
    EXPECT_EQ(query(host, "PRAGMA integrity_check"), R"([{"integrity_check":"ok"}])");
    // The table already holds rows, so SQLite accepts a NOT NULL column just because it has a
    // default that is not null.
    EXPECT_EQ(query(host, "ALTER TABLE products ADD COLUMN grams INTEGER NOT NULL DEFAULT 0 CHECK (grams >= 0)"), "[]");
    // Reading through the table-valued form passes, although setting cache_size was refused above.
    EXPECT_EQ(query(host, "SELECT count(*) AS n FROM pragma_cache_size"), R"([{"n":1}])");
    // Writes still go through: nothing refused above took hold.
    EXPECT_EQ(query(host, "INSERT INTO products(name) VALUES ('thước')"), "[]");
    EXPECT_EQ(query(host, "PRAGMA user_version"), R"([{"user_version":7}])");
    // The two products from the transaction and the later one come back in id order with their
    // accented text unchanged.
    EXPECT_EQ(query(host, "SELECT name FROM products ORDER BY id"), R"([{"name":"bút bi"},{"name":"vở"},{"name":"thước"}])");
}

TEST(DbSql, InfoDescribesTheFile) {
    HeadlessHost host;
    // The write makes the figures below meaningful: the schema and the new table take a page each,
    // so there are at least 2, and the commit leaves bytes in the log.
    query(host, "CREATE TABLE t(x)");
    auto info = host.call("db_info")["ok"];
    std::vector<std::string> keys;
    for (auto& [k, v] : info.items()) keys.push_back(k);
    // The keys are compared in the order they arrive. Unlike the columns of a row, they are not
    // sorted by name.
    EXPECT_EQ(keys, (std::vector<std::string>{"path", "size_bytes", "wal_bytes", "cipher_version", "sqlite_version",
                                              "page_size", "page_count"}));
    EXPECT_EQ(info["path"], (host.data_home() / "com.quillmere.pos" / "pos.db").string());
    // Just the beginning is compared, so text after the number does not matter.
    EXPECT_TRUE(info["cipher_version"].get<std::string>().starts_with("4.6.1")) << info;
    EXPECT_EQ(info["sqlite_version"], "3.46.1");
    EXPECT_EQ(info["page_size"], 4096);
    EXPECT_GE(info["page_count"].get<int>(), 2);
    EXPECT_GT(info["wal_bytes"].get<int>(), 0);
    // Checked for its type alone, because the size of the main file depends on how much of the log
    // has been folded into it.
    EXPECT_TRUE(info["size_bytes"].is_number_integer());
}

}  // namespace
}  // namespace qpos
