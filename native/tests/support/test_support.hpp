#pragma once
// Drives the real headless host as a child process, the way the page's tests do.
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace qpos::test {

using Json = nlohmann::ordered_json;

// A fresh private folder, removed at the end of the test.
class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

class HeadlessHost {
public:
    // `env` is added to (or overrides) this process's environment. XDG_DATA_HOME
    // defaults to a private temporary folder. `executable` defaults to build/pos-headless.
    explicit HeadlessHost(std::map<std::string, std::string> env = {},
                          std::optional<std::filesystem::path> executable = std::nullopt);
    ~HeadlessHost();

    const std::filesystem::path& data_home() const { return data_home_; }
    int pid() const { return pid_; }

    // Sends one request line; returns its id.
    long long send(const std::string& cmd, const Json& args = Json::object(), const std::string& window = "main");
    void send_raw(const std::string& line);
    // Next output line, or nullopt on time-out or end of output.
    std::optional<std::string> next_line(std::chrono::milliseconds timeout = std::chrono::seconds(20));
    // Waits for the reply to `id`, keeping other lines for later; the raw text.
    std::string reply_text(long long id, std::chrono::milliseconds timeout = std::chrono::seconds(20));
    Json reply(long long id, std::chrono::milliseconds timeout = std::chrono::seconds(20));
    // Convenience: send and wait.
    Json call(const std::string& cmd, const Json& args = Json::object(), const std::string& window = "main");
    // Every line seen so far that was not a reply awaited by id.
    std::vector<Json> other_lines();
    // Closes standard input and waits for the exit status.
    int finish();
    // Waits for the host to end on its own, its input still open: a host told
    // to crash must not see the end of its input and leave normally meanwhile.
    int wait_exit();

private:
    std::optional<TempDir> own_dir_;
    std::filesystem::path data_home_;
    int pid_ = -1;
    int in_fd_ = -1;
    int out_fd_ = -1;
    long long next_id_ = 1;
    std::string buffer_;
    std::vector<std::string> seen_;
};

std::string read_file(const std::filesystem::path& path);

}  // namespace qpos::test
