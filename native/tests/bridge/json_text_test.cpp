// Looking at JSON texts from outside before they are parsed: their nesting.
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

}  // namespace
}  // namespace qpos
