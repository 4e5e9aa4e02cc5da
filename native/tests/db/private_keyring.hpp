#pragma once
// A keyring of a test's own whose entries the test can also read and change
// itself. Tests that create, delete or replace entries use one, so the keyring
// the other tests share never changes under them.
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include "http/private_secret_service.hpp"
#include "platform/secret_store.hpp"

namespace qpos::test {

class PrivateKeyring : public PrivateSecretService {
public:
    std::optional<std::string> read(const std::string& name) {
        return in_child([&](SecretStore& store, std::string& out) {
            auto value = store.read(name);
            if (!value || !*value) return false;
            out = **value;
            return true;
        });
    }
    bool write(const std::string& name, const std::string& value) {
        return in_child([&](SecretStore& store, std::string&) { return store.write(name, value).has_value(); }).has_value();
    }
    bool remove(const std::string& name) {
        return in_child([&](SecretStore& store, std::string&) { return store.remove(name).has_value(); }).has_value();
    }

private:
    // The Secret Service client binds itself to one bus for the life of a
    // process, so each use of it happens in a short-lived child.
    std::optional<std::string> in_child(const std::function<bool(SecretStore&, std::string&)>& fn) {
        int p[2];
        if (::pipe(p) != 0) throw std::runtime_error("pipe failed");
        int pid = ::fork();
        if (pid == 0) {
            ::close(p[0]);
            for (const auto& [k, v] : env()) ::setenv(k.c_str(), v.c_str(), 1);
            std::string out;
            bool ok = fn(*make_system_secret_store("com.quillmere.pos"), out);
            for (std::size_t off = 0; ok && off < out.size();) {
                ssize_t n = ::write(p[1], out.data() + off, out.size() - off);
                if (n <= 0) break;
                off += static_cast<std::size_t>(n);
            }
            ::_exit(ok ? 0 : 1);
        }
        ::close(p[1]);
        std::string got;
        char buf[4096];
        for (ssize_t n; (n = ::read(p[0], buf, sizeof buf)) > 0;) got.append(buf, static_cast<std::size_t>(n));
        ::close(p[0]);
        int status = 0;
        ::waitpid(pid, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
        return got;
    }
};

}  // namespace qpos::test
