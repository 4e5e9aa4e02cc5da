/*
 * Checks where the customer display is placed and how its window is opened, fed and closed. The
 * placement tests call choose_monitor and named_monitors on hand-made lists; the window tests send
 * commands to a HeadlessHost and read back the replies and the window_op and event lines it gave
 * out. Monitors and window faults go in through the host's constructor, so a different setup needs
 * a new host. Within a host the order of calls matters: a push needs display_open first, and its
 * event goes out only once the customer-display window listens.
 */
#include <gtest/gtest.h>

#include "display/commands.hpp"
#include "support/test_support.hpp"

namespace qpos::test {
namespace {

using display::choose_monitor;

// The reply's value; a failure fails the test, showing the reply.
Json ok(const Json& reply) {
    // The ASSERT macros need a void function, so this only records the failure and the test goes
    // on.
    EXPECT_TRUE(reply.contains("ok")) << reply.dump();
    // The fallback is a string, so it cannot equal the nullptr, true or false that callers compare
    // with.
    return reply.contains("ok") ? reply["ok"] : Json("not ok: " + reply.dump());
}

// Position and size are fixed except for x, so 0 and 1920 lie side by side while two screens at
// the same x coincide.
Monitor screen(std::string name, int x, bool primary = false) { return {std::move(name), x, 0, 1920, 1080, primary}; }

// Turns "no choice" into the word none, so a test monitor must not have that name.
std::string chosen(const std::vector<Monitor>& list, std::optional<std::string> wanted = std::nullopt,
                   std::optional<Monitor> main_window = std::nullopt) {
    auto m = choose_monitor(list, wanted, main_window);
    return m ? m->name : "none";
}

TEST(DisplayPlacement, NeverCoversTheCashiersOnlyScreen) {
    // Neither of these is marked primary; the cases that need a primary build their own copy.
    auto a = screen("A", 0), b = screen("B", 1920);
    EXPECT_EQ(chosen({screen("A", 0, true), b}), "B");
    // The flag decides, not the place in the list: here the first entry is free because the second
    // is primary.
    EXPECT_EQ(chosen({a, screen("B", 1920, true)}), "A");
    // Primary unknown: the main window's monitor is the cashier's...
    EXPECT_EQ(chosen({a, b}, std::nullopt, b), "A");
    EXPECT_EQ(chosen({a, b}, std::nullopt, a), "B");
    // ...and when that is unknown too, the first listed.
    EXPECT_EQ(chosen({a, b}), "B");
    // One screen is the cashier's, whatever the system says of it.
    EXPECT_EQ(chosen({a}), "none");
    EXPECT_EQ(chosen({screen("A", 0, true)}), "none");
    EXPECT_EQ(chosen({a}, std::nullopt, a), "none");
    // Two outputs mirroring one picture are one screen.
    EXPECT_EQ(chosen({screen("A", 0, true), screen("A2", 0)}), "none");
    EXPECT_EQ(chosen({}), "none");
    // A name that matches nothing falls back to the automatic choice, and an empty list leaves
    // that nothing to pick.
    EXPECT_EQ(chosen({}, "A"), "none");
}

TEST(DisplayPlacement, NamedMonitorWinsEvenWhenItIsTheCashiers) {
    auto p = screen("A", 0, true), b = screen("B", 1920);
    EXPECT_EQ(chosen({p, b}, "A"), "A");
    // The same lone screen is refused when the choice is automatic.
    EXPECT_EQ(chosen({screen("A", 0)}, "A"), "A");
    EXPECT_EQ(chosen({p, b}, "a"), "B");  // exact names only; otherwise the automatic choice
    EXPECT_EQ(chosen({p, b}, "C"), "B");
}

TEST(DisplayPlacement, UnnamedMonitorsAreNumbered) {
    auto list = display::named_monitors({screen("", 0), screen("HDMI-1", 1920), screen("", 3840)});
    // The number is the place in the whole list counted from 1, not a count of unnamed monitors:
    // the second unnamed one sits at index 2 and becomes #3.
    EXPECT_EQ(list[0].name, "#1");
    EXPECT_EQ(list[1].name, "HDMI-1");
    EXPECT_EQ(list[2].name, "#3");
}

// HDMI-1 leaves out "primary", which display_monitors must report as false. The sizes differ so
// that a reply shows which monitor was used.
const char* two_monitors =
    R"([{"name":"DP-1","x":0,"y":0,"width":1920,"height":1080,"primary":true},)"
    R"({"name":"HDMI-1","x":1920,"y":0,"width":1024,"height":768}])";

std::map<std::string, std::string> monitors_env(const char* json) { return {{"POS_HEADLESS_MONITORS", json}}; }

// Keeps the host's order, so back() on the result is the latest matching line.
std::vector<Json> lines_where(HeadlessHost& host, const char* key) {
    std::vector<Json> out;
    for (auto& l : host.other_lines())
        if (l.contains(key)) out.push_back(l);
    return out;
}

Json error(std::string_view code, std::string_view message) { return Json({{"code", code}, {"message", message}}); }

TEST(DisplayWindow, OpensOnTheSecondMonitorAndTakesPushesUntilClosed) {
    HeadlessHost host(monitors_env(two_monitors));
    // Comparing dumped text also pins the order of the keys and shows that x and y are left out.
    EXPECT_EQ(host.call("display_monitors")["ok"].dump(),
              R"([{"name":"DP-1","width":1920,"height":1080,"primary":true},)"
              R"({"name":"HDMI-1","width":1024,"height":768,"primary":false}])");
    EXPECT_EQ(host.call("display_push", {{"payload", "{}"}})["err"], error("DISPLAY_CLOSED", "the customer display is not open"));

    // A null monitor asks for the automatic choice: DP-1 is primary, so HDMI-1 is taken.
    EXPECT_EQ(host.call("display_open", {{"monitor", nullptr}})["ok"].dump(),
              R"({"monitors":2,"placed_on":"secondary","monitor_name":"HDMI-1","width":1024,"height":768,"already_open":false})");
    auto ops = lines_where(host, "window_op");
    ASSERT_FALSE(ops.empty());
    auto& created = ops.back();
    EXPECT_EQ(created["window_op"], "create");
    EXPECT_EQ(created["window"], "customer-display");
    EXPECT_EQ(created["title"], "Quillmere POS — Màn hình khách");
    EXPECT_EQ(created["monitor"], "HDMI-1");
    EXPECT_EQ(created["x"], 1920);
    EXPECT_EQ(created["fullscreen"], true);

    // Opening again does not move the window, even with another monitor named: the size is still
    // HDMI-1's 1024 by 768 and the shell is only asked for focus.
    EXPECT_EQ(host.call("display_open", {{"monitor", "DP-1"}})["ok"].dump(),
              R"({"monitors":2,"placed_on":"unknown","monitor_name":null,"width":1024,"height":768,"already_open":true})");
    EXPECT_EQ(lines_where(host, "window_op").back()["window_op"], "focus");

    // The display window may listen, and nothing else.
    EXPECT_EQ(ok(host.call("plugin:event|listen", {{"event", "display:update"}}, "customer-display")), nullptr);
    // A command refused because of the calling window answers with a plain string, not with the
    // code and message object of a display error.
    EXPECT_TRUE(host.call("display_push", {{"payload", "{}"}}, "customer-display")["err"].is_string());
    EXPECT_TRUE(host.call("startup_status", Json::object(), "customer-display")["err"].is_string());

    // The limit counts bytes: a state with a large inline logo still fits.
    std::string state = R"({"title":"Màn hình khách","logo":")";
    // The 2 leaves room for the closing quote and brace. The title has three accented letters, so
    // the text has fewer characters than its 262,144 bytes.
    std::string at_limit = state + std::string(display::payload_limit - state.size() - 2, 'A') + "\"}";
    ASSERT_EQ(at_limit.size(), 262'144u);
    EXPECT_EQ(ok(host.call("display_push", {{"payload", at_limit}})), nullptr);
    // A trailing space keeps the JSON valid, so size is the only ground for refusal.
    EXPECT_EQ(host.call("display_push", {{"payload", at_limit + " "}})["err"],
              error("DISPLAY_PAYLOAD", "too large for a customer display"));
    auto events = lines_where(host, "event");
    // Only the push at the limit got through; the oversized one and the one before opening left no
    // event.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["event"], "display:update");
    EXPECT_EQ(events[0]["window"], "customer-display");
    EXPECT_EQ(events[0]["payload"], at_limit);

    EXPECT_EQ(ok(host.call("display_close")), true);
    EXPECT_EQ(lines_where(host, "window_op").back()["window_op"], "close");
    // Closing with nothing open is no error; the reply says whether there was a window to close.
    EXPECT_EQ(ok(host.call("display_close")), false);
    EXPECT_EQ(host.call("display_push", {{"payload", "{}"}})["err"], error("DISPLAY_CLOSED", "the customer display is not open"));

    // Named, the cashier's own monitor is used, and the reply still says secondary.
    EXPECT_EQ(host.call("display_open", {{"monitor", "DP-1"}})["ok"].dump(),
              R"({"monitors":2,"placed_on":"secondary","monitor_name":"DP-1","width":1920,"height":1080,"already_open":false})");
    EXPECT_EQ(host.finish(), 0);
}

TEST(DisplayWindow, UpdatesReachOnlyAListeningDisplayWindow) {
    HeadlessHost host(monitors_env(two_monitors));
    ASSERT_TRUE(host.call("display_open")["ok"].is_object());
    // The main window may not even listen.
    EXPECT_TRUE(host.call("plugin:event|listen", {{"event", "display:update"}})["err"].is_string());
    // With nobody listening the push still succeeds, but no event goes out.
    EXPECT_EQ(ok(host.call("display_push", {{"payload", R"({"n":1})"}})), nullptr);
    EXPECT_TRUE(lines_where(host, "event").empty());

    EXPECT_EQ(ok(host.call("plugin:event|listen", {{"event", "display:update"}}, "customer-display")), nullptr);
    EXPECT_EQ(ok(host.call("display_push", {{"payload", R"({"n":2})"}})), nullptr);
    EXPECT_EQ(ok(host.call("plugin:event|unlisten", {{"event", "display:update"}}, "customer-display")), nullptr);
    EXPECT_EQ(ok(host.call("display_push", {{"payload", R"({"n":3})"}})), nullptr);

    auto events = lines_where(host, "event");
    // Only n 2 arrives: n 1 is not kept for a later listener, and n 3 comes after unlisten.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].dump(), R"({"event":"display:update","window":"customer-display","payload":"{\"n\":2}"})");
    EXPECT_EQ(host.finish(), 0);
}

TEST(DisplayWindow, FailuresOfTheWindowCarryTheShellsOwnText) {
    {
        HeadlessHost host({{"POS_HEADLESS_MONITORS", two_monitors},
                           {"POS_HEADLESS_WINDOW_FAULTS", R"({"emit":"the page is gone","close":"the window would not close"})"}});
        ASSERT_TRUE(host.call("display_open")["ok"].is_object());
        // Without a listener the push would skip the emit and succeed, so the fault would not
        // show.
        EXPECT_EQ(ok(host.call("plugin:event|listen", {{"event", "display:update"}}, "customer-display")), nullptr);
        EXPECT_EQ(host.call("display_push", {{"payload", "{}"}})["err"], error("DISPLAY_PUSH", "the page is gone"));
        EXPECT_EQ(host.call("display_close")["err"], error("DISPLAY_WINDOW", "the window would not close"));
        EXPECT_EQ(host.finish(), 0);
    }
    HeadlessHost host({{"POS_HEADLESS_MONITORS", two_monitors},
                       {"POS_HEADLESS_WINDOW_FAULTS", R"({"create":"no room for another window"})"}});
    EXPECT_EQ(host.call("display_open")["err"], error("DISPLAY_WINDOW", "no room for another window"));
    // A failed create leaves no window behind, so there is nothing to close.
    EXPECT_EQ(ok(host.call("display_close")), false);
    EXPECT_EQ(host.finish(), 0);
}

TEST(DisplayWindow, OneScreenGetsAWindowOfItsOwnNotTheWholeScreen) {
    struct Case {
        const char* monitors;
        const char* reply;
    };
    // Without a second screen the window gets its own 520 by 720 and no monitor name; with one it
    // takes that screen's size, and a monitor without a name is reported by its number.
    const Case cases[] = {
        {R"([{"name":"eDP-1","x":0,"y":0,"width":1366,"height":768,"primary":true}])",
         R"({"monitors":1,"placed_on":"primary","monitor_name":null,"width":520,"height":720,"already_open":false})"},
        // The system does not say which is primary.
        {R"([{"name":"eDP-1","x":0,"y":0,"width":1366,"height":768}])",
         R"({"monitors":1,"placed_on":"primary","monitor_name":null,"width":520,"height":720,"already_open":false})"},
        {R"([])", R"({"monitors":0,"placed_on":"primary","monitor_name":null,"width":520,"height":720,"already_open":false})"},
        // Nor here; the till's window is on the second, so the display takes the first.
        {R"([{"x":0,"y":0,"width":1280,"height":1024},{"x":1280,"y":0,"width":1920,"height":1080,"holds_main":true}])",
         R"({"monitors":2,"placed_on":"secondary","monitor_name":"#1","width":1280,"height":1024,"already_open":false})"},
    };
    for (const auto& c : cases) {
        HeadlessHost host(monitors_env(c.monitors));
        EXPECT_EQ(host.call("display_open", {{"monitor", nullptr}})["ok"].dump(), c.reply) << c.monitors;
        auto created = lines_where(host, "window_op").back();
        EXPECT_EQ(created["window"], "customer-display");
        // Fullscreen goes together with a named monitor: both are there for the second screen, and
        // neither for the small window.
        EXPECT_EQ(created["fullscreen"], created.contains("monitor")) << created.dump();
        EXPECT_EQ(host.finish(), 0);
    }
}

}  // namespace
}  // namespace qpos::test
