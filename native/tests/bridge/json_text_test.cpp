// Looking at JSON texts from outside before they are parsed: nesting, lone
// surrogate escapes, and what can be read of a text that does not parse.
#include <gtest/gtest.h>

#include "bridge/command.hpp"
#include "bridge/json_text.hpp"

namespace qpos {
namespace {

TEST(JsonText, NestingIsCountedOutsideTexts) {
    std::string siblings = "[";
    for (int i = 0; i < 10'000; ++i) siblings += R"({"a":[]},)";
    siblings += "{}]";
    struct Case {
        std::string text;
        std::size_t limit;
        bool deeper;
    } cases[] = {
        {"[[[]]]", 3, false},
        {"[[[[]]]]", 3, true},
        {R"({"a":{"b":[1]}})", 3, false},
        {R"({"a":{"b":[{}]}})", 3, true},
        // Siblings never add up.
        {siblings, 3, false},
        {siblings, 2, true},
        {R"(["[[[[", "{{{{"])", 1, false},
        // An escaped quote keeps the text open, an escaped backslash does not.
        {R"(["\"[[[["])", 1, false},
        {R"(["\\", [[]]])", 2, true},
        {"", 0, false},
        {"7", 0, false},
        {"[]", 0, true},
    };
    for (auto& c : cases) EXPECT_EQ(nests_deeper_than(c.text, c.limit), c.deeper) << c.text;
}

TEST(JsonText, LoneSurrogateEscapesBecomeTheReplacementCharacter) {
    struct Case {
        const char* text;
        const char* replaced;  // null: nothing to replace
    } cases[] = {
        {R"(["Nguy\ud800n"])", R"(["Nguy\ufffdn"])"},
        {R"(["\udc00"])", R"(["\ufffd"])"},
        {R"(["\uDBFF\u0041"])", R"(["\ufffd\u0041"])"},
        {R"(["\ud800\ud800\udc00"])", R"(["\ufffd\ud800\udc00"])"},
        {R"({"\ud800":"\ud83d"})", R"({"\ufffd":"\ufffd"})"},
        {R"(["end\ud800"])", R"(["end\ufffd"])"},
        {R"(["\ud83d\ude00", "Nguyễn", "\u00e9"])", nullptr},
        // A backslash escaped is no escape of what follows it.
        {R"(["\\ud800"])", nullptr},
        {R"(["\\\ud800"])", R"(["\\\ufffd"])"},
        {R"(["\u12"])", nullptr},
        {"", nullptr},
    };
    for (auto& c : cases) {
        auto out = replaced_lone_surrogates(c.text);
        if (!c.replaced) {
            EXPECT_FALSE(out.has_value()) << c.text;
            continue;
        }
        ASSERT_TRUE(out.has_value()) << c.text;
        EXPECT_EQ(*out, c.replaced) << c.text;
        EXPECT_FALSE(Json::parse(*out, nullptr, false).is_discarded()) << *out;
    }
    EXPECT_EQ(Json::parse(*replaced_lone_surrogates(R"(["Nguy\ud800n"])"))[0], "Nguy\xef\xbf\xbdn");
}

TEST(JsonText, WhatCanBeReadOfATextThatDoesNotParse) {
    auto unread = read_unreadable(R"({"id":41,"window":"main","cmd":"db_query","args":{"sql":)", 128);
    EXPECT_EQ(unread.members, Json::parse(R"({"id":41,"window":"main","cmd":"db_query"})"));
    EXPECT_NE(unread.fault.find("parse error"), std::string::npos) << unread.fault;

    auto deep = read_unreadable(R"({"key":"k","args":)" + std::string(200, '[') + std::string(200, ']') + "}", 128);
    EXPECT_EQ(deep.members, Json::parse(R"({"key":"k"})"));
    EXPECT_EQ(deep.fault, "it nests deeper than 128 levels");

    // Only the top level's own members; nothing of a text that is not an object.
    EXPECT_EQ(read_unreadable(R"({"args":{"id":3},"id":)", 128).members, Json::object());
    EXPECT_EQ(read_unreadable(R"(["id",4,)", 128).members, Json::object());
    EXPECT_EQ(read_unreadable("", 128).members, Json::object());
}

}  // namespace
}  // namespace qpos
