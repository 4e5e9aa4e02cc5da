/*
 * Runs a host executable as a child process and talks to it over two pipes, one JSON request per
 * line in and one text line at a time out. Output passes through two shared stores: buffer_ holds
 * raw bytes until a newline completes a line, and seen_ holds lines read while something else was
 * awaited. Replies are looked for in seen_ first and then read from the pipe, so they may be
 * collected in another order than they arrived. Reaping the child sets pid_ to -1, which leaves
 * the destructor nothing to kill.
 */
#include "support/test_support.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace qpos::test {

TempDir::TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "qpos-test-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    // mkdtemp replaces the X's inside tmpl itself, so the path is only right once the call has
    // returned.
    path_ = tmpl;
}

TempDir::~TempDir() {
    // With an error_code, remove_all reports a failed removal there instead of throwing it out of
    // a destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

HeadlessHost::HeadlessHost(std::map<std::string, std::string> env, std::optional<std::filesystem::path> exe) {
    // QPOS_TEST_HOST runs the tests against another build, e.g. one from before a mend.
    const char* other = std::getenv("QPOS_TEST_HOST");
    // An explicit exe wins, then a non-empty QPOS_TEST_HOST, then the built-in path; a variable
    // set to nothing counts as unset.
    std::filesystem::path executable = exe ? *exe : std::filesystem::path(other && *other ? other : QPOS_HEADLESS_PATH);
    if (!env.contains("XDG_DATA_HOME")) {
        own_dir_.emplace();
        env["XDG_DATA_HOME"] = own_dir_->path().string();
    }
    data_home_ = env["XDG_DATA_HOME"];
    int in[2], out[2];
    // Close-on-exec keeps the raw pipe ends out of the new program, which holds just the dup2
    // copies on 0 and 1. If it inherited the write end of its own input, closing in_fd_ would
    // never show it an end of input.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    std::map<std::string, std::string> merged;
    for (char** e = environ; *e; ++e) {
        std::string kv = *e;
        auto eq = kv.find('=');
        if (eq != std::string::npos) merged[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    for (auto& [k, v] : env) {
        // The value "<unset>" takes an inherited variable away, which an empty value could not do.
        if (v == "<unset>") merged.erase(k);
        else merged[k] = v;
    }
    std::vector<std::string> storage;
    for (auto& [k, v] : merged) storage.push_back(k + "=" + v);
    // Pointers are taken only after storage is complete, because a growing vector moves its
    // strings.
    std::vector<char*> envp;
    for (auto& s : storage) envp.push_back(s.data());
    envp.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        char* argv[] = {const_cast<char*>(executable.c_str()), nullptr};
        ::execve(executable.c_str(), argv, envp.data());
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    in_fd_ = in[1];
    out_fd_ = out[0];
}

HeadlessHost::~HeadlessHost() {
    if (in_fd_ >= 0) ::close(in_fd_);
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    if (out_fd_ >= 0) ::close(out_fd_);
}

void HeadlessHost::send_raw(const std::string& line) {
    std::string text = line + "\n";
    std::size_t off = 0;
    while (off < text.size()) {
        ssize_t n = ::write(in_fd_, text.data() + off, text.size() - off);
        if (n < 0) throw std::runtime_error("write to host failed");
        off += static_cast<std::size_t>(n);
    }
}

long long HeadlessHost::send(const std::string& cmd, const Json& args, const std::string& window) {
    long long id = next_id_++;
    Json req = Json::object();
    req["id"] = id;
    req["window"] = window;
    req["cmd"] = cmd;
    req["args"] = args;
    send_raw(req.dump());
    return id;
}

std::optional<std::string> HeadlessHost::next_line(std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        auto nl = buffer_.find('\n');
        if (nl != std::string::npos) {
            std::string line = buffer_.substr(0, nl);
            buffer_.erase(0, nl + 1);
            return line;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // A zero time-out still takes what is already waiting.
        pollfd p{out_fd_, POLLIN, 0};
        int r = ::poll(&p, 1, static_cast<int>(std::max<long long>(left.count(), 0)));
        if (r <= 0) {
            // poll may return early, for instance on a signal; the loop gives up only once no
            // whole millisecond is left.
            if (left.count() <= 0) return std::nullopt;
            continue;
        }
        char buf[65536];
        ssize_t n = ::read(out_fd_, buf, sizeof buf);
        if (n <= 0) return std::nullopt;
        buffer_.append(buf, static_cast<std::size_t>(n));
    }
}

std::string HeadlessHost::reply_text(long long id, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    // The comma closes the number, so id 1 does not match a line starting {"id":12,.
    std::string prefix = "{\"id\":" + std::to_string(id) + ",";
    for (auto it = seen_.begin(); it != seen_.end(); ++it)
        if (it->rfind(prefix, 0) == 0) {
            std::string line = *it;
            seen_.erase(it);
            return line;
        }
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        auto line = next_line(left);
        if (!line) throw std::runtime_error("no reply for id " + std::to_string(id));
        if (line->rfind(prefix, 0) == 0) return *line;
        seen_.push_back(*line);
    }
}

Json HeadlessHost::reply(long long id, std::chrono::milliseconds timeout) { return Json::parse(reply_text(id, timeout)); }

Json HeadlessHost::call(const std::string& cmd, const Json& args, const std::string& window) {
    return reply(send(cmd, args, window));
}

std::vector<Json> HeadlessHost::other_lines() {
    while (auto line = next_line(std::chrono::milliseconds(0))) seen_.push_back(*line);
    std::vector<Json> out;
    // Lines stay in seen_, so a later call returns them again along with the new ones.
    for (auto& s : seen_) out.push_back(Json::parse(s));
    return out;
}

int HeadlessHost::finish() {
    ::close(in_fd_);
    in_fd_ = -1;
    return wait_exit();
}

int HeadlessHost::wait_exit() {
    while (auto line = next_line(std::chrono::seconds(30))) seen_.push_back(*line);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    // Death by signal is reported the shell's way: SIGKILL, number 9, gives 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

}  // namespace qpos::test
