/*
 * Runs read_named_secrets against a real keyring on a private bus and checks the values it
 * returns, its errors and the traffic it causes. Each read happens in a forked child, which writes
 * its outcome to a temporary file that the parent parses back into a BatchRead. The last test also
 * records the bus with dbus-monitor while the child reads, then counts the fetches in that log and
 * searches it for secrets. The recorder has to be attached before the child starts and may stop
 * only after the child has left the bus.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "db/private_keyring.hpp"
#include "vault/vault.hpp"

namespace qpos {
namespace {

using test::PrivateKeyring;
using Values = std::vector<std::optional<std::string>>;

// On success `values` is set, even for an empty batch, and the two strings stay empty. On failure
// `values` stays unset and the strings carry the error.
struct BatchRead {
    std::optional<Values> values;
    std::string code, message;
};

// read_named_secrets on the real store in a child process whose session bus is
// `bus` (libsecret keeps to the first bus a process meets).
BatchRead read_in_child(const std::map<std::string, std::string>& bus, std::vector<std::string_view> names) {
    // The child cannot hand objects back, so it leaves lines in a file: "=" and the value, "-" for
    // an absent entry, or "!" with code and message.
    test::TempDir dir;
    auto out = dir.path() / "out";
    // The inner braces around the stream close it, and so flush it, before _Exit, which runs no
    // destructors and would lose buffered lines.
    EXPECT_EXIT(
        {
            for (const auto& [k, v] : bus) ::setenv(k.c_str(), v.c_str(), 1);
            auto store = make_system_secret_store("com.quillmere.pos");
            auto r = read_named_secrets(*store, names);
            {
                std::ofstream file(out);
                if (!r) file << "!" << r.error().code << " " << r.error().message << "\n";
                else
                    for (const auto& v : *r) file << (v ? "=" + *v : "-") << "\n";
            }
            std::_Exit(0);
        },
        testing::ExitedWithCode(0), "");
    BatchRead read;
    std::istringstream lines(test::read_file(out));
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("!")) {
            // Only the first space splits the line, so the message keeps its own spaces. For
            // "!VAULT_STORE Could not connect" the space is at 12, and substr(1, 11) gives
            // "VAULT_STORE".
            auto space = line.find(' ');
            read.code = line.substr(1, space - 1);
            read.message = line.substr(space + 1);
            return read;
        }
        if (!read.values) read.values.emplace();
        // The "=" prefix keeps an entry stored with an empty value, which reads as "=", apart from
        // an absent one, which reads as "-".
        read.values->push_back(line.starts_with("=") ? std::optional<std::string>(line.substr(1)) : std::nullopt);
    }
    // A batch of no names writes no lines at all; that is still a success and must not look like a
    // failure.
    if (!read.values) read.values.emplace();
    return read;
}

// Writes straight to the keyring, not through the vault, so the reads are tested apart from the
// vault's own writing. A failed ASSERT_TRUE leaves only this helper, not the calling test.
void pair(PrivateKeyring& keyring) {
    for (auto [name, value] : {std::pair{"server_origin", "https://shop.example.com"}, {"device_id", "dev-7"},
                               {"device_key", "key-secret-7"}, {"device_token", "tok-secret-7"}})
        ASSERT_TRUE(keyring.write(name, value)) << name;
}

TEST(VaultBatchedRead, EachNameGetsItsOwnEntry) {
    PrivateKeyring keyring;
    pair(keyring);
    // The names are asked in another order than they were written, so values handed back in
    // storage order would fail here.
    auto read = read_in_child(keyring.env(), {"device_token", "server_origin", "device_id"});
    EXPECT_EQ(read.code, "");
    EXPECT_EQ(read.values, (Values{"tok-secret-7", "https://shop.example.com", "dev-7"}));
    // The same name twice reads the same entry twice.
    EXPECT_EQ(read_in_child(keyring.env(), {"device_id", "device_key", "device_id"}).values,
              (Values{"dev-7", "key-secret-7", "dev-7"}));
}

TEST(VaultBatchedRead, AbsentEntriesReadAsNone) {
    PrivateKeyring keyring;
    EXPECT_EQ(read_in_child(keyring.env(), {"server_origin", "device_id", "device_token"}).values,
              (Values{std::nullopt, std::nullopt, std::nullopt}));
    ASSERT_TRUE(keyring.write("server_origin", "https://shop.example.com"));
    ASSERT_TRUE(keyring.write("device_token", "tok-1"));
    // The hole stays in the middle: an absent entry takes up its position, so later values do not
    // shift forward.
    EXPECT_EQ(read_in_child(keyring.env(), {"server_origin", "device_id", "device_token"}).values,
              (Values{"https://shop.example.com", std::nullopt, "tok-1"}));
    EXPECT_EQ(read_in_child(keyring.env(), {}).values, Values{});
}

TEST(VaultBatchedRead, FailuresAreTheVaultsOwn) {
    test::TempDir dir;
    std::map<std::string, std::string> no_bus = {
        {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir.path() / "no-bus").string()}};
    auto failed = read_in_child(no_bus, {"server_origin", "device_id"});
    // An unreachable store must give an error, not a list of absent entries, which would look like
    // an unpaired machine.
    EXPECT_FALSE(failed.values);
    EXPECT_EQ(failed.code, "VAULT_STORE");
    EXPECT_NE(failed.message.find("Could not connect"), std::string::npos) << failed.message;
    // A name outside the pairing is refused before the store is asked at all.
    auto refused = read_in_child(no_bus, {"device_id", "database-key"});
    // This bus is unreachable too, so asking the store first would have given VAULT_STORE. One bad
    // name refuses the whole batch, although device_id before it is allowed.
    EXPECT_EQ(refused.code, "VAULT_NAME");
    EXPECT_EQ(refused.message, "that secret name is not stored here");
}

// Everything on the keyring's bus, as dbus-monitor prints it, from start to stop.
class BusMonitor {
public:
    BusMonitor(const std::string& bus, std::filesystem::path log) : log_(std::move(log)) {
        pid_ = ::fork();
        // The child becomes dbus-monitor with its output and errors going to the log. If exec
        // fails, _exit stops this copy of the test program from running on into the tests.
        if (pid_ == 0) {
            int fd = ::open(log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(fd, 1);
            ::dup2(fd, 2);
            ::execlp("dbus-monitor", "dbus-monitor", "--address", bus.c_str(), nullptr);
            ::_exit(127);
        }
        // It counts once it has dropped its own name to become a monitor.
        wait_until([](const std::string& log) { return log.find("member=NameLost") != std::string::npos; });
    }
    ~BusMonitor() {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
    // The log once `ready` holds for it, or after ten seconds.
    template <class Ready>
    std::string wait_until(Ready ready) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        std::string seen;
        // The assignment inside the condition keeps the very text that `ready` judged, so the
        // caller gets the same log that passed the check.
        while (!ready(seen = test::read_file(log_)) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return seen;
    }

private:
    std::filesystem::path log_;
    int pid_ = -1;
};

// Gives the form a byte array has in a hex dump: "dev" becomes "64 65 76". The buffer of four
// holds a space, two digits and the terminator.
std::string hex_bytes(std::string_view text) {
    std::string out;
    char byte[4];
    for (unsigned char c : text) {
        std::snprintf(byte, sizeof byte, out.empty() ? "%02x" : " %02x", c);
        out += byte;
    }
    return out;
}

TEST(VaultBatchedRead, OneEncryptedFetchOfTheAskedEntriesOnly) {
    PrivateKeyring keyring;
    pair(keyring);
    // With this entry and device_key the keyring holds two more than the three asked for, so
    // fetching the whole collection would show up in the path count.
    ASSERT_TRUE(keyring.write("database-key", std::string(64, 'd')));
    test::TempDir dir;
    std::string log;
    {
        BusMonitor monitor(keyring.env().at("DBUS_SESSION_BUS_ADDRESS"), dir.path() / "bus.log");
        auto read = read_in_child(keyring.env(), {"server_origin", "device_id", "device_token"});
        EXPECT_EQ(read.values, (Values{"https://shop.example.com", "dev-7", "tok-secret-7"}));
        // The bus announces the reader gone only after everything it sent.
        log = monitor.wait_until([](const std::string& seen) {
            // Searching from the last GetSecrets skips name changes from before the fetch, such as
            // the reader joining the bus.
            auto fetch = seen.rfind("member=GetSecrets");
            return fetch != std::string::npos && seen.find("member=NameOwnerChanged", fetch) != std::string::npos;
        });
    }
    std::size_t fetches = 0, paths = 0;
    for (auto at = log.find("member=GetSecrets"); at != std::string::npos; at = log.find("member=GetSecrets", at + 1)) {
        ++fetches;
        // The item paths asked for, up to the next message.
        auto end = log.find("\nmethod return", at);
        // With no later reply in the log, the slice runs to its end.
        auto call = log.substr(at, end == std::string::npos ? std::string::npos : end - at);
        // The collection prefix leaves out the session, which GetSecrets also takes as an object
        // path.
        for (auto p = call.find("object path \"/org/freedesktop/secrets/collection/"); p != std::string::npos;
             p = call.find("object path \"/org/freedesktop/secrets/collection/", p + 1))
            ++paths;
    }
    EXPECT_EQ(fetches, 1u);
    EXPECT_EQ(paths, 3u);
    EXPECT_NE(log.find("dh-ietf1024-sha256-aes128-cbc-pkcs7"), std::string::npos);
    // Each value is looked for both as plain text and as hex bytes, since the log could show it
    // either way. key-secret-7 was never asked for and must not appear either.
    for (std::string_view secret : {"tok-secret-7", "dev-7", "shop.example.com", "key-secret-7"}) {
        EXPECT_EQ(log.find(secret), std::string::npos) << secret << " crossed the bus in the clear";
        EXPECT_EQ(log.find(hex_bytes(secret)), std::string::npos) << secret << " crossed the bus in the clear";
    }
}

}  // namespace
}  // namespace qpos
