// A Secret Service that offers only the plain session, where secrets would
// cross the bus in the clear: the store neither reads nor writes through it.
// No real service here can be made to refuse the encrypted session, so this
// one is a small stand-in on a private bus that records every call it gets.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include <gio/gio.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/secret_store.hpp"
#include "support/test_support.hpp"

namespace qpos {
namespace {

// The order of the two interfaces matters: registration below takes the service as interfaces[0]
// and the collection as interfaces[1]. GDBus checks calls against these signatures, so a method
// not declared here never reaches the handler or the log.
constexpr const char* service_xml = R"xml(<node>
  <interface name="org.freedesktop.Secret.Service">
    <method name="OpenSession"><arg type="s" direction="in"/><arg type="v" direction="in"/>
      <arg type="v" direction="out"/><arg type="o" direction="out"/></method>
    <method name="ReadAlias"><arg type="s" direction="in"/><arg type="o" direction="out"/></method>
    <method name="SearchItems"><arg type="a{ss}" direction="in"/><arg type="ao" direction="out"/>
      <arg type="ao" direction="out"/></method>
    <method name="GetSecrets"><arg type="ao" direction="in"/><arg type="o" direction="in"/>
      <arg type="a{o(oayays)}" direction="out"/></method>
    <property name="Collections" type="ao" access="read"/>
  </interface>
  <interface name="org.freedesktop.Secret.Collection">
    <method name="CreateItem"><arg type="a{sv}" direction="in"/><arg type="(oayays)" direction="in"/>
      <arg type="b" direction="in"/><arg type="o" direction="out"/><arg type="o" direction="out"/></method>
    <method name="SearchItems"><arg type="a{ss}" direction="in"/><arg type="ao" direction="out"/></method>
    <property name="Items" type="ao" access="read"/>
    <property name="Label" type="s" access="read"/>
    <property name="Locked" type="b" access="read"/>
  </interface>
</node>)xml";

// The Collections property and the item path returned by CreateItem spell this path out again, so
// all of them must change together.
constexpr const char* collection_path = "/org/freedesktop/secrets/collection/login";

// Runs in a child of its own until killed; each call goes to `log` as one line.
[[noreturn]] void serve_plain_only(const std::string& bus, const std::filesystem::path& log) {
    // Static because the handler lambdas have to convert to plain C callbacks and so cannot
    // capture a local stream.
    static std::ofstream out;
    out.open(log);
    GError* error = nullptr;
    // The message bus flag makes GDBus register with the daemon on connecting; without that the
    // connection could not own a name.
    GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
        bus.c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    // Each start-up step that is checked has its own exit code: 3 for the connection, 4 for the
    // XML, 5 for the name request.
    if (!connection) ::_exit(3);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(service_xml, &error);
    if (!node) ::_exit(4);
    static const GDBusInterfaceVTable vtable = {
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* parameters,
           GDBusMethodInvocation* invocation, gpointer) {
            gchar* text = g_variant_print(parameters, TRUE);
            // Logged before any answer is chosen, so refused calls are recorded too. endl flushes
            // each line, because the test reads the file while this process runs and later ends it
            // with a signal.
            out << method << " " << text << std::endl;
            g_free(text);
            std::string_view m(method);
            if (m == "OpenSession") {
                const gchar* algorithm = nullptr;
                // "&s" borrows the string from `parameters`, so it is not freed and is valid only
                // as long as they are.
                g_variant_get_child(parameters, 0, "&s", &algorithm);
                // NotSupported is the error that makes libsecret try again with the plain
                // algorithm; another error would end the attempt before the case under test is
                // reached.
                if (std::string_view(algorithm) != "plain")
                    return g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.NotSupported",
                                                                      "only the plain session");
                return g_dbus_method_invocation_return_value(
                    invocation, g_variant_new("(vo)", g_variant_new_string(""), "/org/freedesktop/secrets/session/1"));
            }
            if (m == "ReadAlias") return g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", collection_path));
            // A write would succeed here, with "/" meaning that no prompt is needed. If the store
            // did send a secret, nothing on this side would stop it and the log would show it.
            if (m == "CreateItem")
                return g_dbus_method_invocation_return_value(
                    invocation, g_variant_new("(oo)", "/org/freedesktop/secrets/collection/login/1", "/"));
            // Nothing is ever found. The "@ao" is needed because the parser cannot tell the type
            // of an empty list by itself.
            if (m == "SearchItems" && g_variant_n_children(parameters) == 1)
                return g_dbus_method_invocation_return_value(invocation, g_variant_new_parsed("(@ao [], @ao [])"));
            // GetSecrets ends up here as well: it is refused, but already in the log.
            g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.NotSupported", method);
        },
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property, GError**, gpointer) -> GVariant* {
            std::string_view p(property);
            if (p == "Collections") return g_variant_new_parsed("[objectpath '/org/freedesktop/secrets/collection/login']");
            if (p == "Items") return g_variant_new_parsed("@ao []");
            if (p == "Label") return g_variant_new_string("Login");
            // Locked is the one declared property left, and false spares the client an unlock step
            // that this service does not offer.
            return g_variant_new_boolean(FALSE);
        },
        nullptr,
        {}};
    // Both objects are registered before the name is requested, so a client that can see the name
    // also finds the objects behind it.
    g_dbus_connection_register_object(connection, "/org/freedesktop/secrets", node->interfaces[0], &vtable, nullptr,
                                      nullptr, &error);
    g_dbus_connection_register_object(connection, collection_path, node->interfaces[1], &vtable, nullptr, nullptr, &error);
    GVariant* owned = g_dbus_connection_call_sync(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "RequestName",
                                                  g_variant_new("(su)", "org.freedesktop.secrets", 0u), nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    if (!owned) ::_exit(5);
    g_variant_unref(owned);
    // Written only after the name request has returned; the PlainOnlyService constructor waits for
    // this word in the log.
    out << "ready" << std::endl;
    // GDBus hands incoming calls to the handlers through the main loop, so nothing is answered
    // until it runs.
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    g_main_loop_run(loop);
    ::_exit(0);
}

class PlainOnlyService {
public:
    PlainOnlyService() {
        bus_ = "unix:path=" + (dir_.path() / "bus").string();
        auto config = dir_.path() / "bus.conf";
        std::ofstream(config) << "<busconfig><type>session</type><listen>" << bus_
                              << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                                 "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                                 "<allow own=\"*\"/></policy></busconfig>";
        bus_pid_ = ::fork();
        // --nofork keeps the daemon under the process id saved here, which the destructor needs in
        // order to stop it.
        if (bus_pid_ == 0) {
            ::execlp("dbus-daemon", "dbus-daemon", ("--config-file=" + config.string()).c_str(), "--nofork",
                     "--nopidfile", nullptr);
            ::_exit(127);
        }
        // The socket must exist before the service is forked, because the service tries to connect
        // only once and exits on failure.
        wait_for([&] { return std::filesystem::exists(dir_.path() / "bus"); });
        service_pid_ = ::fork();
        // serve_plain_only never returns, so only the parent goes on to the next line.
        if (service_pid_ == 0) serve_plain_only(bus_, log_path());
        wait_for([&] { return calls().find("ready") != std::string::npos; });
    }
    ~PlainOnlyService() {
        // The service goes before the bus it is connected to, and both are reaped before dir_ is
        // removed.
        for (int pid : {service_pid_, bus_pid_}) {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
    }
    const std::string& bus() const { return bus_; }
    std::string calls() const { return test::read_file(log_path()); }

private:
    std::filesystem::path log_path() const { return dir_.path() / "calls.log"; }
    template <class F>
    static void wait_for(F ready) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!ready()) {
            // A failed ASSERT_LT leaves only this helper: the test is marked as failed, but the
            // constructor carries on.
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the stand-in service did not start";
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    test::TempDir dir_;
    std::string bus_;
    int bus_pid_ = -1, service_pid_ = -1;
};

// The store's failure text for one use of it in a child process on `bus`, or
// "ok" (libsecret keeps to the first bus a process meets).
std::string in_child(const std::string& bus, bool write) {
    test::TempDir dir;
    auto out = dir.path() / "out";
    // The child's result travels through the file, as the exit status could not carry the text.
    // The temporary stream is closed at the end of its statement, before _Exit skips all clean-up.
    EXPECT_EXIT(
        {
            ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.c_str(), 1);
            auto store = make_system_secret_store("com.quillmere.pos");
            std::string text = "ok";
            if (write) {
                if (auto r = store->write("device_token", "tok-secret-9"); !r) text = r.error();
            } else if (auto r = store->read("device_token"); !r) {
                text = r.error();
            }
            std::ofstream(out) << text;
            std::_Exit(0);
        },
        testing::ExitedWithCode(0), "");
    return test::read_file(out);
}

TEST(SecretStorePlainSession, NeitherReadsNorWritesWithoutAnEncryptedSession) {
    // One service takes both uses, so the log checked below covers the write and the read
    // together.
    PlainOnlyService service;
    EXPECT_EQ(in_child(service.bus(), true), "the secret service offers no encrypted session");
    EXPECT_EQ(in_child(service.bus(), false), "the secret service offers no encrypted session");
    auto calls = service.calls();
    // It was asked for the encrypted session first, then settled on the plain one.
    EXPECT_NE(calls.find("OpenSession ('dh-ietf1024-sha256-aes128-cbc-pkcs7'"), std::string::npos) << calls;
    EXPECT_NE(calls.find("OpenSession ('plain'"), std::string::npos) << calls;
    EXPECT_EQ(calls.find("CreateItem"), std::string::npos) << calls;
    EXPECT_EQ(calls.find("GetSecrets"), std::string::npos) << calls;
    EXPECT_EQ(calls.find("tok-secret-9"), std::string::npos) << calls;
}

}  // namespace
}  // namespace qpos
