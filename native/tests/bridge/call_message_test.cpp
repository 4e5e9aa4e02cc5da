// A carrier's message read as parse_call_message reads it: the value, the keys
// given twice inside an argument, and what it refuses.
#include <string>

#include <gtest/gtest.h>

#include "bridge/command.hpp"

namespace qpos {
namespace {

// `levels` arrays inside one another, inside the argument `p` of a message: the
// message and its args are two levels more.
std::string nested_in_args(std::size_t levels) {
    return R"({"cmd":"db_query","args":{"p":)" + std::string(levels, '[') + std::string(levels, ']') + "}}";
}

std::string nested_objects(std::size_t levels) {
    std::string text;
    for (std::size_t i = 0; i < levels; ++i) text += R"({"a":)";
    return text + "null" + std::string(levels, '}');
}

TEST(CallMessage, KeysGivenTwiceAreNotedForTheArgumentThatHoldsThem) {
    struct Case {
        std::string text;
        RepeatedKeys repeated;
        std::string read;  // the value as it is dumped again
    } cases[] = {
        // At the argument's own level, and in the objects and arrays inside it.
        {R"({"cmd":"log_write","args":{"level":"info","level":"warn","message":"x"}})", {{"level", "level"}},
         R"({"cmd":"log_write","args":{"level":"warn","message":"x"}})"},
        // The last value is kept where the first stood.
        {R"({"args":{"target":{"kind":"tcp","port":9100,"kind":"serial"}}})", {{"target", "kind"}},
         R"({"args":{"target":{"kind":"serial","port":9100}}})"},
        {R"({"args":{"statements":[{"sql":"a"},{"sql":"b","params":[],"sql":"c"}]}})", {{"statements", "sql"}},
         R"({"args":{"statements":[{"sql":"a"},{"sql":"c","params":[]}]}})"},
        {R"({"args":{"rows":[[{"x":{"y":1,"y":2}}]]}})", {{"rows", "y"}}, R"({"args":{"rows":[[{"x":{"y":2}}]]}})"},
        // The first repeat of each argument.
        {R"({"args":{"s":[{"b":1,"b":2,"a":1,"a":2}],"t":{"c":1,"c":2}}})", {{"s", "b"}, {"t", "c"}},
         R"({"args":{"s":[{"b":2,"a":2}],"t":{"c":2}}})"},
        {R"({"args":{"s":{"b":1,"b":2},"s":{"c":1,"c":2}}})", {{"s", "b"}}, R"({"args":{"s":{"c":2}}})"},
        // Keys are compared as read, escapes undone; any text may name them.
        {R"({"args":{"nhãn":[{"mã":"0001","m\u00e3":"0002"}]}})", {{"nhãn", "mã"}},
         R"({"args":{"nhãn":[{"mã":"0002"}]}})"},
        // The same key in sibling objects or at other levels is no repeat.
        {R"({"args":{"n":[{"k":1},{"k":2}],"k":{"k":{"k":1}}}})", {}, R"({"args":{"n":[{"k":1},{"k":2}],"k":{"k":{"k":1}}}})"},
        // Nothing outside an object "args" at the message's top level is noted.
        {R"({"cmd":"a","cmd":"b","args":{"x":1},"meta":{"x":1,"x":2}})", {}, R"({"cmd":"b","args":{"x":1},"meta":{"x":2}})"},
        {R"({"meta":{"args":{"a":1,"a":2}}})", {}, R"({"meta":{"args":{"a":2}}})"},
        {R"({"args":[{"a":1,"a":2}]})", {}, R"({"args":[{"a":2}]})"},
        {R"([{"args":{"a":1,"a":2}}])", {}, R"([{"args":{"a":2}}])"},
        // "args" given twice: the last is read, the first's repeats stay noted.
        {R"({"args":{"a":1,"a":2},"args":{"b":1}})", {{"a", "a"}}, R"({"args":{"b":1}})"},
    };
    for (auto& c : cases) {
        RepeatedKeys repeated;
        Json read = parse_call_message(c.text, repeated);
        ASSERT_FALSE(read.is_discarded()) << c.text;
        EXPECT_EQ(repeated, c.repeated) << c.text;
        EXPECT_EQ(dump_json(read), c.read) << c.text;
    }
}

TEST(CallMessage, NestingPastTheLimitAndTextsThatAreNotJsonAreDiscarded) {
    struct Case {
        std::string text;
        bool discarded;
    } cases[] = {
        {nested_in_args(max_json_depth - 2), false},
        {nested_in_args(max_json_depth - 1), true},
        {nested_objects(max_json_depth), false},
        {nested_objects(max_json_depth + 1), true},
        {std::string(max_json_depth, '[') + std::string(max_json_depth, ']'), false},
        {std::string(max_json_depth + 1, '[') + std::string(max_json_depth + 1, ']'), true},
        // Deep but cut short, and deep inside a text, which is no nesting.
        {std::string(max_json_depth + 1, '['), true},
        {R"({"args":{"sql":")" + std::string(1000, '[') + R"("}})", false},
        // Scalars and empty containers are JSON too; the carrier refuses them later.
        {"7", false},
        {R"("x")", false},
        {"null", false},
        {" {} ", false},
        {"[]", false},
        {"", true},
        {" ", true},
        {R"({"cmd":)", true},
        {R"({"cmd":"x"} x)", true},
        {R"({"cmd":"x"}{"cmd":"y"})", true},
        {R"({"cmd":"x",})", true},
        {R"({"cmd" "x"})", true},
        {R"({'cmd':'x'})", true},
        {R"({"n":01})", true},
        {R"({"n":1 /* note */})", true},
        {"{\"a\":\"tab\there\"}", true},
        {"{\"a\":\"\xff\"}", true},
        {"{\"a\":\"Nguy\xe1\xbb\x85n\"}", false},
        // Half of a surrogate pair is refused here; the carriers replace it first.
        {R"({"a":"\ud800"})", true},
        {R"({"a":"\udc00x"})", true},
        {R"({"a":"\ud800\u0041"})", true},
        {R"({"a":"\ud83d\ude00"})", false},
    };
    for (auto& c : cases) {
        RepeatedKeys repeated;
        Json read = parse_call_message(c.text, repeated);
        EXPECT_EQ(read.is_discarded(), c.discarded) << c.text;
        if (!c.discarded) {
            EXPECT_EQ(read, Json::parse(c.text)) << c.text;
        }
    }
}

TEST(CallMessage, ALongArrayOfStatementsIsReadWhole) {
    std::string text = R"({"id":7,"cmd":"db_transaction","args":{"statements":[)";
    for (int i = 0; i < 20'000; ++i)
        text += R"j({"sql":"INSERT INTO label_queue(plu, copies) VALUES (?1, ?2)","params":[")j" + std::to_string(100'000 + i).substr(1) +
                R"(",2]},)";
    text += R"({"sql":"DELETE FROM label_queue","sql":"SELECT 1"}],"labels":[{},{},{}]}})";
    RepeatedKeys repeated;
    Json read = parse_call_message(text, repeated);
    EXPECT_EQ(repeated, (RepeatedKeys{{"statements", "sql"}}));
    EXPECT_EQ(read, Json::parse(text));
    ASSERT_EQ(read["args"]["statements"].size(), 20'001u);
    EXPECT_EQ(read["args"]["statements"][19'999]["params"][0], "19999");
}

}  // namespace
}  // namespace qpos
